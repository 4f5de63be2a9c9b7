/*
 * Renders bytes as lower-case hex, as an MD5 digest in hex and as padded base64. The Bytes
 * overloads only view their buffer as text and call the string_view ones, so empty input and
 * failure are handled in one place.
 */
#include "zelkpush/platform/encoding.h"

#include <openssl/evp.h>

namespace zelk {

namespace {

const EVP_MD* md5() {
  // Fetched once: an implicit fetch on every digest would cost a provider lookup per call.
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
  // A failed fetch is kept as null, so later calls come straight here without trying again.
  return fetched ? fetched : EVP_md5();
}

// The view borrows the buffer of bytes and must not outlive it.
std::string_view textOf(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string hexText(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    // High nibble first: 0xa7 at i = 0 gives "a7".
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

std::optional<std::string> md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, md5(), nullptr) != 1) {
    return std::nullopt;
  }
  return hexText(digest, length);
}

std::optional<std::string> md5Hex(const Bytes& bytes) {
  return md5Hex(textOf(bytes));
}

std::string base64Encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  // EVP_EncodeBlock writes a terminating NUL after the text.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  // The returned count leaves out the NUL: 5 bytes give 9 characters of room, cut to 8 here.
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

std::string base64Encode(const Bytes& bytes) {
  return base64Encode(textOf(bytes));
}

}  // namespace zelk
