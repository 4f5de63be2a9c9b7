// This project's property-list reader and writer on bytes: every kind through both forms, what
// XML cannot hold, dates, texts holding a NUL, and nesting past the depth limit (reading and
// writing stores through a file system: tests/platform/property_list_store_test.cpp).
#include "zelkpush/base/property_list.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/deep_values.h"
#include "tests/support/property_list_dates.h"

namespace zelk {
namespace {

using testing::kNewYear2024;
using testing::kYear1;
using testing::kYear1900;
using testing::kYear4001;

TEST(PropertyListTest, SignedAndUnsignedExtremesSurviveARoundTrip) {
  const Value dict = {{"min", std::numeric_limits<std::int64_t>::min()},
                      {"max", std::numeric_limits<std::int64_t>::max()},
                      {"umax", std::numeric_limits<std::uint64_t>::max()},
                      {"minus1", -1}};
  const auto bytes = xmlPropertyListFromValue(dict);
  ASSERT_TRUE(bytes);
  const auto back = propertyListFromBytes(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["min"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ((*back)["max"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE((*back)["umax"].is_number_unsigned());
  EXPECT_EQ((*back)["umax"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ((*back)["minus1"].get<std::int64_t>(), -1);
}

// A date is read as a date (not its seconds as a number) and written back as one, in a list or
// a dictionary; a binary list's date keeps its fraction of a second.
TEST(PropertyListTest, DatesStayDatesThroughAWrite) {
  // A binary list {"k": date}: the date is a double of seconds since 2001-01-01.
  std::string date("\x33", 1);
  const double since2001 = 725760000.5;  // 2024-01-01T00:00:00.5Z
  zelk::testing::detail::appendBigEndian(date, std::bit_cast<std::uint64_t>(since2001), 8);
  const std::string binary = zelk::testing::detail::binaryPlist(
      {std::string("\xD1\0\0\0\x01\0\0\0\x02", 9), std::string("\x51k", 2), date});
  const auto read = propertyListFromBytes(bytesFromString(binary));
  ASSERT_TRUE(read) << "the binary list was not read";
  EXPECT_EQ(dateSeconds((*read)["k"]), 1704067200.5);

  const Value dict = {{"when", dateValue(1704067200)},
                      {"list", Value::array({dateValue(0), 1.0})},
                      {"data", Value::binary({1, 2})}};
  const auto xml = xmlPropertyListFromValue(dict);
  ASSERT_TRUE(xml);
  const std::string text = stringFromBytes(*xml);
  EXPECT_NE(text.find("<date>2024-01-01T00:00:00Z</date>"), std::string::npos) << text;
  EXPECT_NE(text.find("<date>1970-01-01T00:00:00Z</date>"), std::string::npos) << text;
  const auto back = propertyListFromBytes(*xml);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, dict);
  EXPECT_TRUE((*back)["list"][1].is_number_float());
}

// Nesting past the depth limit: libplist itself recursed once per level on binary lists (100,000
// levels: SIGSEGV) and copied out every reference of a shared container (2^40 values from 200
// bytes: no end), and so did the conversion. All read as no property list, saying why, and a
// value too deep is never turned into bytes.
TEST(PropertyListTest, NestingPastTheDepthLimitReadsAsNoPropertyList) {
  using namespace zelk::testing;
  const std::size_t limit = Limits{}.maxValueDepth;
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t depth;  // of the value read; 0: unreadable
    std::string problem = "it nests deeper than 512 levels";
  };
  // Each file's root is a dictionary holding the nested arrays.
  const std::vector<Case> cases = {
      {"XML at the limit", deepXmlPlist(limit - 1), limit},
      {"XML one level past it", deepXmlPlist(limit), 0},
      {"XML nested 50,000 levels", deepXmlPlist(50000), 0},
      {"binary at the limit", deepBinaryPlist(limit - 1), limit},
      {"binary one level past it", deepBinaryPlist(limit), 0},
      {"binary nested 100,000 levels", deepBinaryPlist(100000), 0},
      {"binary standing for 2^40 values", repeatedReferenceBinaryPlist(40), 0, "it refers to"},
      {"binary sharing a container a few times", repeatedReferenceBinaryPlist(4), 5},
      // libplist reads on past a reference to no object, so the scan must refuse the file.
      {"binary with a stray reference above 2^40 values", repeatedReferenceBinaryPlist(40, true), 0,
       "it is not a property list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Value> read = readPropertyList(bytesFromString(c.bytes));
    ASSERT_EQ(read.hasValue(), c.depth > 0) << read.status().reason();
    if (read) {
      EXPECT_EQ(valueDepth(*read, 100000), c.depth);
    } else {
      EXPECT_EQ(read.status().reason().rfind(c.problem, 0), 0u) << read.status().reason();
      const bool deep = c.problem.starts_with("it nests deeper");
      EXPECT_EQ(read.status().code(), deep ? StatusCode::kTooDeep : StatusCode::kUnreadable);
    }
  }

  Value atLimit = Value::object();
  atLimit["k"] = deepValue(limit - 1);
  EXPECT_TRUE(xmlPropertyListFromValue(atLimit));
  for (const std::size_t levels : {limit, std::size_t{100000}}) {
    Value tooDeep = Value::object();
    tooDeep["k"] = deepValue(levels, levels % 2 == 0);
    EXPECT_FALSE(xmlPropertyListFromValue(tooDeep)) << levels;
  }
}

// Texts in a binary list hold any character, NUL included, in keys as in values (a reader that
// takes texts as C strings cuts them short or stops on such a key); they are read whole and
// written back whole.
TEST(PropertyListTest, BinaryTextsHoldingANulAreReadWhole) {
  using zelk::testing::detail::binaryPlist;
  const std::string dict("\xD1\0\0\0\x01\0\0\0\x02", 9);  // {object 1: object 2}
  struct Case {
    std::string name;
    std::string key;
    std::string value;
    Value expected;
  };
  const Case cases[] = {
      {"ASCII key with a NUL", std::string("\x52k\0", 3), "\x51v", {{std::string("k\0", 2), "v"}}},
      {"UTF-16 key with a NUL",
       std::string("\x62\0k\0\0", 5),
       "\x51v",
       {{std::string("k\0", 2), "v"}}},
      {"UTF-16 key without one", std::string("\x61\0k", 3), "\x51v", {{"k", "v"}}},
      {"ASCII value with a NUL",
       "\x51k",
       std::string("\x52v\0", 3),
       {{"k", std::string("v\0", 2)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Value> read =
        readPropertyList(bytesFromString(binaryPlist({dict, c.key, c.value})));
    ASSERT_TRUE(read) << read.status().reason();
    EXPECT_EQ(*read, c.expected);
    const auto again = propertyListBytes(*read, PropertyListFormat::Binary);
    ASSERT_TRUE(again.bytes);
    EXPECT_EQ(propertyListFromBytes(*again.bytes), c.expected);
  }
}

// This project's own writer: each kind read back as it was written in the binary form; in XML,
// a date keeps whole seconds, and what XML cannot hold is refused with the reason, or, for a
// store that must be XML, written as U+FFFD.
TEST(PropertyListTest, TheOwnWriterKeepsEveryKindOrSaysWhyNot) {
  const std::string controls("\x01\x02\x0B\x0C\x1F", 5);
  struct Case {
    const char* name;
    Value value;
    // XML: none when the value reads back as written; else what it reads back as, or (for an
    // empty value with a problem) refused.
    std::optional<Value> xmlReadsAs;
    std::string xmlProblem;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"distant future", dateValue(kYear4001), std::nullopt, ""},
      {"before 1901", dateValue(kYear1900), std::nullopt, ""},
      {"year 1", dateValue(kYear1), std::nullopt, ""},
      {"a date's fraction", dateValue(kNewYear2024 + 0.25), dateValue(kNewYear2024), ""},
      {"a date before the year 1", dateValue(kYear1 - 1), Value(), "XML cannot hold a date"},
      {"year 10000", dateValue(253402300800.0), Value(), "XML cannot hold a date"},
      {"NUL in a text", Value(std::string("ab\0cd", 5)), Value(),
       "XML cannot hold the character U+0000"},
      {"NUL in a key", Value{{std::string("k\0", 2), 1}}, Value(),
       "XML cannot hold the character U+0000"},
      {"control characters", Value(controls), Value(), "XML cannot hold the character U+0001"},
      {"U+FFFF", Value("a\xEF\xBF\xBF"), Value(), "XML cannot hold the character U+FFFF"},
      {"carriage returns", Value("a\r\nb\rc"), std::nullopt, ""},
      {"markup", Value("<a> & ]]> &amp;"), std::nullopt, ""},
      {"UID", uidValue(7), std::nullopt, ""},
      {"UID above 32 bits", uidValue(std::uint64_t{1} << 40), std::nullopt, ""},
      {"unsigned 64-bit", Value(std::numeric_limits<std::uint64_t>::max()), std::nullopt, ""},
      {"signed minimum", Value(std::numeric_limits<std::int64_t>::min()), std::nullopt, ""},
      {"infinity", Value(-std::numeric_limits<double>::infinity()), std::nullopt, ""},
      {"smallest real", Value(std::numeric_limits<double>::denorm_min()), std::nullopt, ""},
      {"long text", Value(std::string(70000, 'x') + "\xC3\xA9"), std::nullopt, ""},
      {"long list", Value(std::vector<int>(70000, 3)), std::nullopt, ""},
      {"empty containers", Value{{"a", Value::array()}, {"d", Value::object()}}, std::nullopt, ""},
      {"data", Value::binary(Bytes(300, 0xAB)), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value dict{{"k", c.value}};
    const auto binary = propertyListBytes(dict, PropertyListFormat::Binary);
    ASSERT_TRUE(binary.bytes) << binary.problem;
    EXPECT_EQ(propertyListFromBytes(*binary.bytes), dict);

    const auto xml = propertyListBytes(dict, PropertyListFormat::Xml);
    if (!c.xmlProblem.empty()) {
      EXPECT_FALSE(xml.bytes);
      EXPECT_EQ(xml.problem.rfind(c.xmlProblem, 0), 0u) << xml.problem;
      const auto replaced = propertyListBytes(dict, PropertyListFormat::Xml, kDefaultMaxValueDepth,
                                              XmlUnholdable::Replace);
      if (!isDateValue(c.value)) {
        ASSERT_TRUE(replaced.bytes);
        EXPECT_TRUE(replaced.altered);
        EXPECT_NE(stringFromBytes(*replaced.bytes).find("\xEF\xBF\xBD"), std::string::npos);
      }
      continue;
    }
    ASSERT_TRUE(xml.bytes) << xml.problem;
    const Value expected{{"k", c.xmlReadsAs.value_or(c.value)}};
    EXPECT_EQ(propertyListFromBytes(*xml.bytes), expected);
  }
  // NaN is never equal to itself: read back as NaN in both forms.
  for (const auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
    const auto bytes = propertyListBytes(Value{{"k", nan}}, format).bytes;
    ASSERT_TRUE(bytes);
    const auto back = propertyListFromBytes(*bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::isnan((*back)["k"].get<double>()));
  }
}

TEST(PropertyListTest, ReusedEntryTextsGiveTheBytesOfAWholeWrite) {
  // One store rewritten again and again through the same kept texts: each write's bytes (and its
  // altered flag and refusals) must be those of writing the dictionary afresh, whatever changed.
  const Value entry = {{"event", "show"}, {"n", 1}, {"nested", {{"list", {1, 2.5, "x"}}}}};
  auto with = [&](const char* key, Value value) {
    Value changed = entry;
    changed[key] = std::move(value);
    return changed;
  };
  const std::vector<std::pair<const char*, Value>> writes = {
      {"first write", {{"a", entry}, {"b", entry}}},
      {"one entry added", {{"a", entry}, {"b", entry}, {"c", entry}}},
      {"unchanged", {{"a", entry}, {"b", entry}, {"c", entry}}},
      {"an integer becomes a real of the same value", {{"a", with("n", 1.0)}, {"b", entry}}},
      {"a real becomes an integer again", {{"a", entry}, {"b", entry}}},
      {"zero and minus zero", {{"a", with("n", 0.0)}, {"b", entry}}},
      {"minus zero", {{"a", with("n", -0.0)}, {"b", entry}}},
      {"a change deep inside", {{"a", with("nested", {{"list", {1, 2.5, "y"}}})}, {"b", entry}}},
      {"a text becomes a date", {{"a", with("event", dateValue(kNewYear2024))}, {"b", entry}}},
      {"a date with a fraction (altered)", {{"a", with("event", dateValue(kNewYear2024 + 0.5))}}},
      {"the altered entry kept",
       {{"a", with("event", dateValue(kNewYear2024 + 0.5))}, {"b", entry}}},
      {"a character XML cannot hold", {{"a", entry}, {"b", with("event", "a\x0b")}}},
      {"an entry renamed", {{"z", entry}}},
      {"a null refused", {{"a", entry}, {"b", with("event", nullptr)}}},
      {"after the refusal", {{"a", entry}, {"b", entry}}},
      {"empty", Value::object()},
      {"again after empty", {{"a", entry}}},
  };
  for (const XmlUnholdable unholdable : {XmlUnholdable::Refuse, XmlUnholdable::Replace}) {
    XmlEntryTexts texts;
    for (const auto& [name, dict] : writes) {
      SCOPED_TRACE(std::string(name) +
                   (unholdable == XmlUnholdable::Refuse ? ", refusing" : ", replacing"));
      const PropertyListWrite whole =
          propertyListBytes(dict, PropertyListFormat::Xml, kDefaultMaxValueDepth, unholdable);
      const PropertyListWrite reused = propertyListBytes(dict, PropertyListFormat::Xml,
                                                         kDefaultMaxValueDepth, unholdable, texts);
      EXPECT_EQ(reused.bytes, whole.bytes);
      EXPECT_EQ(reused.problem, whole.problem);
      if (whole.bytes) {
        EXPECT_EQ(reused.altered, whole.altered);
      }
    }
  }
}

TEST(PropertyListTest, ReusedEntryTextsStillRefuseAnEntryTooDeep) {
  XmlEntryTexts texts;
  const Value shallow = {{"a", 1}};
  ASSERT_TRUE(
      propertyListBytes(shallow, PropertyListFormat::Xml, 3, XmlUnholdable::Refuse, texts).bytes);
  // The dictionary is one level, the entry [[[1]]] three more: four against a limit of three.
  const Value deep = {{"a", 1}, {"b", Value::array({Value::array({Value::array({1})})})}};
  const PropertyListWrite refused =
      propertyListBytes(deep, PropertyListFormat::Xml, 3, XmlUnholdable::Refuse, texts);
  EXPECT_FALSE(refused.bytes);
  EXPECT_EQ(refused.problem,
            propertyListBytes(deep, PropertyListFormat::Xml, 3, XmlUnholdable::Refuse).problem);
}

}  // namespace
}  // namespace zelk
