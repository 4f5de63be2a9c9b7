/*
 * Turns the arguments of a check into one result per payload. checkSources first expands them all
 * into a flat list of files, then reads, parses and lints each in turn. Bad arguments throw
 * UsageError during the expansion, before any payload is read, while a payload that is too large
 * or doesn't parse becomes a finding in its own result. checksFailed then reduces the results to a
 * single verdict.
 */
#include "cli/input/payload_sources.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "cli/commands.h"
#include "cli/input/payload_input.h"
#include "zelkpush/base/internal/json_text.h"

namespace zelk::cli {

namespace {

namespace fs = std::filesystem;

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
  // An error in opening the folder or stepping through it ends the loop through `code` instead of
  // throwing. It is tested before the empty list, so an unreadable folder isn't reported as one
  // without payloads.
  for (fs::recursive_directory_iterator it(source, code), end; !code && it != end;
       it.increment(code)) {
    // The match is exact, so "a.JSON" is passed over in a folder, though a file named directly may
    // have any extension.
    if (it->is_regular_file(code) && it->path().extension() == ".json") {
      files.push_back(it->path().string());
    }
  }
  if (code) throw UsageError("cannot read folder '" + source + "': " + code.message());
  if (files.empty()) throw UsageError("no .json payloads in folder '" + source + "'");
  // Directory iteration has no specified order; sorting the paths keeps the results in the same
  // order from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// A payload too large or not JSON is a finding of that payload, not bad usage: the others are
// still checked. The size is measured as the text is read, as `run` measures it, and a payload
// over the limit is not read further nor parsed.
CheckedPayload checkSource(const std::string& source, std::istream& standardInput,
                           const PayloadCheckOptions& options) {
  // `device` starts empty and is set only after a successful parse, so both early returns leave it
  // without a reading.
  CheckedPayload checked{source == "-" ? "standard input" : source, {}, std::nullopt};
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
  checked.device = deviceReading(parse.value());
  return checked;
}

}  // namespace

std::size_t CheckedPayload::count(PayloadFinding::Severity severity) const {
  return static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(),
                    [&](const PayloadFinding& f) { return f.severity == severity; }));
}

std::vector<CheckedPayload> checkSources(const std::vector<std::string>& sources,
                                         std::istream& standardInput,
                                         const PayloadCheckOptions& options) {
  std::vector<std::string> files;
  for (const std::string& source : sources) {
    for (std::string& file : expandSource(source)) files.push_back(std::move(file));
  }
  // Standard input is used up by its first reading, so a second "-" would find nothing left. Other
  // repeats are kept: a file named directly and also found in a folder is checked twice.
  if (std::count(files.begin(), files.end(), "-") > 1) {
    throw UsageError("standard input (-) can be checked only once");
  }
  std::vector<CheckedPayload> results;
  for (const std::string& file : files) {
    results.push_back(checkSource(file, standardInput, options));
  }
  return results;
}

// One payload with a single warning gives false, or true when `strict`. An empty list gives false.
bool checksFailed(const std::vector<CheckedPayload>& results, bool strict) {
  return std::any_of(results.begin(), results.end(), [&](const CheckedPayload& r) {
    return r.count(PayloadFinding::Severity::Error) > 0 ||
           (strict && r.count(PayloadFinding::Severity::Warning) > 0);
  });
}

}  // namespace zelk::cli
