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

}  // namespace
}  // namespace zelk
