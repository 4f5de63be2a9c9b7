/*
 * Splits a URI reference into scheme, authority, host, port, path, query and fragment, and returns
 * none as soon as one part breaks the grammar. The parser cuts the fragment and query off the end
 * first, then takes the scheme and authority from the front, and what is left is the path. Each
 * piece is checked against its own character set before it is stored. Nothing is decoded or
 * changed in case: percent escapes are checked for form and stay as written.
 */
#include "zelkpush/platform/internal/uri_reference.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace zelk {
namespace {

bool isAlpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  // isxdigit is undefined for negative values, which a plain char holding a byte above 0x7F can
  // be.
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// True when every character is unreserved, a sub-delimiter, one of `extra`, or a "%" followed by
// two hexadecimal digits.
bool consistsOf(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%41" passes (0 + 2 < 3), while "%4" stops here
      // before text[2] is read.
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
        return false;
      }
      i += 2;
      continue;
    }
    if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A path, query or fragment: pchar ("/" and, outside paths, "?" too).
bool isPath(std::string_view text) {
  return consistsOf(text, ":@/");
}
bool isQueryOrFragment(std::string_view text) {
  return consistsOf(text, ":@/?");
}

bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool isIPvFuture(std::string_view text) {
  if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V')) return false;
  const auto dot = text.find('.', 1);
  // Needs at least one digit before the dot and one character after it: "v1F.a:b" has its dot at
  // 3, so the version is "1F" and the rest "a:b".
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == text.size()) return false;
  const auto version = text.substr(1, dot - 1);
  if (!std::all_of(version.begin(), version.end(), isHexDigit)) return false;
  const auto rest = text.substr(dot + 1);
  return std::all_of(rest.begin(), rest.end(),
                     [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; });
}

bool isIPv6Address(std::string_view text) {
  if (text.empty() || text.size() > 45) return false;
  // inet_pton reads up to a terminating null, which a string_view does not promise, hence the
  // copy.
  const std::string address(text);
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// authority = [ userinfo "@" ] host [ ":" port ]; fills the host and the port.
bool parseAuthority(std::string_view authority, std::string& host, std::string& portText) {
  // The first "@" ends the userinfo; a second one is left in the host part, where no check admits
  // it.
  const auto at = authority.find('@');
  if (at != std::string_view::npos) {
    if (!consistsOf(authority.substr(0, at), ":")) return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  // A bracketed literal is handled apart because its own colons would be taken for the port
  // separator.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    const auto literal = authority.substr(1, close - 1);
    if (!isIPv6Address(literal) && !isIPvFuture(literal)) return false;
    // The host keeps its brackets, so "[::1]:80" gives "[::1]" and "80".
    host = std::string(authority.substr(0, close + 1));
    const auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    const auto name = authority.substr(0, colon);
    if (!consistsOf(name, "")) return false;  // reg-name (IPv4 addresses included)
    host = std::string(name);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  // An empty port passes, so "h:" and "h" both give an empty port text. Only digits are checked,
  // not the range.
  if (!std::all_of(port.begin(), port.end(), isDigit)) return false;
  portText = std::string(port);
  return true;
}

}  // namespace

std::optional<URIReference> parseURIReference(std::string_view text) {
  URIReference parts;

  // The fragment goes first because it may itself contain "?": in "a#b?c" there is no query.
  const auto hash = text.find('#');
  if (hash != std::string_view::npos) {
    const auto fragment = text.substr(hash + 1);
    if (!isQueryOrFragment(fragment)) return std::nullopt;  // also refuses a second "#"
    parts.fragment = std::string(fragment);
    text = text.substr(0, hash);
  }
  const auto question = text.find('?');
  if (question != std::string_view::npos) {
    const auto query = text.substr(question + 1);
    if (!isQueryOrFragment(query)) return std::nullopt;
    parts.query = std::string(query);
    text = text.substr(0, question);
  }

  // A scheme is what comes before the first ":" when no "/" precedes it.
  const auto colon = text.find(':');
  const auto slash = text.find('/');
  // With query and fragment gone, a ":" inside them cannot be mistaken for the end of a scheme;
  // "a/b:c" has none because its "/" comes first.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    const auto scheme = text.substr(0, colon);
    // Not a scheme: then the ":" sits in the first segment of a relative path, which the
    // grammar forbids.
    if (!isScheme(scheme)) return std::nullopt;
    parts.scheme = std::string(scheme);
    text.remove_prefix(colon + 1);
  }

  if (text.substr(0, 2) == "//") {
    text.remove_prefix(2);
    const auto end = text.find('/');
    const auto authority = text.substr(0, end);
    if (!parseAuthority(authority, parts.host, parts.port)) return std::nullopt;
    parts.authority = std::string(authority);
    // The "/" stays with the path, so after an authority the path is either empty or starts with
    // "/".
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  if (!isPath(text)) return std::nullopt;
  parts.path = std::string(text);
  return parts;
}

}  // namespace zelk
