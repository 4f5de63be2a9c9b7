// Byte encodings used across the library and the tool, each in one place: lower-case hex, the
// MD5 digest as hex (cache and avatar file names, not security) and standard base64 (RFC 4648,
// with padding). Pure functions: any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zelkpush/platform/value.h"

namespace zelk {

// Two lower-case hex digits per byte.
std::string hexText(const unsigned char* bytes, std::size_t length);
// 32 lower-case hex digits of the MD5 digest; none when the digest is unavailable.
std::optional<std::string> md5Hex(std::string_view bytes);
std::optional<std::string> md5Hex(const Bytes& bytes);
std::string base64Encode(std::string_view bytes);
std::string base64Encode(const Bytes& bytes);

}  // namespace zelk
