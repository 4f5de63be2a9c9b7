// The error value that crosses the platform boundary: a domain, an integer code and a localised
// description. A plain value, safe to copy between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelk {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
// The code Foundation's readers give data they cannot read (JSON, property lists).
inline constexpr std::int64_t NSPropertyListReadCorruptError = 3840;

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

// A payload nested deeper than the depth limit: it is neither copied nor read.
inline NSError payloadTooDeepError(std::size_t maxDepth) {
  return NSError{NSCocoaErrorDomain, NSPropertyListReadCorruptError,
                 "the payload nests deeper than " + std::to_string(maxDepth) + " levels"};
}

}  // namespace zelk
