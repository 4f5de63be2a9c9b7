// Reading a push payload for the tool: a JSON file, or standard input for "-". Its size is
// measured while the text streams in, before any parse, and reading stops once it is over its
// limits, so an oversized input costs one small read and no parse. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "zelkpush/base/json_size.h"
#include "zelkpush/base/limits.h"
#include "zelkpush/base/value.h"

namespace zelk::cli {

// The limits a payload's text is read against.
struct PayloadSizeLimit {
  std::size_t maxBytes = Limits{}.maxPayloadBytes;  // its size as sent
  bool voip = false;                                // the limit is a VoIP push's (said in refusals)
  std::size_t maxWhitespaceBytes = Limits{}.maxPayloadWhitespaceBytes;  // between tokens, besides
};

struct PayloadText {
  std::string name;  // how messages name it: "'path'" or "standard input"
  std::string text;  // the whole text as read; empty when refused
  // Bytes counted as sent (all but whitespace between tokens): the payload's size when the input
  // was read to its end, else what was counted when reading stopped.
  std::uint64_t size = 0;
  bool complete = true;  // whether the input was read to its end
  // Why the payload is refused, completing "payload <name> ..." ("" when within the limits):
  // "is at least 65536 bytes as sent ..., more than the 4096 bytes an alert push may carry".
  std::string refusal;
};

// Reads the text in pieces, measuring each as it comes, up to the first piece that takes it over
// a limit. Throws UsageError only when the input cannot be read.
PayloadText readPayloadText(const std::string& source, std::istream& standardInput,
                            const PayloadSizeLimit& limit);

// Why a text measured by `counter` is refused, as PayloadText::refusal says it ("" within the
// limits); `complete`: the counter saw the whole text.
std::string payloadSizeRefusal(const JsonSizeCounter& counter, bool complete,
                               const PayloadSizeLimit& limit);

struct PayloadLimits {
  std::size_t maxDepth = Limits{}.maxValueDepth;
  PayloadSizeLimit size;
};

// The payload as a JSON object. Throws UsageError (one line) when it cannot be read, is too
// large, is not JSON, is not a JSON object or nests deeper than the depth limit.
Value readPayload(const std::string& source, std::istream& standardInput,
                  const PayloadLimits& limits = {});

}  // namespace zelk::cli
