// zelkpush serve-mock: the mock push server on its own, on 127.0.0.1. It answers the replacement
// request from a rules file, serves media from a folder and prints every request it gets as one
// JSON line on standard output, so a back-end engineer can check the contract.
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/mock/standalone_server.h"

namespace zelk::cli {

Command addServeMockCommand(CLI::App& app, const Streams& io) {
  auto options = std::make_shared<ServeMockOptions>();
  CLI::App* command = app.add_subcommand(
      "serve-mock",
      "Run the mock push server on 127.0.0.1; print its address, then every request, as JSON "
      "lines");
  command->add_option("--port", options->port, "TCP port (0: any free port)")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  command
      ->add_option("--answers", options->answers,
                   "JSON rules for the replacement answer: {\"default\": ANSWER, \"targets\": "
                   "{ACCOUNT: ANSWER}}")
      ->type_name("FILE")
      ->check(CLI::ExistingFile.description(""));  // help names the type once
  command->add_option("--media", options->media, "Folder served under /media/")
      ->type_name("DIR")
      ->check(CLI::ExistingDirectory);
  command->add_option("--exit-after", options->exitAfter, "Stop after N requests (0: never)")
      ->type_name("N")
      ->check(countValidator())
      ->capture_default_str();
  command->footer(
      "Standard output: the first line is one JSON object saying where the server listens\n"
      "({\"listening\": \"http://127.0.0.1:PORT\", \"port\": PORT, ...}); then one JSON line per "
      "request.\n\n"
      "Example:\n  zelkpush serve-mock --port 8642 --answers examples/mock/answers.json "
      "--media examples/media\n"
      "  zelkpush settings set push-host http://127.0.0.1:8642");
  return {command, [options, io] { return serveMock(*options, io); }};
}

}  // namespace zelk::cli
