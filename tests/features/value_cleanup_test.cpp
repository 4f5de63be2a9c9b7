// Values made fit for the JSON writer and for property lists.
#include <gtest/gtest.h>

#include <limits>

#include "zelkpush/base/property_list.h"
#include "zelkpush/features/value_cleanup.h"

namespace zelk {
namespace {

const std::string kBroken = std::string(
    "a\xff"
    "b");
const std::string kRepaired =
    "a\xef\xbf\xbd"
    "b";

TEST(ValueCleanup, JsonCopyConvertsWhatJsonCannotCarry) {
  Value value = {{"data", Value::binary({'h', 'i', '!'})},
                 {"text", kBroken},
                 {kBroken, 1},
                 {"nan", std::numeric_limits<double>::quiet_NaN()},
                 {"nested", {{"list", {Value::binary({}), nullptr, "ok"}}}}};
  const Value cleaned = jsonRepresentableValue(value);
  const Value expected = {{"data", "aGkh"},
                          {"text", kRepaired},
                          {kRepaired, 1},
                          {"nan", nullptr},
                          {"nested", {{"list", {"", nullptr, "ok"}}}}};
  EXPECT_EQ(cleaned, expected);
  EXPECT_NO_THROW((void)cleaned.dump());  // the strict writer accepts it
}

TEST(ValueCleanup, PropertyListCopyDropsNullsAndKeepsData) {
  const Value value = {{"gone", nullptr},
                       {"data", Value::binary({1, 2})},
                       {"list", {nullptr, 1, {{"inner", nullptr}, {"x", kBroken}}}},
                       {"inf", std::numeric_limits<double>::infinity()}};
  const Value expected = {{"data", Value::binary({1, 2})}, {"list", {1, {{"x", kRepaired}}}}};
  EXPECT_EQ(propertyListStorableValue(value), expected);
  EXPECT_EQ(propertyListStorableValue(Value(nullptr)), std::nullopt);
  EXPECT_EQ(propertyListStorableValue(Value("plain")), Value("plain"));
}

// A date the file cannot hold (its seconds since 2001 must fit 32 bits) would make the whole
// copy unwritable, so it is dropped like a null; one inside the range stays a date.
TEST(ValueCleanup, PropertyListCopyDropsDatesTheFileCannotHold) {
  const Value inRange = dateValue(1700000000.0);
  const Value value = {
      {"kept", inRange}, {"far", dateValue(1e15)}, {"list", {dateValue(-1e12), 1}}};
  const auto cleaned = propertyListStorableValue(value);
  ASSERT_TRUE(cleaned.has_value());
  EXPECT_EQ(*cleaned, (Value{{"kept", inRange}, {"list", {1}}}));
  EXPECT_TRUE(xmlPropertyListFromValue(*cleaned).has_value());
  EXPECT_EQ(propertyListStorableValue(dateValue(1e15)), std::nullopt);
}

TEST(ValueCleanup, Utf8Repair) {
  EXPECT_EQ(validUTF8("gr\xc3\xbc\xc3\x9f"), "gr\xc3\xbc\xc3\x9f");  // valid text unchanged
  EXPECT_EQ(validUTF8(kBroken), kRepaired);
}

// Text taken as well formed is returned as it is; it must be exactly the text the JSON writer
// keeps. Every lead byte with every second byte, and third and fourth bytes at the edges of the
// continuation range and outside it, cut short or not, at the end of a text or before more.
TEST(ValueCleanup, Utf8RepairAgreesWithTheJsonWriterOnEverySequenceShape) {
  const auto writerRepair = [](const std::string& text) {
    return Value::parse(Value(text).dump(-1, ' ', false, Value::error_handler_t::replace))
        .get<std::string>();
  };
  const unsigned char tails[] = {0x80, 0xBF, 0x41};
  std::size_t differences = 0;
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int second = 0; second <= 0xFF; ++second) {
      const std::string two{static_cast<char>(lead), static_cast<char>(second)};
      for (const std::string& text : {two, "a" + two + "z"}) {
        if (validUTF8(text) != writerRepair(text)) ++differences;
      }
      if (lead < 0xE0) continue;  // a third byte matters only after a longer lead
      for (const unsigned char third : tails) {
        const std::string three = two + static_cast<char>(third);
        if (validUTF8(three) != writerRepair(three)) ++differences;
        if (lead < 0xF0) continue;
        for (const unsigned char fourth : tails) {
          const std::string four = three + static_cast<char>(fourth) + "z";
          if (validUTF8(four) != writerRepair(four)) ++differences;
        }
      }
    }
  }
  EXPECT_EQ(differences, 0u);
  EXPECT_EQ(validUTF8(std::string("a\0b\x01", 4)), std::string("a\0b\x01", 4));
}

}  // namespace
}  // namespace zelk
