#include "zelkpush/platform/transfer.h"

#include <algorithm>
#include <cctype>

#include "zelkpush/platform/internal/uri_reference.h"

namespace zelk {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool isWebScheme(const std::optional<std::string>& scheme) {
  return scheme && (equalsIgnoringCase(*scheme, "http") || equalsIgnoringCase(*scheme, "https"));
}

// The grammar allows any digits; a transport takes 0 to 65535 (leading zeros allowed).
bool isPortInRange(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return true;
  digits.remove_prefix(first);
  return digits.size() < 5 || (digits.size() == 5 && digits <= "65535");
}

}  // namespace

bool isFetchableURL(const std::string& url) {
  // Decided on the text as written: "http:/host/x" has no authority and "https:///host/x" an
  // empty host, so neither is fetched even though a lenient parser would find a host in them.
  const auto parts = parseURIReference(url);
  return parts && isWebScheme(parts->scheme) && parts->authority && !parts->host.empty() &&
         isPortInRange(parts->port);
}

std::optional<NSError> fetchRefusal(const std::string& url) {
  if (isFetchableURL(url)) return std::nullopt;
  const auto parts = parseURIReference(url);
  if (parts && parts->scheme && !isWebScheme(parts->scheme)) {
    return NSError{NSURLErrorDomain, url_error::kUnsupportedURL,
                   "The URL's scheme is not supported."};
  }
  return NSError{NSURLErrorDomain, url_error::kBadURL, "The URL is not valid."};
}

}  // namespace zelk
