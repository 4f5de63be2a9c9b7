#include "zelkpush/platform/digest.h"

#include <openssl/evp.h>

namespace zelk {

namespace {

const EVP_MD* md5() {
  // Fetched once: an implicit fetch on every digest would cost a provider lookup per call.
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return fetched ? fetched : EVP_md5();
}

}  // namespace

std::optional<std::string> md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, md5(), nullptr) != 1) {
    return std::nullopt;
  }
  return hexText(digest, length);
}

std::optional<std::string> md5Hex(const Bytes& bytes) {
  return md5Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace zelk
