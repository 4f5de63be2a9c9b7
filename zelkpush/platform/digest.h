// The MD5 digest as lower-case hex, through the crypto library: cache and avatar file names, not
// security. Pure functions: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zelkpush/base/encoding.h"
#include "zelkpush/base/value.h"

namespace zelk {

// 32 lower-case hex digits of the MD5 digest; none when the digest is unavailable.
std::optional<std::string> md5Hex(std::string_view bytes);
std::optional<std::string> md5Hex(const Bytes& bytes);

}  // namespace zelk
