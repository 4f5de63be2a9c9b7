// Hex and base64 text of bytes: empty input, NUL and high bytes (which a signed char would turn
// negative), every character of the base64 alphabet, and the padding after each group length.
#include "zelkpush/base/encoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zelk {
namespace {

std::string_view textOf(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(EncodingTest, HexText) {
  struct Case {
    Bytes bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{0x00}, "00"},
      {{0xff}, "ff"},
      {{0x0f, 0xf0}, "0ff0"},
      {{0xde, 0xad, 0xbe, 0xef}, "deadbeef"},
      {{0x00, 0x00, 0x01}, "000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(hexText(c.bytes.data(), c.bytes.size()), c.expected);
  }
  EXPECT_EQ(hexText(nullptr, 0), "");

  // Every byte value, against the C library's own formatting.
  Bytes all(256);
  std::string expected;
  for (int value = 0; value < 256; ++value) {
    all[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(value);
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(value));
    expected += pair;
  }
  EXPECT_EQ(hexText(all.data(), all.size()), expected);
}

TEST(EncodingTest, Base64) {
  struct Case {
    Bytes bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The examples of RFC 4648: each length of the last group.
      {bytesFromString(""), ""},
      {bytesFromString("f"), "Zg=="},
      {bytesFromString("fo"), "Zm8="},
      {bytesFromString("foo"), "Zm9v"},
      {bytesFromString("foob"), "Zm9vYg=="},
      {bytesFromString("fooba"), "Zm9vYmE="},
      {bytesFromString("foobar"), "Zm9vYmFy"},
      // NUL bytes are bytes like any other.
      {{0x00}, "AA=="},
      {{0x00, 0x00}, "AAA="},
      {{0x00, 0x00, 0x00}, "AAAA"},
      // High bytes, in a full group and in each padded one.
      {{0xff, 0xff, 0xff}, "////"},
      {{0xfb, 0xff}, "+/8="},
      {{0xfe, 0xfe}, "/v4="},
      {{0x80}, "gA=="},
      {{0xff}, "/w=="},
      // The 6-bit values 0 to 63 in order: every character of the alphabet in its place.
      {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30, 0xd3, 0x8f,
        0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96, 0x9b, 0x71, 0xd7, 0x9f,
        0x82, 0x18, 0xa3, 0x92, 0x59, 0xa7, 0xa2, 0x9a, 0xab, 0xb2, 0xdb, 0xaf,
        0xc3, 0x1c, 0xb3, 0xd3, 0x5d, 0xb7, 0xe3, 0x9e, 0xbb, 0xf3, 0xdf, 0xbf},
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(base64Encode(c.bytes), c.expected);
    EXPECT_EQ(base64Encode(textOf(c.bytes)), c.expected);
  }
}

TEST(EncodingTest, Base64LengthAndPaddingForEveryGroupLength) {
  for (std::size_t length = 0; length <= 10; ++length) {
    SCOPED_TRACE(length);
    const std::string text = base64Encode(std::string(length, '\xa5'));
    ASSERT_EQ(text.size(), 4 * ((length + 2) / 3));
    const std::size_t padding = (3 - length % 3) % 3;
    EXPECT_EQ(text.find('='), padding == 0 ? std::string::npos : text.size() - padding);
  }
}

}  // namespace
}  // namespace zelk
