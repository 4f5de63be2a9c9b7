// Texts read as numbers and flags, and a number's description text: leading blanks and signs,
// where a number stops, the edges of the 64-bit range, bytes that only look like digits or
// blanks (other scripts, NUL), and doubles at the ends of their range. The same parses through
// the typed dictionary accessors: typed_access_test.cpp.
#include "zelkpush/base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zelk {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(NumberTextTest, IntegerParse) {
  struct Case {
    std::string text;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"   ", 0},
      {"0", 0},
      {"-0", 0},
      {" \t\n\v\f\r42", 42},
      {"0007", 7},
      {"-0007", -7},
      {"-1.9", -1},
      {"1e3", 1},
      {"0x1F", 0},
      {"5 6", 5},
      // A sign alone, two signs, or a blank after the sign: no digits.
      {"-", 0},
      {"+", 0},
      {"--5", 0},
      {"+-5", 0},
      {"- 5", 0},
      // The edges of the range, one step inside and one past.
      {"9223372036854775806", kMax - 1},
      {"9223372036854775808", kMax},
      {"9223372036854775807abc", kMax},
      {"-9223372036854775807", kMin + 1},
      {"-9223372036854775809", kMin},
      {"92233720368547758070", kMax},  // past the range only with its last digit
      {"18446744073709551615", kMax},  // the unsigned 64-bit maximum
      {"18446744073709551616", kMax},  // past it: would wrap an unchecked unsigned sum
      {"99999999999999999999999999999999999999", kMax},
      // Leading zeros carry no value, so they never count towards the range.
      {"00000000000000000000000000009223372036854775807", kMax},
      {"-00000000000000000000000000009223372036854775808", kMin},
      // Digits and blanks of other scripts are neither.
      {"\xef\xbc\x95", 0},  // FULLWIDTH DIGIT FIVE
      {"\xd9\xa5", 0},      // ARABIC-INDIC DIGIT FIVE
      {"\xc2\xa0"
       "5",
       0},  // NO-BREAK SPACE before the digit
      {"\xe2\x88\x92"
       "5",
       0},  // MINUS SIGN
      // A NUL ends nothing early and starts nothing: it is just not a digit.
      {std::string("\0"
                   "5",
                   2),
       0},
      {std::string("5\0"
                   "5",
                   3),
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(integerParse(c.text), c.expected);
  }
}

TEST(NumberTextTest, DoubleParse) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"1.5", 1.5},
      {"  -2.25x", -2.25},
      {"+3", 3},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1e", 1},
      {"1e+", 1},
      {"2E-1", 0.2},
      {"abc", 0},
      {"", 0},
      {"inf", 0},
      {"nan", 0},
      {"0x10", 0},
      {"-", 0},
      {".", 0},
      {"1,5", 1},
      {" \t\n\v\f\r2.5", 2.5},
      {"-.5", -0.5},
      {"+.5e1", 5},
      {".e1", 0},
      {"1.5e2.5", 150},
      {"1ee2", 1},
      {"1e+2x", 100},
      {"00.5", 0.5},
      {"1 2", 1},
      {"--1", 0},
      {"+-1", 0},
      {"- 1", 0},
      {"infinity", 0},
      {"1e0000000000000000000000000001", 10},
      {"0.1000000000000000000000000000000000000001", 0.1},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"\xef\xbc\x91", 0},  // FULLWIDTH DIGIT ONE
      {"\xe2\x88\x92"
       "1",
       0},  // MINUS SIGN
      {"\xc2\xa0"
       "1",
       0},  // NO-BREAK SPACE
      {"1\xd9\xab"
       "5",
       1},  // ARABIC DECIMAL SEPARATOR
      {std::string("1\0"
                   "5",
                   3),
       1},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_DOUBLE_EQ(doubleParse(text), expected);
  }
  EXPECT_TRUE(std::isinf(doubleParse("1e999")));
  EXPECT_LT(doubleParse("-1e999"), 0);
  EXPECT_TRUE(std::isinf(doubleParse("-1e999")));
  EXPECT_EQ(doubleParse("1e-999"), 0.0);
  EXPECT_TRUE(std::isinf(doubleParse("1" + std::string(400, '0'))));
  EXPECT_TRUE(std::signbit(doubleParse("-0")));
}

TEST(NumberTextTest, BoolParse) {
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"   ", false},
      // Only the first character that is not blank decides for letters.
      {"Y", true},
      {"t", true},
      {"Yellow", true},
      {"tomorrow", true},
      {"\t\n y", true},
      {"N", false},
      {"F", false},
      {"off", false},
      // Numbers: true when a digit 1-9 comes before anything else, after a sign and zeros.
      {"1", true},
      {"9", true},
      {"0000", false},
      {"0009", true},
      {"+1", true},
      {"-0", false},
      {"+", false},
      {"-", false},
      {"+-1", false},
      {"--1", false},
      {"- 1", false},
      {"+y", false},
      {"0x1", false},
      {".5", false},
      // Letters, digits and blanks of other scripts count as none.
      {"\xef\xbd\x99", false},  // FULLWIDTH LATIN SMALL LETTER Y
      {"\xef\xbc\x91", false},  // FULLWIDTH DIGIT ONE
      {"\xc2\xa0y", false},     // NO-BREAK SPACE before the letter
      {std::string("\0y", 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(boolParse(c.text), c.expected);
  }
}

TEST(NumberTextTest, NumberDescription) {
  struct Case {
    Value number;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Value(1.5), "1.5"},
      {Value(2.0), "2"},
      {Value(-0.0), "-0"},
      {Value(1e20), "1e+20"},
      {Value(123456789.0), "123456789"},
      {Value(0.1), "0.1"},
      {Value(1e-7), "1e-07"},
      {Value(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
      {Value(std::numeric_limits<double>::denorm_min()), "5e-324"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {Value(std::numeric_limits<double>::infinity()), "inf"},
      {Value(-std::numeric_limits<double>::infinity()), "-inf"},
      {Value(0), "0"},
      {Value(kMin), "-9223372036854775808"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(true), "1"},
      {Value(false), "0"},
      {Value("x"), ""},
      {Value("1"), ""},
      {Value(), ""},
      {Value::array({1}), ""},
      {Value::object(), ""},
      {dateValue(0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(numberDescription(c.number), c.expected);
  }
}

TEST(NumberTextTest, NumberValuesAreNumbersAndFlags) {
  for (const Value& number : {Value(0), Value(-1), Value(std::numeric_limits<std::uint64_t>::max()),
                              Value(1.5), Value(false)}) {
    EXPECT_TRUE(isNumberValue(number)) << number.dump();
  }
  for (const Value& other :
       {Value("1"), Value(), Value::array({1}), Value::binary({1}), dateValue(0), uidValue(1)}) {
    EXPECT_FALSE(isNumberValue(other)) << other.dump();
  }
}

}  // namespace
}  // namespace zelk
