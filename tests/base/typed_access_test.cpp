// Typed dictionary access: every accessor against every kind of stored value, texts read as
// numbers and flags through the accessors, and the guarded setter (the text parses on their own:
// number_text_test.cpp).
#include "zelkpush/base/typed_access.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>

namespace zelk {
namespace {

// The integer accessors answer with these two bounds when a number or a text lies outside the
// range, so the tables below use them as expected results.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Puts the value under the single key "k"; the inner braces are one key and value pair, which
// makes the result a dictionary and not a list.
Value dictWith(const Value& value) {
  return Value{{"k", value}};
}

// A stored null and a missing key must be indistinguishable to the caller. Without an explicit
// fallback, integerOr answers 0 and boolOr answers false.
TEST(TypedAccessTest, NullOrMissingGivesFallbackForEveryAccessor) {
  const Value dict = {{"null", nullptr}, {"present", "x"}};
  for (const char* key : {"null", "missing"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(stringAt(dict, key), std::nullopt);
    EXPECT_EQ(stringOr(dict, key, "d"), "d");
    EXPECT_EQ(integerOr(dict, key), 0);
    EXPECT_EQ(integerOr(dict, key, 7), 7);
    EXPECT_TRUE(boolOr(dict, key, true));
    EXPECT_FALSE(boolOr(dict, key));
    EXPECT_EQ(numberOr(dict, key, Value(9)), Value(9));
    EXPECT_EQ(dictionaryAt(dict, key), std::nullopt);
    EXPECT_EQ(arrayAt(dict, key), std::nullopt);
  }
}

// Keys arrive as views (often of a longer text): the lookup and the setter take the view's own
// length, not the text up to a terminator.
TEST(TypedAccessTest, KeyViewIsTakenByItsLength) {
  // The view covers the first three characters of "rid64" with no terminator after them. Code that
  // read on to the terminator would look up "rid64" and answer "long", and the setter would store
  // under the wrong key.
  const Value dict = {{"rid", "short"}, {"rid64", "long"}};
  const std::string_view rid = std::string_view("rid64").substr(0, 3);
  EXPECT_EQ(stringAt(dict, rid), "short");
  Value stored = Value::object();
  setIfPresent(stored, rid, Value(1));
  EXPECT_EQ(stored, Value({{"rid", 1}}));
}

TEST(TypedAccessTest, NonDictionaryReceiverGivesDefaults) {
  // A text, an array, a null and a number as receiver: the lookup must check the kind first and
  // fall back instead of failing.
  for (const Value& notDict : {Value("text"), Value::array({1}), Value(), Value(3)}) {
    EXPECT_EQ(stringOr(notDict, "k", "d"), "d");
    EXPECT_EQ(integerOr(notDict, "k", 5), 5);
  }
}

struct StringCase {
  Value stored;
  std::string expected;
};

TEST(TypedAccessTest, StringValueForEachKind) {
  // Flags become "1" and "0", a whole float loses its fraction (2.0 gives "2"), and the largest
  // unsigned value must not turn negative on the way. An empty text is a value and not an absence,
  // so it stays "" and does not become the default. Containers and binary data have no text form
  // and give the fallback.
  const std::vector<StringCase> cases = {
      {Value("abc"), "abc"},
      {Value(""), ""},
      {Value(123), "123"},
      {Value(-5), "-5"},
      {Value(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Value(1.5), "1.5"},
      {Value(2.0), "2"},
      {Value(0.1), "0.1"},
      {Value(-0.25), "-0.25"},
      {Value(true), "1"},
      {Value(false), "0"},
      {Value::object({{"a", 1}}), "default"},
      {Value::array({1}), "default"},
      {Value::binary({1, 2}), "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    EXPECT_EQ(stringOr(dictWith(c.stored), "k", "default"), c.expected);
  }
  EXPECT_EQ(stringAt(Value{{"rid64", 123}}, "rid64"), "123");
}

struct IntegerCase {
  Value stored;
  std::int64_t expected;
};

TEST(TypedAccessTest, IntegerValueForEachKind) {
  // Floats are cut towards zero (3.9 gives 3, -3.9 gives -3) and values out of range stop at the
  // nearest bound. A text is read up to the first character that does not fit, so "12abc" gives 12
  // and "3.99" gives 3. A text with no leading number gives 0 and not the fallback; 77 appears
  // just for containers.
  const std::vector<IntegerCase> cases = {
      {Value(42), 42},
      {Value(-42), -42},
      {Value(3.9), 3},
      {Value(-3.9), -3},
      {Value(1e300), kMax},
      {Value(-1e300), kMin},
      {Value(std::uint64_t{18446744073709551615u}), kMax},
      {Value(true), 1},
      {Value(false), 0},
      {Value("12abc"), 12},
      {Value("abc"), 0},
      {Value("  -17"), -17},
      {Value("+8"), 8},
      {Value("3.99"), 3},
      {Value("99999999999999999999"), kMax},
      {Value("-99999999999999999999"), kMin},
      {Value("9223372036854775807"), kMax},
      {Value("-9223372036854775808"), kMin},
      {Value(""), 0},
      {Value::object(), 77},
      {Value::array(), 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    EXPECT_EQ(integerOr(dictWith(c.stored), "k", 77), c.expected);
  }
}

struct BoolCase {
  Value stored;
  bool expected;
};

TEST(TypedAccessTest, BoolValueForEachKind) {
  // The text cases fit one reading: pass over blanks, a sign and zeros, then let the next
  // character decide. "-0001" reaches 1 and is true, "00" reaches the end and is false. "0.5"
  // stops at the point and is false, although the number 0.5 is true.
  const std::vector<BoolCase> cases = {
      {Value(true), true},    {Value(false), false}, {Value(0), false},       {Value(2), true},
      {Value(-1), true},      {Value(0.0), false},   {Value(0.5), true},      {Value("yes"), true},
      {Value("Yes"), true},   {Value("no"), false},  {Value("0"), false},     {Value("2"), true},
      {Value("true"), true},  {Value("T"), true},    {Value("false"), false}, {Value(" y"), true},
      {Value("-0001"), true}, {Value("+0"), false},  {Value("00"), false},    {Value("0.5"), false},
      {Value(""), false},     {Value("1abc"), true}, {Value("nope"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    EXPECT_EQ(boolOr(dictWith(c.stored), "k"), c.expected);
    // The fallback is the opposite of the expected flag, so an accessor that wrongly fell back
    // could not pass by luck, as it could above where false is also the default.
    EXPECT_EQ(boolOr(dictWith(c.stored), "k", !c.expected), c.expected);
  }
  EXPECT_TRUE(boolOr(dictWith(Value::object()), "k", true));
  EXPECT_FALSE(boolOr(dictWith(Value::array()), "k", false));
}

// An empty expected value means that the accessor answers none although a fallback was given, as
// for the texts "NULL" and "nil".
struct NumberCase {
  Value stored;
  std::optional<Value> expected;
};

TEST(TypedAccessTest, NumberValueForEachKind) {
  // A text, which no successful number reading yields, so a fallback in the result cannot be
  // mistaken for a parsed value.
  const Value fallback = "fallback";
  // The words for flags match in either case but only as the whole text: " yes" with its blank is
  // read as a number and gives 0. A point in the text selects a float, even in "abc.def", which
  // gives 0.0, while "abc" gives the integer 0. "1" stays an integer and does not become a flag.
  const std::vector<NumberCase> cases = {
      {Value("YES"), Value(true)},
      {Value("true"), Value(true)},
      {Value("No"), Value(false)},
      {Value("FALSE"), Value(false)},
      {Value("NULL"), std::nullopt},
      {Value("nil"), std::nullopt},
      {Value("1.5"), Value(1.5)},
      {Value("."), Value(0.0)},
      {Value("abc.def"), Value(0.0)},
      {Value("42"), Value(std::int64_t{42})},
      {Value("abc"), Value(std::int64_t{0})},
      {Value(" yes"), Value(std::int64_t{0})},
      {Value("1"), Value(std::int64_t{1})},
      {Value("99999999999999999999"), Value(kMax)},
      {Value(7), Value(7)},
      {Value(2.5), Value(2.5)},
      {Value(true), Value(true)},
      {Value::array({1}), fallback},
      {Value::object(), fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    const auto result = numberOr(dictWith(c.stored), "k", fallback);
    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (result) {
      EXPECT_EQ(*result, *c.expected);
      // The kind is checked apart from the value, so an integer 0 where 0.0 is due fails even if
      // the two compare equal.
      EXPECT_EQ(result->type(), c.expected->type());
    }
  }
}

TEST(TypedAccessTest, NumberParseKeepsIntegersAndFloatsApart) {
  // The fallback is a null, which would fail the kind checks below, so these pass only on a parsed
  // number.
  const auto integer = numberOr(dictWith("42"), "k", Value());
  ASSERT_TRUE(integer);
  EXPECT_TRUE(integer->is_number_integer());
  const auto real = numberOr(dictWith("42.0"), "k", Value());
  ASSERT_TRUE(real);
  EXPECT_TRUE(real->is_number_float());
}

TEST(TypedAccessTest, DictionaryAndArrayOnlyForTheirKind) {
  // The nested pair under "d" builds a dictionary, while {1, 2} under "a" has no text in the key
  // position and builds an array.
  const Value dict = {{"d", {{"a", 1}}}, {"a", {1, 2}}, {"s", "x"}, {"n", 1}};
  EXPECT_EQ(dictionaryAt(dict, "d"), Value({{"a", 1}}));
  EXPECT_EQ(dictionaryAt(dict, "a"), std::nullopt);
  EXPECT_EQ(dictionaryAt(dict, "s").value_or(Value{{"z", 0}}), Value({{"z", 0}}));
  EXPECT_EQ(arrayAt(dict, "a"), Value({1, 2}));
  EXPECT_EQ(arrayAt(dict, "d"), std::nullopt);
  EXPECT_EQ(arrayAt(dict, "n").value_or(Value::array()), Value::array());
  // A dictionary is not written out as text; the string accessor falls back.
  EXPECT_EQ(stringOr(dict, "d", "default"), "default");
}

// A date (from a property list) is a kind of its own: no accessor reads it as text, a number or
// a flag. It used to arrive as its seconds since 1970, so "language" became "1704067200".
TEST(TypedAccessTest, ADateIsAnotherKindForEveryAccessor) {
  const Value dict = dictWith(dateValue(1704067200));
  EXPECT_EQ(stringOr(dict, "k", "d"), "d");
  EXPECT_EQ(stringAt(dict, "k"), std::nullopt);
  EXPECT_EQ(integerOr(dict, "k", 7), 7);
  // Asked with a true fallback and with the false default, the answer follows the fallback both
  // times, so the date itself decides nothing.
  EXPECT_TRUE(boolOr(dict, "k", true));
  EXPECT_FALSE(boolOr(dict, "k"));
  EXPECT_EQ(numberOr(dict, "k", Value(9)), Value(9));
  EXPECT_EQ(dictionaryAt(dict, "k"), std::nullopt);
  EXPECT_EQ(arrayAt(dict, "k"), std::nullopt);
  // Still a date, with its time, for whoever asks for one; never confused with data.
  EXPECT_EQ(dateSeconds(dict["k"]), 1704067200.0);
  // Eight bytes of plain data, as many as a double takes, must not pass for a date.
  EXPECT_FALSE(isDateValue(Value::binary({0, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(dateText(1704067200), "2024-01-01T00:00:00Z");
  // A fraction is written without trailing zeros, and a whole second, as above, has no fraction at
  // all.
  EXPECT_EQ(dateText(1704067200.25), "2024-01-01T00:00:00.25Z");
}

TEST(TypedAccessTest, GuardedSetterIgnoresAbsentObject) {
  Value dict = {{"k", "old"}};
  // An absent value neither erases the entry nor replaces it with null.
  setIfPresent(dict, "k", std::nullopt);
  EXPECT_EQ(dict, Value({{"k", "old"}}));
  setIfPresent(dict, "k", Value("new"));
  EXPECT_EQ(dict["k"], "new");
  setIfPresent(dict, "other", Value(3));
  EXPECT_EQ(dict["other"], 3);

  Value notDict = "text";
  // A receiver of another kind stays as it is and is not turned into a dictionary.
  setIfPresent(notDict, "k", Value(1));
  EXPECT_EQ(notDict, "text");
}

}  // namespace
}  // namespace zelk
