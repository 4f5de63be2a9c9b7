/*
 * Turns the sources of a batch into a stream of entries, each carrying either a payload or the
 * reason there is none. The sources are first validated and the PAYLOAD files parsed once as a
 * test, with only the standard input payload kept in the sources record; the serving pass then
 * parses the files again and takes that kept value. JSON Lines text arrives in pieces that feed a
 * size counter and a bounded buffer side by side, so the verdict on size never depends on how much
 * was stored. The counting pass uses the same line reader but keeps no text.
 */
#include "cli/input/batch_payloads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string_view>

#include "cli/commands.h"
#include "cli/input/line_reader.h"
#include "zelkpush/base/internal/json_text.h"
#include "zelkpush/base/json_size.h"

namespace zelk::cli {

namespace {

namespace fs = std::filesystem;

std::string displayName(const std::string& source) {
  return source == "-" ? "standard input" : source;
}

// The payload of one line, or why there is none.
BatchPayload payloadOfLine(const std::string& name, std::size_t number, const std::string& line,
                           const JsonSizeCounter& counter, const PayloadLimits& limits) {
  // Starts with neither payload nor problem; each path below fills exactly one of them.
  BatchPayload entry{name, number, std::nullopt, {}};
  // Size comes before parsing because an overlong line was cut when stored. Parsing the cut text
  // would blame its syntax instead of its length.
  if (std::string refusal = payloadSizeRefusal(counter, true, limits.size); !refusal.empty()) {
    entry.problem = "the payload " + refusal + " (--max-payload raises the limit)";
    return entry;
  }
  Result<Value> parse = parseJsonText(line, limits.maxDepth);
  // Text nested too deeply gets its own wording, since it may be perfectly valid JSON.
  if (!parse) {
    const Status& why = parse.status();
    entry.problem = why.code() == StatusCode::kTooDeep ? "the payload is " + why.reason()
                                                       : "not valid JSON: " + why.reason();
  } else if (!parse->is_object()) {
    entry.problem = "not a JSON object";
  } else {
    entry.payload = std::move(parse).value();
  }
  return entry;
}

// One payload a line; blank lines are none. A line is kept up to the most a payload may hold
// (its size and whitespace limits); a longer one is measured to its end and refused.
void readLinesOf(std::istream& in, const std::string& name, const PayloadLimits& limits,
                 const std::function<void(BatchPayload)>& each) {
  // The sum is enough to keep any acceptable line whole. With limits of, say, 4096 and 100 the
  // buffer holds 4196 bytes; a line of 4197 must break one limit or the other, so a cut line is
  // one the size check refuses.
  const std::size_t keep = limits.size.maxBytes + limits.size.maxWhitespaceBytes;
  LineReader lines(in);
  std::string line;
  for (std::size_t number = 1;; ++number) {
    line.clear();
    JsonSizeCounter counter;
    const bool more = lines.next([&](std::string_view piece) {
      counter.feed(piece);
      // The guard also keeps the subtraction from wrapping below zero. With room for 10 bytes, 8
      // stored and a piece of 5, only 2 are appended, while the counter has seen all 5.
      if (line.size() < keep) line.append(piece.substr(0, keep - line.size()));
    });
    if (!more) return;
    // Drops what a Windows line ending leaves behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (isBlankLine(line)) continue;
    each(payloadOfLine(name, number, line, counter, limits));
  }
}

void readJsonLines(const std::string& source, std::istream& standardInput,
                   const PayloadLimits& limits, const std::function<void(BatchPayload)>& each) {
  const std::string name = displayName(source);
  try {
    if (source == "-") return readLinesOf(standardInput, name, limits, each);
    // Opening a folder for reading can succeed on Linux and fail only at the first read, so
    // folders are caught by name. If the query itself fails it answers false, and the open below
    // supplies the reason.
    std::error_code code;
    if (fs::is_directory(source, code)) {
      return each({name, 0, std::nullopt, "it is a folder, not a JSON Lines file"});
    }
    std::ifstream file(source, std::ios::binary);
    if (!file.is_open()) return each({name, 0, std::nullopt, std::strerror(errno)});
    readLinesOf(file, name, limits, each);
  } catch (const std::runtime_error& error) {
    each({name, 0, std::nullopt, error.what()});
  }
}

}  // namespace

void validateBatchSources(const BatchSources& sources) {
  if (sources.payloads.empty() && sources.jsonLines.empty()) {
    throw UsageError("nothing to run: give a PAYLOAD or --jsonl FILE");
  }
  // Counted over both lists together: `run - --jsonl -` makes 1 + 1 = 2 and is refused.
  const auto stdinCount = std::count(sources.payloads.begin(), sources.payloads.end(), "-") +
                          std::count(sources.jsonLines.begin(), sources.jsonLines.end(), "-");
  if (stdinCount > 1) throw UsageError("standard input (-) can be read only once");
}

void checkBatchPayloadFiles(BatchSources& sources, std::istream& standardInput,
                            const PayloadLimits& limits) {
  for (const std::string& source : sources.payloads) {
    Value payload = readPayload(source, standardInput, limits);
    if (source == "-") sources.standardInputPayload = std::move(payload);
  }
}

std::optional<std::size_t> countBatchPayloads(const BatchSources& sources) {
  std::size_t count = sources.payloads.size();
  for (const std::string& source : sources.jsonLines) {
    // One uncountable source voids the whole count, as a partial total would mislead.
    std::ifstream file(source, std::ios::binary);
    if (source == "-" || !file.is_open()) return std::nullopt;
    try {
      LineReader lines(file);
      for (;;) {
        // A line may come in several pieces and is blank only if all of them are. Lines with
        // broken JSON are counted too, because they also produce an entry.
        bool blank = true;
        if (!lines.next([&](std::string_view piece) { blank = blank && isBlankLine(piece); }))
          break;
        if (!blank) ++count;
      }
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  }
  return count;
}

void readBatchPayloads(const BatchSources& sources, std::istream& standardInput,
                       const PayloadLimits& limits, const std::function<void(BatchPayload)>& each) {
  for (const std::string& source : sources.payloads) {
    BatchPayload entry{displayName(source), 0, std::nullopt, {}};
    try {
      // The kept value is copied, as the input behind it is already used up. A file that changed
      // or vanished since the check becomes an entry with a problem and does not stop the batch.
      entry.payload = source == "-" && sources.standardInputPayload
                          ? *sources.standardInputPayload
                          : readPayload(source, standardInput, limits);
    } catch (const UsageError& error) {
      entry.problem = error.what();
    }
    each(std::move(entry));
  }
  for (const std::string& source : sources.jsonLines) {
    readJsonLines(source, standardInput, limits, each);
  }
}

}  // namespace zelk::cli
