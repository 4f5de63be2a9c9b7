// Byte encodings used across the library and the tool, each in one place: lower-case hex and
// standard base64 (RFC 4648, with padding). The MD5 digest, which needs the crypto library, is in
// platform/digest.h. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zelkpush/base/value.h"

namespace zelk {

// Two lower-case hex digits per byte.
std::string hexText(const unsigned char* bytes, std::size_t length);
std::string base64Encode(std::string_view bytes);
std::string base64Encode(const Bytes& bytes);

}  // namespace zelk
