// The size of JSON text as sent: whitespace between tokens does not count, everything else counts
// as written (strings with their escapes and inner whitespace, numbers as spelt, UTF-8 as bytes),
// whatever pieces the text arrives in; text that is not JSON is still measured.
#include "zelkpush/base/json_size.h"

#include <gtest/gtest.h>

#include <string>

#include "zelkpush/base/internal/json_text.h"

namespace zelk {
namespace {

struct SizeCase {
  const char* what;
  std::string text;
  std::uint64_t size;
  bool json;  // whether the parser reads it
};

const SizeCase kCases[] = {
    {"empty text", "", 0, false},
    {"compact object", R"({"a":1})", 7, true},
    {"whitespace between tokens", " {\n\t\"a\" :\r\n 1 } \n", 7, true},
    {"whitespace inside a string counts", R"({"a b":" x  y "})", 16, true},
    {"a raw tab inside a string counts", "[\"\t\"]", 5, false},
    {"a number as written, not as printed", "[1e9]", 5, true},
    {"700 numbers written 1e9",
     "[" +
         [] {
           std::string numbers;
           for (int i = 0; i < 700; ++i) numbers += (i ? ",1e9" : "1e9");
           return numbers;
         }() +
         "]",
     2 + 700 * 3 + 699, true},
    {"a number's spelling is kept", "[1.000000,-0,1E+09]", 19, true},
    {"a unicode escape counts six bytes", R"(["\u00e9"])", 10, true},
    {"UTF-8 counts its bytes", "[\"\xc3\xa9\"]", 6, true},
    {"an escaped quote keeps the string open", R"(["a\" b"])", 9, true},
    {"an escaped backslash closes it", R"(["a\\", 1])", 9, true},
    {"backslashes before a quote", R"(["\\\"  \\"])", 12, true},
    {"whitespace after an escaped quote", R"(["\"  "])", 8, true},
    {"a string left open counts to the end", "{\"a\": \"x  \n y", 12, false},
    {"invalid JSON is measured", "{a b c}", 5, false},
    {"a trailing comma", "[1 , ]", 4, false},
    {"other control bytes count", "[\v1\f]", 5, false},
    {"a byte-order mark counts", "\xef\xbb\xbf{}", 5, true},
};

TEST(JsonSizeTest, CountsEveryByteButWhitespaceBetweenTokens) {
  for (const SizeCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(jsonTextSize(c.text), c.size);
    JsonSizeCounter counter;
    counter.feed(c.text);
    EXPECT_EQ(counter.size() + counter.whitespace(), c.text.size());
    EXPECT_EQ(parseJsonValue(c.text, 512).has_value(), c.json);
  }
}

// A piece may end anywhere: inside a string, right after a backslash, between tokens.
TEST(JsonSizeTest, PiecesMayEndAnywhere) {
  for (const SizeCase& c : kCases) {
    SCOPED_TRACE(c.what);
    for (std::size_t split = 0; split <= c.text.size(); ++split) {
      JsonSizeCounter counter;
      counter.feed(std::string_view(c.text).substr(0, split));
      counter.feed(std::string_view(c.text).substr(split));
      EXPECT_EQ(counter.size(), c.size) << "split at " << split;
    }
    JsonSizeCounter byteByByte;
    for (char byte : c.text) byteByByte.feed(std::string_view(&byte, 1));
    EXPECT_EQ(byteByByte.size(), c.size);
  }
}

}  // namespace
}  // namespace zelk
