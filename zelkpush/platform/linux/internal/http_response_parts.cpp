/*
 * Two independent paths work on header text held in views and return owned strings. The MIME path
 * cuts at the first semicolon and trims. The file name path splits a Content-Disposition header
 * into parameters, undoes the quoting or percent-encoding of the values, and passes the result
 * through lastComponent, as it does with the URL's path and host when the header gives no name.
 * Decoding comes before that reduction, so an encoded separator is cut away like a plain one.
 */
#include "zelkpush/platform/linux/internal/http_response_parts.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "zelkpush/platform/url_text.h"

namespace zelk::http_response {
namespace {

constexpr std::string_view kBlank = " \t";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The last component of a path-like name, or none when nothing usable is left: the result must
// be one plain file name (no separators, no control characters, not "." or "..").
std::optional<std::string> lastComponent(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  const auto separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const bool hasControl = std::any_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, the bytes of a UTF-8 name would be negative and count as below 0x20
    // without the cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  if (hasControl) return std::nullopt;
  return std::string(name);
}

// Splits "a; b=\"x;y\"; c" at the semicolons that are not inside a quoted string.
std::vector<std::string_view> splitParameters(std::string_view header) {
  std::vector<std::string_view> parts;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const char c = header[i];
    if (quoted && c == '\\') {
      // Skips the escaped character, so \" does not end the quoted string and a semicolon after it
      // stays in the value.
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      parts.push_back(header.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last part has no semicolon after it; with an unclosed quote it runs to the header's end.
  parts.push_back(header.substr(start));
  return parts;
}

std::string unquoted(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string text;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // The bound keeps a backslash right before the closing quote as a plain character: "a\"b"
    // gives a"b, while "dir\" gives dir\.
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    text.push_back(value[i]);
  }
  return text;
}

// filename*=charset'language'percent-encoded-value
std::optional<std::string> extendedValue(std::string_view value) {
  const auto firstQuote = value.find('\'');
  if (firstQuote == std::string_view::npos) return std::nullopt;
  const auto secondQuote = value.find('\'', firstQuote + 1);
  if (secondQuote == std::string_view::npos) return std::nullopt;
  return percentDecoded(value.substr(secondQuote + 1));
}

}  // namespace

std::optional<std::string> mimeTypeFromContentType(std::optional<std::string_view> contentType) {
  if (!contentType) return std::nullopt;
  // Without a semicolon find gives npos, and substr then takes the whole value.
  const std::string_view type = trim(contentType->substr(0, contentType->find(';')));
  if (type.empty()) return std::nullopt;
  return std::string(type);
}

std::optional<std::string> filenameFromContentDisposition(std::string_view header) {
  std::optional<std::string> plain;
  std::optional<std::string> extended;
  for (std::string_view parameter : splitParameters(header)) {
    const auto equals = parameter.find('=');
    // Skips parts without a value, such as the leading "attachment".
    if (equals == std::string_view::npos) continue;
    const std::string_view name = trim(parameter.substr(0, equals));
    const std::string_view value = trim(parameter.substr(equals + 1));
    if (equalsIgnoringCase(name, "filename*")) {
      extended = extendedValue(value);
    } else if (equalsIgnoringCase(name, "filename")) {
      plain = unquoted(value);
    }
  }
  // An extended name that reduces to nothing usable, such as "..", still leaves the plain one to
  // try.
  if (extended) {
    if (auto name = lastComponent(*extended)) return name;
  }
  if (plain) return lastComponent(*plain);
  return std::nullopt;
}

std::string suggestedFilename(std::optional<std::string_view> contentDisposition,
                              std::string_view url) {
  if (contentDisposition) {
    if (auto name = filenameFromContentDisposition(*contentDisposition)) return *name;
  }
  const std::string urlText(url);
  // A path of only "/" has no last component, so the host is tried next.
  if (auto path = urlPart(urlText, UrlPart::kPath, true)) {
    if (auto name = lastComponent(*path)) return *name;
  }
  if (auto host = urlPart(urlText, UrlPart::kHost)) {
    if (auto name = lastComponent(*host)) return *name;
  }
  return "unknown";
}

}  // namespace zelk::http_response
