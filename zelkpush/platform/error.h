// The error value that crosses the platform boundary: a domain, an integer code and a localised
// description. A plain value, safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";

struct NSError {
  std::string domain;
  std::int64_t code = 0;
  std::string localizedDescription;

  // The error's text form, as the platform prints an error object:
  // Error Domain=<domain> Code=<code> "<localised description>"
  std::string description() const {
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" +
           localizedDescription + "\"";
  }
  bool operator==(const NSError&) const = default;
};

}  // namespace zelk
