// The app's strings table: the three forms its bytes come in, what broken bytes say, and how
// "%@", "%1$@" and "%%" places are filled from a push's arguments.
#include "zelkpush/base/strings_table.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// Copies the characters one for one with no terminator; a char above 0x7F becomes the same byte
// unsigned.
Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A plain "%@" takes the next argument in turn, while a numbered place picks its own, counted from
// 1. In "%0$@|%9$@|%@" with one argument, both numbers are out of range and leave nothing, and
// neither uses up a turn, so the last place still gets "a". The unfinished "%3$" is not a place
// and stays as written.
TEST(StringsTableFormat, FillsPlacesFromTheArguments) {
  struct Case {
    const char* format;
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {"%@ sent you %@", {"Ann", "a photo"}, "Ann sent you a photo"},
      {"%2$@ from %1$@", {"Ann", "A photo"}, "A photo from Ann"},
      {"%1$@ and %1$@ again", {"Ann"}, "Ann and Ann again"},
      {"100%% sure, %@", {"Ann"}, "100% sure, Ann"},
      {"%@ and %@", {"only one"}, "only one and "},  // a missing argument leaves the place empty
      {"no places", {"unused"}, "no places"},
      {"%d %s % %", {"x"}, "%d %s % %"},  // other sequences stay as written
      {"%0$@|%9$@|%@", {"a"}, "||a"},
      {"ends with %", {}, "ends with %"},
      {"%3$", {"a"}, "%3$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(formatLocalizedString(c.format, c.args), c.expected);
  }
}

// When the lookup finds nothing, the key itself goes through the same filling of places, so
// "Welcome back, %@" still receives its argument. A default-built table has no entries, so its
// keys come back this way.
TEST(StringsTableFormat, AMissingKeyIsItsOwnFormat) {
  const StringsTable table(std::map<std::string, std::string>{{"GREETING", "Hello %@"}});
  EXPECT_EQ(table.localized("GREETING", {"Ann"}), "Hello Ann");
  EXPECT_EQ(table.localized("Welcome back, %@", {"Ann"}), "Welcome back, Ann");
  EXPECT_EQ(StringsTable().localized("PLAIN_KEY", {}), "PLAIN_KEY");
}

TEST(StringsTableRead, TextPropertyListAndJsonGiveTheSameTable) {
  // After C++ unescaping, the parser sees backslash sequences for the quotes, newline and tab, and
  // \U00e9 with four hex digits, which must become the two UTF-8 bytes C3 A9. Keys and values may
  // stand without quotes, and a key with no "=" is its own value.
  const std::string text =
      "/* A comment */\n"
      "\"GREETING\" = \"Hello %@\";  // trailing comment\n"
      "\"QUOTED\" = \"say \\\"hi\\\"\\n\\tnow \\U00e9\";\n"
      "bare_key = bare-value;\n"
      "\"SELF\";\n";
  const auto fromText = StringsTable::fromBytes(bytesOf(text));
  ASSERT_TRUE(fromText) << fromText.status().reason();
  EXPECT_EQ(fromText->lookup("GREETING"), "Hello %@");
  EXPECT_EQ(fromText->lookup("QUOTED"), "say \"hi\"\n\tnow \xC3\xA9");
  EXPECT_EQ(fromText->lookup("bare_key"), "bare-value");
  EXPECT_EQ(fromText->lookup("SELF"), "SELF");
  // Four entries, one per statement: neither comment style leaves one behind.
  EXPECT_EQ(fromText->size(), 4u);

  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>GREETING</key><string>Hello %@</string><key>N</key><integer>3</integer>"
      "</dict></plist>";
  const auto fromPlist = StringsTable::fromBytes(bytesOf(plist));
  ASSERT_TRUE(fromPlist) << fromPlist.status().reason();
  EXPECT_EQ(fromPlist->lookup("GREETING"), "Hello %@");
  EXPECT_FALSE(fromPlist->lookup("N"));  // only texts are formats

  // The leading blanks check that JSON is still recognised when the brace is not the first byte.
  // The list under "N" is dropped without failing the read, which leaves one entry.
  const auto fromJson =
      StringsTable::fromBytes(bytesOf("  {\"GREETING\": \"Hello %@\", \"N\": [1]}"));
  ASSERT_TRUE(fromJson) << fromJson.status().reason();
  EXPECT_EQ(fromJson->lookup("GREETING"), "Hello %@");
  EXPECT_EQ(fromJson->size(), 1u);
}

TEST(StringsTableRead, Utf16TextWithAByteOrderMark) {
  // The emoji lies above U+FFFF, so it takes two UTF-16 units; they must be joined into one
  // four-byte UTF-8 character, not converted separately.
  const std::u16string text = u"\"K\" = \"caf\u00e9 \U0001F600\";";
  for (const bool little : {true, false}) {
    // The mark has to match the order of the units pushed below: FF FE for low byte first, FE FF
    // for high byte first. For example, U+00E9 follows as E9 00 or 00 E9.
    Bytes bytes = little ? Bytes{0xFF, 0xFE} : Bytes{0xFE, 0xFF};
    for (char16_t unit : text) {
      const auto low = static_cast<std::uint8_t>(unit & 0xFF);
      const auto high = static_cast<std::uint8_t>(unit >> 8);
      bytes.push_back(little ? low : high);
      bytes.push_back(little ? high : low);
    }
    const auto table = StringsTable::fromBytes(bytes);
    ASSERT_TRUE(table) << table.status().reason();
    EXPECT_EQ(table->lookup("K"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  }
}

TEST(StringsTableRead, BrokenFilesSayWhatIsWrong) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"\"A\" = \"1\";\n\"B\" = \"2\"\n", "expected ';' on line 3"},
      {"\"A\" = ;", "expected a value on line 1"},
      {"\"A\" = \"never closed;", "expected a value on line 1"},
      {"/* never closed", "expected the end of a comment"},
      {"= \"x\";", "expected a key on line 1"},
      {"{\"A\": ", "not a JSON object"},
      {"<?xml version=\"1.0\"?><plist><array/></plist>", "not a property list of one dictionary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Result<StringsTable> table = StringsTable::fromBytes(bytesOf(c.bytes));
    ASSERT_FALSE(table);
    EXPECT_EQ(table.status().code(), StatusCode::kUnreadable);
    const std::string& error = table.status().reason();
    // A substring match, so the reason may carry more words around the expected part.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace zelk
