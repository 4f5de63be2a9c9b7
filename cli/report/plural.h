// Counts in the tool's human output: "1 file", "2 files", "0 files". A header of pure inline
// functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::cli {

// "<count> <one>" for 1, "<count> <many>" otherwise.
inline std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace zelk::cli
