/*
 * Turns a source name into measured text and then into a JSON object. readPayload calls
 * readPayloadText, which opens the source and passes the stream to readMeasured; that loop stores
 * a size refusal as data in PayloadText, so a caller can report it in its own way. readPayload
 * throws it as a UsageError before any parse. The wording comes from payloadSizeRefusal, which
 * also serves callers that feed a counter themselves.
 */
#include "cli/input/payload_input.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string_view>

#include "cli/commands.h"
#include "zelkpush/base/internal/json_text.h"
#include "zelkpush/base/json_size.h"

namespace zelk::cli {

namespace {

// Large enough that a payload within its limits is one or two reads, small enough that refusing
// a huge one touches little memory.
constexpr std::size_t kPieceBytes = 64 * 1024;

std::string limitText(const PayloadSizeLimit& limit) {
  return "the " + std::to_string(limit.maxBytes) + " bytes " +
         (limit.voip ? "a VoIP push" : "an alert push") + " may carry";
}

// Reads pieces into `read.text`, measuring each, until the input ends or a limit is passed.
void readMeasured(std::istream& in, const std::string& name, const PayloadSizeLimit& limit,
                  PayloadText& read) {
  JsonSizeCounter counter;
  for (;;) {
    const std::size_t start = read.text.size();
    // The buffer grows by a full piece and shrinks to what arrived, so no padding is measured or
    // parsed: 70000 bytes come as 65536 and then 4464.
    read.text.resize(start + kPieceBytes);
    in.read(read.text.data() + start, static_cast<std::streamsize>(kPieceBytes));
    const auto got = static_cast<std::size_t>(in.gcount());
    read.text.resize(start + got);
    // A short last read sets eofbit and failbit but not badbit, so testing fail() here would
    // reject a normal end of input.
    if (in.bad()) throw UsageError("cannot read payload " + name);
    counter.feed(std::string_view(read.text).substr(start));
    // read() gives fewer bytes than asked only at the end of the input (a failure is above).
    const bool ended = got < kPieceBytes;
    if (counter.size() > limit.maxBytes || counter.whitespace() > limit.maxWhitespaceBytes) {
      // Input of exactly 65536 bytes fills the piece without showing its end; peek() finds out, so
      // a text read in full is not reported as "at least".
      read.complete = ended || in.peek() == std::istream::traits_type::eof();
      break;
    }
    if (ended) break;
  }
  read.size = counter.size();
  read.refusal = payloadSizeRefusal(counter, read.complete, limit);
  // Swapping with an empty string gives the memory back, which clear() need not do.
  if (!read.refusal.empty()) std::string().swap(read.text);
}

}  // namespace

std::string payloadSizeRefusal(const JsonSizeCounter& counter, bool complete,
                               const PayloadSizeLimit& limit) {
  const std::string stopped = complete ? "" : "at least ";
  // A count equal to the limit passes. When both limits are exceeded, the size is the one named.
  if (counter.size() > limit.maxBytes) {
    return "is " + stopped + std::to_string(counter.size()) +
           " bytes as sent (whitespace between tokens not counted" +
           (complete ? "" : "; reading stopped there") + "), more than " + limitText(limit);
  }
  if (counter.whitespace() > limit.maxWhitespaceBytes) {
    return "holds " + stopped + std::to_string(counter.whitespace()) +
           " bytes of whitespace between tokens" + (complete ? "" : " (reading stopped there)") +
           ", more than the " + std::to_string(limit.maxWhitespaceBytes) +
           " a payload file may hold";
  }
  return "";
}

PayloadText readPayloadText(const std::string& source, std::istream& standardInput,
                            const PayloadSizeLimit& limit) {
  PayloadText read;
  read.name = source == "-" ? "standard input" : "'" + source + "'";
  if (source == "-") {
    readMeasured(standardInput, read.name, limit, read);
    return read;
  }
  std::error_code ignored;
  // Opening a directory for reading can succeed on Linux and fail at the first read, so it is
  // caught here. A missing path gives false and is reported by the open below.
  if (std::filesystem::is_directory(source, ignored)) {
    throw UsageError("cannot read payload '" + source + "': it is a directory");
  }
  std::ifstream file(source, std::ios::binary);
  if (!file.is_open()) {
    throw UsageError("cannot read payload '" + source + "': " + std::strerror(errno));
  }
  readMeasured(file, read.name, limit, read);
  return read;
}

Value readPayload(const std::string& source, std::istream& standardInput,
                  const PayloadLimits& limits) {
  const PayloadText read = readPayloadText(source, standardInput, limits.size);
  if (!read.refusal.empty()) {
    throw UsageError("payload " + read.name + " " + read.refusal +
                     " (--max-payload raises the limit)");
  }
  Result<Value> parse = parseJsonText(read.text, limits.maxDepth);
  if (!parse) {
    const Status& why = parse.status();
    // Text nested too deeply may still be valid JSON, so it gets its own message.
    if (why.code() == StatusCode::kTooDeep) {
      throw UsageError("payload " + read.name + " is " + why.reason());
    }
    throw UsageError("payload " + read.name + " is not valid JSON: " + why.reason());
  }
  Value payload = std::move(parse).value();
  if (!payload.is_object()) throw UsageError("payload " + read.name + " is not a JSON object");
  return payload;
}

}  // namespace zelk::cli
