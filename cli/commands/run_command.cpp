// zelkpush run [options] PAYLOAD...: runs one push through the extension on the simulated device
// and prints what became of it and why, step by step; several PAYLOADs or --jsonl serve many
// pushes in one extension process. The payload and the home are checked before anything runs.
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/input/batch_payloads.h"
#include "cli/input/device_options.h"
#include "cli/mock/run_mock.h"
#include "cli/observe/batch_run.h"
#include "cli/observe/push_run.h"
#include "cli/report/output_mode.h"
#include "zelkpush/base/limits.h"

namespace zelk::cli {

// Binds the options of `run` and pairs the subcommand with the action that serves it. Parsing only
// fills the two records; which kind of run takes place is decided when the caller invokes the
// action.
Command addRunCommand(CLI::App& app, const Streams& io) {
  // Both records are shared because the parser keeps references to their fields and the action
  // holds copies of the pointers. Parsing happens after this function has returned, so plain
  // locals would leave those references dangling.
  auto options = std::make_shared<RunOptions>();
  auto sources = std::make_shared<BatchSources>();
  CLI::App* command = app.add_subcommand(
      "run", "Run one push through the extension and print what the user would see, and why");
  addHomeOption(*command, options->device);
  addDeviceOptions(*command, options->device);
  addOutputOptions(*command, options->output);
  command
      ->add_option("--request-id", options->requestIdentifier,
                   "Identifier of the notification request (default: a new UUID)")
      ->type_name("ID");
  // Zero and negative sizes fail while the command line is parsed. The default shown in the help
  // is whatever the record holds at this moment, so a change of default belongs in RunOptions, not
  // here.
  command
      ->add_option("--max-payload", options->maxPayloadBytes,
                   "Largest payload accepted, in bytes as sent: its text without the whitespace "
                   "between tokens (push services take at most 4096, VoIP pushes 5120)")
      ->type_name("BYTES")
      ->check(CLI::PositiveNumber.description(""))  // help names the type once
      ->capture_default_str();
  command
      ->add_option("--preview", options->preview,
                   "Also write an HTML page showing the notification as a lock screen would")
      ->type_name("FILE");
  command
      ->add_option("--strings", options->strings,
                   "The app's strings table for localised alerts: a Localizable.strings file, a "
                   "property list or a JSON object")
      ->type_name("FILE");
  command->add_flag("--verbose,-v", options->verbose,
                    "List every field of the show event and of the replacement's form, and "
                    "name the mock server's address");
  command->add_flag("--mock", options->mock,
                    std::string("Run against the built-in mock push server: it takes the push "
                                "host's requests and serves the sample media of ") +
                        kSampleMediaHost + " (no network)");
  // A path that names no file is refused during parsing. That this option depends on --mock is
  // tested later, in the action, once both values are known.
  command
      ->add_option("--mock-answers", options->mockAnswers,
                   "Replacement rules for the mock server (as for serve-mock --answers)")
      ->type_name("FILE")
      ->check(CLI::ExistingFile.description(""));  // help names the type once
  // Neither this option nor PAYLOAD has an existence check, since "-" is a legal value that names
  // no file. Both fill lists, so each can hold several sources.
  command
      ->add_option("--jsonl", sources->jsonLines,
                   "Also run every payload of a JSON Lines file (one payload a line; - reads "
                   "standard input), in the same extension process")
      ->type_name("FILE");
  command
      ->add_option("PAYLOAD", sources->payloads,
                   "APNs payload: a JSON file, or - for stdin; several are served in order by one "
                   "extension process, one record each and a summary")
      ->type_name("FILE");
  command->footer(
      "Example:\n  zelkpush run --mock examples/payloads/attachment.json\n"
      "  zelkpush run --json examples/payloads/plain.json | jq .steps\n"
      "  zelkpush run --preview push.html --home /tmp/zelk-device --mock "
      "examples/payloads/message.json\n"
      "  zelkpush run --mock --json --jsonl pushes.log > served.jsonl");
  return {command, [options, sources, io] {
            // Tested ahead of both kinds of run, so the mistake is reported before a payload is
            // read.
            if (!options->mockAnswers.empty() && !options->mock) {
              throw UsageError("--mock-answers needs --mock");
            }
            // Only one PAYLOAD with no --jsonl counts as a single run. One PAYLOAD plus one
            // --jsonl goes to the batch, and so does a lone --jsonl file, even if it holds one
            // line. A command line with no source lands there too; validateBatchSources is the
            // check that refuses that case.
            if (sources->payloads.size() == 1 && sources->jsonLines.empty()) {
              // runPush is given only the run options, so the path moves there from the source
              // list; a batch leaves this field as it was.
              options->payload = sources->payloads.front();
              return runPush(*options, io);
            }
            return runBatch(*options, *sources, io);
          }};
}

}  // namespace zelk::cli
