// zelkpush check [--strict] [--voip] PAYLOAD...: lints payloads before they are sent. Each
// PAYLOAD is a JSON file, a folder (every *.json below it) or - for standard input; every payload
// gets its errors and warnings with the JSON path they concern.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/input/payload_check.h"
#include "cli/input/payload_input.h"
#include "cli/report/output.h"
#include "cli/report/output_mode.h"
#include "zelkpush/base/internal/json_text.h"

namespace zelk::cli {

namespace {

namespace fs = std::filesystem;

struct CheckOptions {
  std::vector<std::string> payloads;
  bool strict = false;
  bool voip = false;
  OutputMode output;
};

struct CheckedPayload {
  std::string source;
  std::vector<PayloadFinding> findings;

  std::size_t count(PayloadFinding::Severity severity) const {
    return static_cast<std::size_t>(
        std::count_if(findings.begin(), findings.end(),
                      [&](const PayloadFinding& f) { return f.severity == severity; }));
  }
};

// The files a PAYLOAD argument names; a folder gives its *.json files, sorted.
std::vector<std::string> expandSource(const std::string& source) {
  if (source == "-") return {source};
  std::error_code code;
  if (!fs::is_directory(source, code)) {
    if (!fs::exists(source, code)) {
      throw UsageError("cannot read payload '" + source + "': no such file or folder");
    }
    return {source};
  }
  std::vector<std::string> files;
  for (fs::recursive_directory_iterator it(source, code), end; !code && it != end;
       it.increment(code)) {
    if (it->is_regular_file(code) && it->path().extension() == ".json") {
      files.push_back(it->path().string());
    }
  }
  if (code) throw UsageError("cannot read folder '" + source + "': " + code.message());
  if (files.empty()) throw UsageError("no .json payloads in folder '" + source + "'");
  std::sort(files.begin(), files.end());
  return files;
}

// A payload too large or not JSON is a finding of that payload, not bad usage: the others are
// still checked. The size is measured as the text is read, as `run` measures it, and a payload
// over the limit is not read further nor parsed.
CheckedPayload checkSource(const std::string& source, std::istream& standardInput,
                           const PayloadCheckOptions& options) {
  CheckedPayload checked{source == "-" ? "standard input" : source, {}};
  const PayloadText read = readPayloadText(source, standardInput, payloadSizeLimit(options));
  if (std::optional<PayloadFinding> tooLarge = payloadSizeFinding(read)) {
    checked.findings.push_back(std::move(*tooLarge));
    return checked;
  }
  const Result<Value> parse = parseJsonText(read.text, options.limits.maxValueDepth);
  if (!parse) {
    const bool tooDeep = parse.status().code() == StatusCode::kTooDeep;
    checked.findings.push_back(
        {PayloadFinding::Severity::Error, "", tooDeep ? "payload-too-deep" : "not-json",
         (tooDeep ? "the payload is " : "not valid JSON: ") + parse.status().reason()});
    return checked;
  }
  checked.findings = checkPayload(parse.value(), options);
  return checked;
}

void printHuman(std::ostream& out, const std::vector<CheckedPayload>& results) {
  std::size_t errors = 0;
  std::size_t warnings = 0;
  for (const CheckedPayload& result : results) {
    const std::size_t e = result.count(PayloadFinding::Severity::Error);
    const std::size_t w = result.count(PayloadFinding::Severity::Warning);
    errors += e;
    warnings += w;
    out << result.source << ": "
        << (result.findings.empty()
                ? "ok"
                : std::to_string(e) + " error(s), " + std::to_string(w) + " warning(s)")
        << "\n";
    for (const PayloadFinding& finding : result.findings) {
      out << "  " << severityName(finding.severity) << "  "
          << (finding.path.empty() ? "(payload)" : finding.path) << ": " << finding.message << "  ["
          << finding.code << "]\n";
    }
  }
  out << results.size() << " payload(s) checked: " << errors << " error(s), " << warnings
      << " warning(s)\n";
}

Value resultsToJson(const std::vector<CheckedPayload>& results) {
  Value payloads = Value::array();
  std::size_t errors = 0;
  std::size_t warnings = 0;
  for (const CheckedPayload& result : results) {
    Value findings = Value::array();
    for (const PayloadFinding& finding : result.findings)
      findings.push_back(findingToJson(finding));
    const std::size_t e = result.count(PayloadFinding::Severity::Error);
    const std::size_t w = result.count(PayloadFinding::Severity::Warning);
    errors += e;
    warnings += w;
    payloads.push_back(
        {{"source", result.source}, {"errors", e}, {"warnings", w}, {"findings", findings}});
  }
  return {{"payloads", payloads}, {"errors", errors}, {"warnings", warnings}};
}

int runCheck(const CheckOptions& options, const Streams& io) {
  std::vector<std::string> files;
  for (const std::string& source : options.payloads) {
    for (std::string& file : expandSource(source)) files.push_back(std::move(file));
  }
  if (std::count(files.begin(), files.end(), "-") > 1) {
    throw UsageError("standard input (-) can be checked only once");
  }
  PayloadCheckOptions checkOptions;
  checkOptions.voip = options.voip;
  std::vector<CheckedPayload> results;
  for (const std::string& file : files) {
    results.push_back(checkSource(file, io.in, checkOptions));
  }

  if (printsHuman(options.output, io.out)) {
    printHuman(io.out, results);
  } else {
    printJson(io.out, resultsToJson(results));
  }
  const bool failed = std::any_of(results.begin(), results.end(), [&](const CheckedPayload& r) {
    return r.count(PayloadFinding::Severity::Error) > 0 ||
           (options.strict && r.count(PayloadFinding::Severity::Warning) > 0);
  });
  return failed ? kExitNotDelivered : kExitDelivered;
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
