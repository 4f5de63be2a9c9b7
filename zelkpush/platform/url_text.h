// URL text utilities on libcurl's escaping and parser, so no other file calls libcurl for them:
// percent-encoding of one value, percent-decoding, and a part of an absolute URL. Pure
// functions: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

// Every byte but the unreserved characters (A-Z a-z 0-9 - . _ ~) as %XX, so "&", "=", "+" or a
// space inside a query or form value stay inside it; "" when encoding fails.
std::string percentEncoded(std::string_view value);
// %XX escapes decoded (a "+" stays a "+"); none when decoding fails.
std::optional<std::string> percentDecoded(std::string_view text);

// An application/x-www-form-urlencoded text ("a=1&b=2", also a query) as decoded (name, value)
// pairs in order. A "+" stays a "+" (this system's senders encode a space as %20); an empty part
// is skipped, a part without "=" has the value "".
std::vector<std::pair<std::string, std::string>> formFields(std::string_view text);

enum class UrlPart { kHost, kPath };
// The part of a URL as libcurl parses it, percent-decoded when asked; none when the text is no
// URL libcurl accepts or the part is missing or cannot be decoded.
std::optional<std::string> urlPart(const std::string& url, UrlPart part, bool decoded = false);

}  // namespace zelk
