// Byte encodings used across the library and the tool, each in one place: lower-case hex,
// standard base64 (RFC 4648, with padding) and UTF-8 decoding. The MD5 digest, which needs the
// crypto library, is in platform/digest.h. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zelkpush/base/value.h"

namespace zelk {

// Two lower-case hex digits per byte.
std::string hexText(const unsigned char* bytes, std::size_t length);
std::string base64Encode(std::string_view bytes);
std::string base64Encode(const Bytes& bytes);

// The code point of the UTF-8 sequence at `at`, which then moves past it; none, with `at` where
// it was, for a broken sequence (overlong, a surrogate, past U+10FFFF, cut short).
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& at);
// Whether the whole text is well-formed UTF-8 in that sense.
bool isWellFormedUtf8(std::string_view text);

}  // namespace zelk
