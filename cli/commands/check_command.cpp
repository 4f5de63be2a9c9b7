// zelkpush check [--strict] [--voip] PAYLOAD...: lints payloads before they are sent. Each
// PAYLOAD is a JSON file, a folder (every *.json below it) or - for standard input; every payload
// gets its errors and warnings with the JSON path they concern.
#include <memory>
#include <ostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/input/payload_check.h"
#include "cli/input/payload_sources.h"
#include "cli/report/check_report.h"
#include "cli/report/output.h"
#include "cli/report/output_mode.h"

namespace zelk::cli {

namespace {

struct CheckOptions {
  std::vector<std::string> payloads;
  bool strict = false;
  bool voip = false;
  OutputMode output;
};

int runCheck(const CheckOptions& options, const Streams& io) {
  PayloadCheckOptions checkOptions;
  checkOptions.voip = options.voip;
  const std::vector<CheckedPayload> results = checkSources(options.payloads, io.in, checkOptions);
  if (printsHuman(options.output, io.out)) {
    printCheckResults(io.out, results);
  } else {
    printJson(io.out, checkResultsJson(results));
  }
  return checksFailed(results, options.strict) ? kExitNotDelivered : kExitDelivered;
}

}  // namespace

Command addCheckCommand(CLI::App& app, const Streams& io) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* command = app.add_subcommand(
      "check",
      "Check payloads before they are sent: push service limits, \"aps\", and every key "
      "the extension reads");
  command->add_flag("--strict", options->strict, "Exit 1 on warnings too, not only on errors");
  command->add_flag("--voip", options->voip,
                    "The payloads are VoIP pushes (5120 bytes allowed instead of 4096)");
  addOutputOptions(*command, options->output);
  command
      ->add_option("PAYLOAD", options->payloads,
                   "APNs payloads: JSON files, folders (every *.json below), or - for stdin")
      ->required();
  command->footer(
      "Exit status: 0 no errors, 1 a payload has an error (or a warning, with --strict), 2 bad "
      "usage.\n"
      "Example:\n  zelkpush check examples/payloads\n"
      "  zelkpush check --strict --json push.json | jq '.payloads[].findings'");
  return {command, [options, io] { return runCheck(*options, io); }};
}

}  // namespace zelk::cli
