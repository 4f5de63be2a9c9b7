// Reading JSON text with a bound on its nesting: a value within the bound is read whole, one
// level past it is refused without being built, and only real structure counts (brackets inside
// strings, escaped quotes included, do not).
#include "zelkpush/base/internal/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// Wraps `inside` in that many arrays, so nested(2) is "[[1]]" and its depth equals `levels` when
// `inside` holds no container. `inside` goes in verbatim, which lets a case put broken JSON at the
// deepest point.
std::string nested(std::size_t levels, const std::string& inside = "1") {
  return std::string(levels, '[') + inside + std::string(levels, ']');
}

TEST(JsonTextTest, NestingIsBoundedByStructureOnly) {
  // The reason expected below spells this limit out as "8 levels", so the two must change
  // together.
  constexpr std::size_t kLimit = 8;
  const std::string brackets(600, '[');
  struct Case {
    const char* what;
    std::string text;
    bool read;
    bool tooDeep;
  };
  // In the escaped-backslash case the text starts ["\\", so the string closes and the outer array
  // adds one level to nested(8), making nine. The stray closing brackets must come out as
  // unreadable, not too deep. With nested(12, "1,,") the ninth bracket comes before the syntax
  // error, so depth decides the code.
  const Case cases[] = {
      {"a number is depth 0", "42", true, false},
      {"at the limit", nested(kLimit), true, false},
      {"one level past the limit", nested(kLimit + 1), false, true},
      {"objects count like arrays",
       std::string(R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":1}}}}}}}})"), true, false},
      {"brackets inside a string", "[\"" + brackets + "\"]", true, false},
      {"an escaped quote keeps the string open", R"(["\"[[[[[[[[[[[[[[[["])", true, false},
      {"an escaped backslash closes it", "[\"\\\\\"," + nested(kLimit) + "]", false, true},
      {"a stray closing bracket", "]]]]", false, false},
      {"a syntax error within the limit", "[1,]", false, false},
      {"a syntax error after nesting too deep", nested(kLimit + 4, "1,,"), false, true},
  };
  for (const Case& c : cases) {
    const Result<Value> parsed = parseJsonText(c.text, kLimit);
    EXPECT_EQ(parsed.hasValue(), c.read) << c.what << ": " << parsed.status().reason();
    EXPECT_EQ(parsed.status().code() == StatusCode::kTooDeep, c.tooDeep) << c.what;
    if (!c.read) {
      EXPECT_FALSE(parsed.status().reason().empty()) << c.what;
      EXPECT_EQ(parsed.status().code(), c.tooDeep ? StatusCode::kTooDeep : StatusCode::kUnreadable)
          << c.what;
    }
    if (c.tooDeep) {
      EXPECT_EQ(parsed.status().reason(), "nested deeper than 8 levels") << c.what;
    }
  }
}

// The limit of 3 is met exactly: the outer object, the array under "a" and the object inside it.
// The bracket in "x[" and the brace after the escaped quote are text and must come back unchanged.
TEST(JsonTextTest, AValueWithinTheLimitIsReadWhole) {
  const Result<Value> parsed = parseJsonText(R"({"a":[1,"x[",{"b":null}],"c":"\"}"})", 3);
  ASSERT_TRUE(parsed) << parsed.status().reason();
  EXPECT_EQ((*parsed)["a"][1], "x[");
  EXPECT_TRUE((*parsed)["a"][2]["b"].is_null());
  EXPECT_EQ((*parsed)["c"], "\"}");
}

}  // namespace
}  // namespace zelk
