// zelkpush check [--strict] [--voip] [--ignore CODE]... [--jsonl FILE]... [PAYLOAD...]: lints
// payloads before they are sent. Each PAYLOAD is a JSON file, a folder (the payloads among the
// *.json below it) or - for standard input; --jsonl reads a file of one payload a line. Every
// finding names its file, line and column.
#include <algorithm>
#include <memory>
#include <ostream>
#include <set>

#include <CLI/CLI.hpp>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/input/payload_check.h"
#include "cli/input/payload_sources.h"
#include "cli/report/check_report.h"
#include "cli/report/output_mode.h"

namespace zelk::cli {

namespace {

// Holds the arguments as typed; the codes in ignored are checked only when the command runs.
// strict affects the exit status alone, while voip is handed to the checks.
struct CheckOptions {
  std::vector<std::string> payloads;
  std::vector<std::string> jsonLines;
  std::vector<std::string> ignored;
  bool strict = false;
  bool voip = false;
  OutputMode output;
};

// Stops at the first unknown code with UsageError, so that a typo does not quietly leave the
// finding in. A code given twice ends up once in the set.
std::set<std::string> ignoredCodes(const std::vector<std::string>& given) {
  const std::vector<std::string>& codes = findingCodes();
  std::set<std::string> ignored;
  for (const std::string& code : given) {
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) {
      std::string message = "--ignore: '" + code + "' is not a finding code";
      // Suggests a near code if there is one, otherwise says where to find the codes.
      if (const auto suggestion = closestName(code, codes)) {
        message += " (did you mean '" + *suggestion + "'?)";
      } else {
        message += " (the code a finding prints after its place, e.g. 'rid64-missing')";
      }
      throw UsageError(message);
    }
    ignored.insert(code);
  }
  return ignored;
}

// The codes and inputs are looked at before a report is created, so a mistyped --ignore ends with
// exit status 2 and nothing on standard output.
int runCheck(const CheckOptions& options, const Streams& io) {
  const CheckInputs inputs{options.payloads, options.jsonLines, ignoredCodes(options.ignored)};
  validateCheckInputs(inputs);
  PayloadCheckOptions checkOptions;
  checkOptions.voip = options.voip;
  CheckTotals totals;
  // Both branches run the same checks and differ only in the report that receives the findings.
  // finish comes last because it needs the totals checkInputs returns.
  if (printsHuman(options.output, io.out)) {
    HumanCheckReport report(io.out);
    totals = checkInputs(inputs, io.in, checkOptions, report);
    report.finish(totals);
  } else {
    JsonCheckReport report(io.out);
    totals = checkInputs(inputs, io.in, checkOptions, report);
    report.finish(totals);
  }
  // The same findings are printed with or without --strict; it counts only here. Status 1, named
  // for undelivered pushes, also stands for a failed check.
  return checksFailed(totals, options.strict) ? kExitNotDelivered : kExitDelivered;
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
  // An option bound to a vector would otherwise go on taking the words after it: in "--ignore
  // rid64-missing push.json" the file would become a second code. With false each --ignore takes
  // one value, and repeating it adds more.
  command
      ->add_option("--ignore", options->ignored,
                   "Leave out findings with this code (repeatable), e.g. rid64-missing")
      ->type_name("CODE")
      ->allow_extra_args(false);
  // One value each time for the same reason: "--jsonl a.log b.json" leaves b.json to PAYLOAD.
  command
      ->add_option("--jsonl", options->jsonLines,
                   "A JSON Lines file, one payload a line, or - for stdin (repeatable)")
      ->type_name("FILE")
      ->allow_extra_args(false);
  addOutputOptions(*command, options->output);
  // Not marked required, since --jsonl alone can supply the payloads; validateCheckInputs gets
  // both lists.
  command->add_option(
      "PAYLOAD", options->payloads,
      "APNs payloads: JSON files, folders (the payloads among the *.json below), or - for stdin");
  command->footer(
      "Findings read FILE:LINE:COL: CODE severity: message (columns count characters). A JSON\n"
      "file in a folder is a payload when it holds \"aps\" or a key the extension reads.\n"
      "Exit status: 0 no errors, 1 a payload has an error (or a warning, with --strict) or a "
      "file cannot be read, 2 bad usage.\n"
      "Example:\n  zelkpush check examples/payloads\n"
      "  zelkpush check --jsonl pushes.log --ignore rid64-missing\n"
      "  zelkpush check --strict --json push.json | jq '.payloads[].findings'");
  // The action holds the shared pointer, so the options CLI11 fills during the parse are still
  // there when it runs.
  return {command, [options, io] { return runCheck(*options, io); }};
}

}  // namespace zelk::cli
