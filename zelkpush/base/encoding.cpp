/*
 * Turns bytes into hex or base64 text and checks UTF-8 one sequence at a time. The encoders work
 * out their output length from the input length first. The whole-text check repeatedly calls the
 * single-sequence decoder, which moves a shared position forward, so both apply the same rules.
 */
#include "zelkpush/base/encoding.h"

#include <cstdint>

namespace zelk {

std::string hexText(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes give 4 * (6 / 3) = 8 characters.
  out.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t at = 0;
  // Three bytes make four characters; a last group of one or two bytes is padded with "=".
  for (; at + 3 <= bytes.size(); at += 3) {
    // Going through unsigned char keeps bytes from 0x80 up from sign-extending into the other
    // bytes' bits.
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
    // The missing low bytes stay zero: the single byte 0x4D yields indices 19 and 16, hence
    // "TQ==".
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

// The caller must keep `at` below text.size(), as the lead byte is read unchecked.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  int more = 0;
  char32_t cp = 0;
  // Smallest code point that needs this length; C0 80 decodes to 0, below 0x80, and is refused.
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    more = 1, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3, cp = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  // Advances a copy, so a failure leaves `at` untouched.
  std::size_t next = at + 1;
  for (int i = 0; i < more; ++i, ++next) {
    if (next >= text.size() || (static_cast<unsigned char>(text[next]) & 0xC0) != 0x80) {
      return std::nullopt;
    }
    // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (static_cast<unsigned char>(text[next]) & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  at = next;
  return cp;
}

bool isWellFormedUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // Each success consumes at least one byte, so the loop ends; empty text passes.
    if (!decodeUtf8(text, at)) return false;
  }
  return true;
}

}  // namespace zelk
