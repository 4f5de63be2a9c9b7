// The one value type for payloads, server answers, settings and log files: property-list style
// dictionaries held as nlohmann::json (null is the null value, binary holds plist data, a plist
// date is seconds since 1970). Values are plain data: any thread, no sharing between threads
// without the caller's own synchronisation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk {

using Value = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesFromString(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string stringFromBytes(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace zelk
