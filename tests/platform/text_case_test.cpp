// Lower-casing of names without the process locale: ASCII on its own path with the same result,
// full Unicode mappings that change a text's length or depend on the letters around them,
// characters outside the 16-bit range, and bytes that are not UTF-8 (each broken sequence
// becomes one U+FFFD). A cache's name built from it: tests/cache/extension_cache_test.cpp.
#include "zelkpush/platform/internal/text_case.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD

std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

struct Case {
  const char* what;
  std::string text;
  std::string lower;
};

TEST(TextCaseTest, Lowercased) {
  const std::vector<Case> cases = {
      // ASCII: A-Z and nothing else, the bytes next to them in the table included.
      {"empty", "", ""},
      {"ASCII", "My.Avatar.CACHE-09_~", "my.avatar.cache-09_~"},
      {"next to A-Z and a-z", "@[`{", "@[`{"},
      {"ASCII with a NUL", std::string("A\0B", 3), std::string("a\0b", 3)},
      {"ASCII around other text", "ABC\xc3\x89Z", "abc\xc3\xa9z"},  // ABCÉZ
      // Letters of other scripts.
      {"Latin", "\xc3\x80\xc3\x89\xc3\x8e\xc3\x95\xc3\x9c",
       "\xc3\xa0\xc3\xa9\xc3\xae\xc3\xb5\xc3\xbc"},  // ÀÉÎÕÜ
      {"Cyrillic", "\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2",
       "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},         // ПРИВЕТ
      {"fullwidth", "\xef\xbc\xa1", "\xef\xbd\x81"},                // Ａ
      {"outside 16 bits", "\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},  // DESERET CAPITAL LONG I
      // Mappings that depend on the letters around them or change the length in bytes.
      {"final sigma", "\xce\x9f\xce\xa3", "\xce\xbf\xcf\x82"},  // ΟΣ -> ος
      {"sigma alone", "\xce\xa3", "\xcf\x83"},                  // Σ -> σ
      {"sigma inside a word", "\xce\xa3\xce\x91\xce\xa3 \xce\x91",
       "\xcf\x83\xce\xb1\xcf\x82 \xce\xb1"},                          // ΣΑΣ Α -> σας α
      {"capital sharp s", "\xe1\xba\x9e", "\xc3\x9f"},                // ẞ -> ß, 3 bytes to 2
      {"dotted I, no Turkish dotless i", "I\xc4\xb0", "ii\xcc\x87"},  // Iİ -> ii̇, 2 bytes to 3
      {"Kelvin sign to ASCII",
       "\xe2\x84\xaa"
       "A",
       "ka"},
      {"ohm sign", "\xe2\x84\xa6", "\xcf\x89"},  // Ω -> ω
      // No case at all.
      {"already lower", "\xc3\x9f\xc3\xa4", "\xc3\x9f\xc3\xa4"},
      {"CJK and emoji", "\xe6\xbc\xa2\xe5\xad\x97\xf0\x9f\x98\x80",
       "\xe6\xbc\xa2\xe5\xad\x97\xf0\x9f\x98\x80"},
      {"NUL inside other text",
       std::string("\xc3\x84"
                   "B\0C",
                   5),
       std::string("\xc3\xa4"
                   "b\0c",
                   5)},
      // Bytes that are not UTF-8: one U+FFFD for each broken sequence.
      {"a byte that is never UTF-8", "A\xff", "a" + kReplacement},
      {"a lone continuation byte",
       "\x80"
       "A",
       kReplacement + "a"},
      {"a sequence cut short at the end", "\xc3\x84\xe2\x82", "\xc3\xa4" + kReplacement},
      {"a sequence cut short inside",
       "\xe2\x82"
       "A",
       kReplacement + "a"},
      {"an overlong NUL", "\xc0\x80", kReplacement + kReplacement},
      {"an encoded surrogate", "\xed\xa0\x80", repeated(kReplacement, 3)},
      {"past U+10FFFF", "\xf4\x90\x80\x80", repeated(kReplacement, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lowercasedWithoutLocale(c.text), c.lower);
  }
}

// Long texts, where the mapping needs more room than the text had.
TEST(TextCaseTest, LongTextsAreMappedWhole) {
  constexpr std::size_t kTimes = 100000;
  EXPECT_EQ(lowercasedWithoutLocale(repeated("\xc4\xb0", kTimes)), repeated("i\xcc\x87", kTimes));
  EXPECT_EQ(lowercasedWithoutLocale(repeated("\xc3\x84", kTimes) + "Z"),
            repeated("\xc3\xa4", kTimes) + "z");
  EXPECT_EQ(lowercasedWithoutLocale(std::string(kTimes, 'Q')), std::string(kTimes, 'q'));
}

}  // namespace
}  // namespace zelk
