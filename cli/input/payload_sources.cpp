/*
 * Checks payloads from files, folders, standard input and line-by-line logs, and turns a source
 * that cannot be read into a finding instead of stopping. checkInputs sends plain sources through
 * checkSource, which reaches checkFile directly or by way of walkFolder, and logs through
 * checkJsonLines to checkLinesOf. Both roads meet in checkText for parsing and linting. One
 * Reporter, passed by reference, takes the results, so its totals cover the whole call and also
 * tell walkFolder how many payloads it found.
 */
#include "cli/input/payload_sources.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string_view>

#include "cli/commands.h"
#include "cli/input/json_positions.h"
#include "cli/input/line_reader.h"
#include "cli/input/payload_input.h"
#include "zelkpush/base/internal/json_text.h"
#include "zelkpush/base/json_size.h"

namespace zelk::cli {

namespace {

namespace fs = std::filesystem;
using Severity = PayloadFinding::Severity;

constexpr const char* kStandardInput = "standard input";

std::string displayName(const std::string& source) {
  return source == "-" ? kStandardInput : source;
}

// Callers pass 0 for line and column when the finding concerns the source as a whole, such as a
// file that cannot be opened.
PayloadFinding placed(Severity severity, std::string code, std::string message,
                      const std::string& file, std::size_t line, std::size_t column) {
  PayloadFinding finding{severity, "", std::move(code), std::move(message)};
  finding.file = file;
  finding.line = line;
  finding.column = column;
  return finding;
}

// Hands payloads to the listener without the ignored codes, and keeps the totals.
class Reporter {
 public:
  Reporter(const std::set<std::string>& ignored, CheckListener& listener)
      : ignored_(ignored), listener_(listener) {}

  // Ignored codes are dropped before counting, so an ignored error cannot fail the check. A
  // payload left with no findings is still counted and handed on.
  void report(CheckedPayload payload) {
    if (!ignored_.empty()) {
      std::erase_if(payload.findings,
                    [&](const PayloadFinding& f) { return ignored_.count(f.code) > 0; });
    }
    ++totals_.payloads;
    totals_.errors += payload.count(Severity::Error);
    totals_.warnings += payload.count(Severity::Warning);
    listener_.checked(payload);
  }
  void skip(const std::string& file) {
    ++totals_.skipped;
    listener_.skipped(file);
  }
  const CheckTotals& totals() const { return totals_; }

