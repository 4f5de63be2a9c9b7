// Reading a push payload for the tool: a JSON file, or standard input for "-". Throws
// UsageError (one line) when it cannot be read, is not JSON, is not a JSON object, nests deeper
// than the depth limit or is larger than a push may be. One thread.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "zelkpush/platform/limits.h"
#include "zelkpush/platform/value.h"

namespace zelk::cli {

struct PayloadLimits {
  std::size_t maxDepth = Limits{}.maxValueDepth;
  std::size_t maxBytes = Limits{}.maxPayloadBytes;  // of the compact JSON form
};

Value readPayload(const std::string& source, std::istream& standardInput,
                  const PayloadLimits& limits = {});

}  // namespace zelk::cli
