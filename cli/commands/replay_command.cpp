// zelkpush replay [options] LOG: serves every payload of a JSON Lines payload log in order in one
// extension process, against the mock push server or a given push host, and prints a summary
// table; --report DIR also writes an HTML report with the first push of each failure previewed.
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/input/device_options.h"
#include "cli/mock/push_host_redirect.h"
#include "cli/mock/run_mock.h"
#include "cli/observe/replay_run.h"
#include "cli/report/output_mode.h"

namespace zelk::cli {

Command addReplayCommand(CLI::App& app, const Streams& io) {
  auto options = std::make_shared<ReplayOptions>();
  RunOptions& run = options->run;
  CLI::App* command = app.add_subcommand(
      "replay",
      "Serve a payload log (one payload a line) in one extension process and summarise "
      "what became of the pushes");
  addHomeOption(*command, run.device);
  addDeviceOptions(*command, run.device);
  addOutputOptions(*command, run.output);
  command->add_flag("--mock", run.mock,
                    std::string("Against the built-in mock push server (it also serves the "
                                "sample media of ") +
                        kSampleMediaHost + ")");
  command
      ->add_option("--mock-answers", run.mockAnswers,
                   "Replacement rules for the mock server (as for serve-mock --answers)")
      ->type_name("FILE")
      ->check(CLI::ExistingFile.description(""));  // help names the type once
  command
      ->add_option("--push-host", run.pushHost,
                   "Send the push host's requests to this URL instead of the home's push host "
                   "(the home's setting is left as it is)")
      ->type_name("URL");
  command
      ->add_option("--report", options->reportFolder,
                   "Also write an HTML report into this folder (index.html, and a preview of "
                   "the first push of each failure)")
      ->type_name("DIR");
  command
      ->add_option("--max-payload", run.maxPayloadBytes,
                   "Largest payload accepted, in bytes as sent")
      ->type_name("BYTES")
      ->check(CLI::PositiveNumber.description(""))  // help names the type once
      ->capture_default_str();
  command
      ->add_option("--strings", run.strings,
                   "The app's strings table for localised alerts (as for run --strings)")
      ->type_name("FILE");
  command
      ->add_option("--request-id", run.requestIdentifier,
                   "Name the requests ID-1, ID-2, ... (default: a new UUID each)")
      ->type_name("ID");
  command->add_option("LOG", options->log, "The payload log: JSON Lines, or - for stdin")
      ->type_name("FILE")
      ->required();
  command->footer(
      "Example:\n  zelkpush replay --mock --report replay-report pushes.log\n"
      "  zelkpush replay --push-host http://127.0.0.1:8642 --json pushes.log | jq .causes");
  return {command, [options, io] {
            if (!options->run.mockAnswers.empty() && !options->run.mock) {
              throw UsageError("--mock-answers needs --mock");
            }
            if (!options->run.pushHost.empty()) checkPushHostURL(options->run.pushHost);
            return runReplay(*options, io);
          }};
}

}  // namespace zelk::cli