 private:
  const std::set<std::string>& ignored_;
  CheckListener& listener_;
  CheckTotals totals_;
};

// A payload's text that was read within its size limits: parsed, linted and placed. `inFolder`:
// found by walking a folder, so JSON that is no payload is skipped (nullopt) instead of linted.
std::optional<CheckedPayload> checkText(const std::string& source, std::size_t line,
                                        std::string_view text, const PayloadCheckOptions& options,
                                        bool inFolder) {
  CheckedPayload checked{source, line, {}, std::nullopt};
  const std::size_t firstLine = line == 0 ? 1 : line;
  const auto at = [&](std::size_t offset) {
    TextPosition position = positionOfOffset(text, offset);
    position.line += firstLine - 1;
    return position;
  };
  const Result<Value> parse = parseJsonText(text, options.limits.maxValueDepth);
  if (!parse) {
    if (parse.status().code() == StatusCode::kTooDeep) {
      // The place comes from a separate scan of the text; if that yields no offset, the finding
      // points at the start.
      const TextPosition where = at(offsetTooDeep(text, options.limits.maxValueDepth).value_or(0));
      checked.findings.push_back(placed(Severity::Error, "payload-too-deep",
                                        "the payload is " + parse.status().reason(), source,
                                        where.line, where.column));
    } else {
      const JsonSyntaxError error = findSyntaxError(text);
      const TextPosition where = at(error.offset);
      checked.findings.push_back(placed(Severity::Error, "not-json",
                                        "not valid JSON: " + error.message, source, where.line,
                                        where.column));
    }
    // The device stays empty, since there is no parsed value to read it from. This return precedes
    // the folder test, so broken JSON in a walked folder is reported rather than skipped.
    return checked;
  }
  const Value& payload = parse.value();
  // This is the one path to nullopt: with inFolder false the result can be dereferenced without a
  // test, as checkLinesOf does.
  if (inFolder && !looksLikePayload(payload)) return std::nullopt;
  checked.device = deviceReading(payload);
  checked.findings = checkPayload(payload, options, *checked.device);
  locateFindings(text, firstLine, source, checked.findings);
  return checked;
}

CheckedPayload unreadable(const std::string& source, const std::string& why) {
  CheckedPayload checked{source, 0, {}, std::nullopt};
  checked.findings.push_back(
      placed(Severity::Error, "file-unreadable", "cannot be read: " + why, source, 0, 0));
  return checked;
}

// One payload file (or standard input). The size is measured as the text is read, as `run`
// measures it; a payload over the limit is not read further nor parsed.
void checkFile(const std::string& source, std::istream& standardInput,
               const PayloadCheckOptions& options, bool inFolder, Reporter& reporter) {
  const std::string name = displayName(source);
  PayloadText read;
  try {
    read = readPayloadText(source, standardInput, payloadSizeLimit(options));
  } catch (const UsageError& error) {
    // "cannot read payload 'x': Permission denied": the finding names the file already. The
    // file is opened once only, so a pipe given as a file loses nothing.
    std::string why = error.what();
    // Cuts through the three characters that close the quoted name, leaving "Permission denied"
    // from the example. A message without them, such as "cannot read payload standard input", is
    // kept whole.
    if (const auto end = why.find("': "); end != std::string::npos) why.erase(0, end + 3);
    return reporter.report(unreadable(name, why));
  }
  if (std::optional<PayloadFinding> tooLarge = payloadSizeFinding(read)) {
    CheckedPayload checked{name, 0, {}, std::nullopt};
    tooLarge->file = name;
    tooLarge->line = 1;
    tooLarge->column = 1;
    checked.findings.push_back(std::move(*tooLarge));
    return reporter.report(std::move(checked));
  }
  if (std::optional<CheckedPayload> checked = checkText(name, 0, read.text, options, inFolder)) {
    reporter.report(std::move(*checked));
  } else {
    reporter.skip(name);
  }
}

// Applied to entries met in a walk, not to the folder given as the source, so a folder named
// .payloads is still walked when named directly.
bool isHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

// Every *.json file below a folder, in name order, hidden entries and links to folders left
// out; each one that holds a payload is checked. A folder that cannot be listed is a finding.
void walkFolder(const fs::path& folder, std::istream& standardInput,
                const PayloadCheckOptions& options, Reporter& reporter, std::size_t& found) {
  std::error_code code;
  std::vector<fs::directory_entry> entries;
  // A failed open or increment sets the code and ends the loop. Entries gathered until then are
  // dropped, and the folder yields one finding instead of a partial check.
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    if (!isHidden(it->path())) entries.push_back(*it);
  }
  if (code) return reporter.report(unreadable(folder.string(), code.message()));
  std::sort(entries.begin(), entries.end());
  for (const fs::directory_entry& entry : entries) {
    std::error_code kind;
    // is_directory follows links, so the symlink test is what keeps a link to a parent folder from
    // recursing without end. A link to a regular .json file is still checked.
    if (entry.is_directory(kind) && !entry.is_symlink(kind)) {
      walkFolder(entry.path(), standardInput, options, reporter, found);
    } else if (entry.is_regular_file(kind) && entry.path().extension() == ".json") {
      // checkFile returns nothing, so the change in the total tells whether the file was reported
      // or skipped. An unreadable file is reported and therefore counts as found.
      const std::size_t before = reporter.totals().payloads;
      checkFile(entry.path().string(), standardInput, options, true, reporter);
      found += reporter.totals().payloads - before;
    }
  }
}

void checkSource(const std::string& source, std::istream& standardInput,
                 const PayloadCheckOptions& options, Reporter& reporter) {
  if (source == "-") return checkFile(source, standardInput, options, false, reporter);
  std::error_code code;
  const fs::file_status status = fs::status(source, code);
  // A status that could not be determined also counts as not existing here, so the reason is taken
  // from the code when it is something other than a missing path.
  if (!fs::exists(status)) {
    return reporter.report(unreadable(source, code && code != std::errc::no_such_file_or_directory
                                                  ? code.message()
                                                  : "no such file or folder"));
  }
  if (!fs::is_directory(status)) return checkFile(source, standardInput, options, false, reporter);
  std::size_t found = 0;
  walkFolder(source, standardInput, options, reporter, found);
  // Skipped files leave the count at 0, so a folder with nothing but unrelated JSON is an error
  // rather than a quiet pass.
  if (found == 0) {
    CheckedPayload none{source, 0, {}, std::nullopt};
    none.findings.push_back(placed(Severity::Error, "no-payloads",
                                   "the folder holds no push payload (*.json with \"aps\" or a "
                                   "key the extension reads)",
                                   source, 0, 0));
    reporter.report(std::move(none));
  }
}

// One payload a line; blank lines are no payload. A line is kept up to the most a payload may
// hold (its size and whitespace limits); a longer one is measured to its end and refused.
void checkLinesOf(std::istream& in, const std::string& name, const PayloadCheckOptions& options,
                  Reporter& reporter) {
  const PayloadSizeLimit limit = payloadSizeLimit(options);
  // Each byte counts towards either the size or the whitespace, so a line longer than this sum
  // must break one of the limits. With limits of 4096 and 1000 the sum is 5096, and a line of 5097
  // bytes is refused below; a clipped line therefore never reaches the parser.
  const std::size_t keep = limit.maxBytes + limit.maxWhitespaceBytes;
  LineReader lines(in);
  std::string line;
  std::size_t number = 0;
  for (;;) {
    line.clear();
    JsonSizeCounter counter;
    const bool more = lines.next([&](std::string_view piece) {
      // The counter gets the full piece although the kept text is clipped, so a refusal states the
      // real size of the line.
      counter.feed(piece);
      if (line.size() < keep) line.append(piece.substr(0, keep - line.size()));
    });
    if (!more) return;
    // Blank lines are numbered too, so positions match the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (isBlankLine(line)) continue;
    // The line was measured to its end, hence true: the refusal gives exact counts.
    const std::string refusal = payloadSizeRefusal(counter, true, limit);
    if (!refusal.empty()) {
      CheckedPayload checked{name, number, {}, std::nullopt};
      checked.findings.push_back(placed(Severity::Error, "payload-too-large",
                                        "the payload " + refusal + "; the push service refuses it",
                                        name, number, 1));
      reporter.report(std::move(checked));
      continue;
    }
    reporter.report(*checkText(name, number, line, options, false));
  }
}

void checkJsonLines(const std::string& source, std::istream& standardInput,
                    const PayloadCheckOptions& options, Reporter& reporter) {
  const std::string name = displayName(source);
  try {
    if (source == "-") return checkLinesOf(standardInput, name, options, reporter);
    std::error_code code;
    if (!fs::exists(source, code)) return reporter.report(unreadable(name, "no such file"));
    if (fs::is_directory(source, code)) {
      return reporter.report(unreadable(name, "it is a folder, not a JSON Lines file"));
    }
    std::ifstream file(source, std::ios::binary);
    if (!file.is_open()) return reporter.report(unreadable(name, std::strerror(errno)));
    checkLinesOf(file, name, options, reporter);
  } catch (const std::runtime_error& error) {
    // A failure midway ends this source with a finding; payloads reported before it stay in the
    // totals.
    reporter.report(unreadable(name, error.what()));
  }
}

}  // namespace

