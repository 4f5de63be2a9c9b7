// Reading a push payload for the tool: a JSON file, or standard input for "-". Throws
// UsageError (one line) when it cannot be read, is not JSON, or is not a JSON object. One thread.
#pragma once

#include <iosfwd>
#include <string>

#include "zelkpush/platform/value.h"

namespace zelk::cli {

Value readPayload(const std::string& source, std::istream& standardInput);

}  // namespace zelk::cli
