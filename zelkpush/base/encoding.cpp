/*
 * Both encodings look up bits in a table of digits: hex takes four at a time, base64 six. The
 * Bytes overload views the same memory as characters and shares the one base64 loop.
 */
#include "zelkpush/base/encoding.h"

#include <cstdint>

namespace zelk {

std::string hexText(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    // High half first: 0x3f becomes "3f".
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 4 * (6 / 3) = 8 characters.
  out.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t at = 0;
  // Three bytes make four characters; a last group of one or two bytes is padded with "=".
  for (; at + 3 <= bytes.size(); at += 3) {
    // The unsigned casts keep bytes from 0x80 up from spreading sign bits over their neighbours.
    // "Man" is 0x4d616e, split into 19, 22, 5 and 46, giving "TWFu".
    const std::uint32_t group = (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 8) |
                                std::uint32_t{static_cast<unsigned char>(bytes[at + 2])};
    out += kAlphabet[(group >> 18) & 0x3f];
    out += kAlphabet[(group >> 12) & 0x3f];
    out += kAlphabet[(group >> 6) & 0x3f];
    out += kAlphabet[group & 0x3f];
  }
  const std::size_t left = bytes.size() - at;
  if (left > 0) {
    // Absent bytes count as zero bits: "M" gives "TQ==" and "Ma" gives "TWE=".
    std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[at])} << 16;
    if (left == 2) group |= std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 8;
    out += kAlphabet[(group >> 18) & 0x3f];
    out += kAlphabet[(group >> 12) & 0x3f];
    out += left == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=';
    out += '=';
  }
  return out;
}

std::string base64Encode(const Bytes& bytes) {
  return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace zelk