std::size_t CheckedPayload::count(PayloadFinding::Severity severity) const {
  return static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(),
                    [&](const PayloadFinding& f) { return f.severity == severity; }));
}

void validateCheckInputs(const CheckInputs& inputs) {
  if (inputs.payloads.empty() && inputs.jsonLines.empty()) {
    throw UsageError("nothing to check: give a PAYLOAD or --jsonl FILE");
  }
  // Counted over both lists, because the stream can be consumed once: "-" as a payload and again
  // as a log makes 2 and is refused.
  const auto stdins = std::count(inputs.payloads.begin(), inputs.payloads.end(), "-") +
                      std::count(inputs.jsonLines.begin(), inputs.jsonLines.end(), "-");
  if (stdins > 1) throw UsageError("standard input (-) can be checked only once");
}

CheckTotals checkInputs(const CheckInputs& inputs, std::istream& standardInput,
                        const PayloadCheckOptions& options, CheckListener& listener) {
  validateCheckInputs(inputs);
  Reporter reporter(inputs.ignored, listener);
  for (const std::string& source : inputs.payloads) {
    checkSource(source, standardInput, options, reporter);
  }
  for (const std::string& source : inputs.jsonLines) {
    checkJsonLines(source, standardInput, options, reporter);
  }
  return reporter.totals();
}

// With 0 errors and 2 warnings this is true only when strict. Ignored findings were never counted,
// and skipped files play no part.
bool checksFailed(const CheckTotals& totals, bool strict) {
  return totals.errors > 0 || (strict && totals.warnings > 0);
}

}  // namespace zelk::cli
