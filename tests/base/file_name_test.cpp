// The check for a file name from outside: names that would leave their folder, hide, or hold a
// byte a path cannot carry are refused; the length bound is in bytes, not characters; any other
// byte, UTF-8 or not, is kept (the name is used, never shown, so it is not checked as text).
#include "zelkpush/base/file_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(FileNameTest, PlainFileNames) {
  struct Case {
    std::string name;
    bool plain;
  };
  const std::string e = "\xc3\xa9";  // é, two bytes
  const std::vector<Case> cases = {
      {"a.jpg", true},
      {"a", true},
      {"", false},
      // A leading dot: the folder itself, its parent, or a hidden file.
      {".", false},
      {"..", false},
      {".hidden", false},
      {"...", false},
      {"a.", true},
      {"a..b", true},
      {"..a", false},
      // Separators anywhere.
      {"/", false},
      {"a/b", false},
      {"a/", false},
      {"/a", false},
      {"a\\b", false},
      {"..\\a", false},
      // Control characters, the first and last of them, and DEL.
      {std::string("a\0b", 3), false},
      {std::string(1, '\0'), false},
      {"a\x01", false},
      {"a\x1f", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\rb", false},
      {"a\x7f", false},
      // Blanks and marks that are fine in a file name.
      {" ", true},
      {" a ", true},
      {"-rf", true},
      {"~", true},
      {"a:b", true},
      {"a*?\"<>|", true},
      // Bytes past ASCII, which a signed char would make negative and so below 0x20.
      {"caf" + e + ".jpg", true},
      {"\x80", true},
      {"\xc2\x85", true},  // NEXT LINE: a control character, but not an ASCII one
      {"\xff\xfe", true},  // not UTF-8
      {"\xe2\x80\xae"
       "gpj.exe",
       true},  // RIGHT-TO-LEFT OVERRIDE
      // At most 255 bytes, however many characters they make.
      {std::string(255, 'x'), true},
      {std::string(256, 'x'), false},
      {repeated(e, 127) + "x", true},  // 255 bytes in 128 characters
      {repeated(e, 128), false},       // 256 bytes in 128 characters
      {std::string(100000, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name.substr(0, 40)) + " (" +
                 std::to_string(c.name.size()) + " bytes)");
    EXPECT_EQ(isPlainFileName(c.name), c.plain);
  }
}

}  // namespace
}  // namespace zelk
