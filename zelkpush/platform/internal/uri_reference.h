// The platform's URL syntax check: decides whether a text is a URI reference (RFC 3986: an
// absolute URI or a relative reference) and splits it into its parts without changing a byte.
// Nothing is normalised, guessed or encoded, so the decision is made on the text as sent.
// Pure functions: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

struct URIReference {
  std::optional<std::string> scheme;     // as written (schemes compare case-insensitively)
  std::optional<std::string> authority;  // present after "//", possibly empty
  std::string host;                      // inside the authority; "[...]" kept for IP literals
  std::string port;                      // the digits after the host's ":", possibly none
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The parts of a URI reference, or none when the text breaks the RFC 3986 grammar (a character
// outside its set, a bad "%" escape, a second "#", a bad scheme, port or IP literal, a ":" in the
// first segment of a relative path).
std::optional<URIReference> parseURIReference(std::string_view text);

inline bool isURIReference(std::string_view text) {
  return parseURIReference(text).has_value();
}

}  // namespace zelk
