// zelkpush demo: a short story of real pushes through the real extension on a fresh simulated
// device, against the built-in mock push server on 127.0.0.1. For each push it prints a card of
// what the user would see and the show event the server received. No network needed.
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/mock/demo_runner.h"

namespace zelk::cli {

Command addDemoCommand(CLI::App& app, const Streams& io) {
  auto options = std::make_shared<DemoOptions>();
  CLI::App* command = app.add_subcommand(
      "demo", "Run a short story of real pushes against the built-in mock push server");
  command
      ->add_option("--home", options->home,
                   "An empty directory for the simulated device (default: a fresh temporary "
                   "one)")
      ->type_name("DIR");
  command->add_flag("--json", options->json, "Print one JSON object with every push instead");
  command->add_flag("--verbose", options->verbose, "Also print every show event in full");
  command
      ->add_option("--stall-budget", options->stallBudget,
                   "Seconds granted to the push whose attachment never arrives")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.5, 60.0).description("from 0.5 to 60"))
      ->capture_default_str();
  command->footer("Example:\n  zelkpush demo\n  zelkpush demo --home /tmp/my-device --json");
  return {command, [options, io] { return runDemo(*options, io); }};
}

}  // namespace zelk::cli
