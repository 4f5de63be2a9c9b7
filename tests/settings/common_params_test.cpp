// The common query string and body parameters of push-server requests.
#include <gtest/gtest.h>

#include "tests/support/extension_graph.h"
#include "tests/support/temp_home.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

// Seeds the group's user defaults or its settings file, points the extension at the group, and
// compares the query string with the body parameters built from the same settings. The two are
// checked separately because the query holds percent-encoded text, while the body can hold
// numbers, booleans or no entry for a setting. Tests that store settings do so before useGroup,
// since the settings file is read when the group is set. Device facts enter when the fixture is
// built, so a test for another system needs a derived fixture.
constexpr const char* kGroup = "group.com.zelk.push";

class CommonParamsTest : public testing::TempHomeTest {
 protected:
  // The graph takes the facts at construction, so a derived fixture has to hand them in here. The
  // default facts supply region US, locale en-US, iOS 17.0 and app version 1.0.0 in the
  // expectations below.
  explicit CommonParamsTest(DeviceFacts facts = {}) : graph(home(), std::move(facts)) {}

  void setDefault(const std::string& key, const Value& value) {
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_TRUE(graph.platform.device->suiteDefaults(kGroup)->setObject(value, key));
  }
  void useGroup() { graph.extension->setAppGroupKey(kGroup); }
  // Relies on kGroup having a container, because the optional path is dereferenced directly.
  void writeSettingsFile(const Value& dict) {
    const std::string path = appendPathComponent(
        *graph.platform.device->containerPathForGroup(kGroup), kZELKPushSettingsFileName);
    ASSERT_TRUE(writePropertyListDictionary(*graph.platform.files, path, dict));
  }
  // Returns the value still percent-encoded, and "<missing>" when the name is absent, so an absent
  // parameter differs from an empty one. The first match counts: "language=" also occurs inside
  // "app_language=", which works because the query puts language before app_language, and region
  // before app_region.
  std::string queryValue(const std::string& name) {
    const std::string query = extension.commonQueryString();
    const auto start = query.find(name + "=");
    if (start == std::string::npos) return "<missing>";
    const auto valueStart = start + name.size() + 1;
    // For the last parameter find returns npos; the count is then still larger than the rest of
    // the string, and substr stops at its end.
    return query.substr(valueStart, query.find('&', valueStart) - valueStart);
  }

  // Must stay above the extension reference, since members are initialized in declaration order
  // and the reference is bound through the graph.
  testing::ExtensionGraph graph;
  ZELKPushExtension& extension = *graph.extension;
};

// Without a group even the device facts are left out, although they need no stored setting.
TEST_F(CommonParamsTest, EmptyBeforeAnyAppGroup) {
  EXPECT_EQ(extension.commonQueryString(), "");
  EXPECT_EQ(extension.commonParams(), Value::object());
}

// An id that was never stored is empty text in the query but the number 0 in the body.
TEST_F(CommonParamsTest, EmptySettingsGiveEmptyValuesAndZeroIds) {
  useGroup();
  EXPECT_EQ(extension.commonQueryString(),
            "?language=&region=US&device_id=&aid=&push_sdk_version=2.13.7&app_version=1.0.0"
            "&os=iOS&os_version=17.0&app_language=&app_region=&carrier_region=&locale=en-US");
  // Comparing the whole object also rules out extra keys. device_brand is in the body only.
  const Value expected = {{"language", ""},
                          {"region", "US"},
                          {"device_id", 0},
                          {"aid", 0},
                          {"push_sdk_version", "2.13.7"},
                          {"app_version", "1.0.0"},
                          {"os", "iOS"},
                          {"os_version", "17.0"},
                          {"app_language", ""},
                          {"app_region", ""},
                          {"carrier_region", ""},
                          {"locale", "en-US"},
                          {"device_brand", "Apple"}};
  EXPECT_EQ(extension.commonParams(), expected);
}

// Ids stored as text are copied into the query and parsed for the body: "987" becomes the number
// 987.
TEST_F(CommonParamsTest, SettingsFillTheirPlaces) {
  setDefault(ZELKPushExtensionLanguageKey, "de");
  setDefault(ZELKPushExtensionDeviceIDKey, "987");
  setDefault(ZELKPushExtensionAppIDKey, "1128");
  setDefault(ZELKPushExtensionAppLanguageKey, "de-DE");
  setDefault(ZELKPushExtensionAppRegionKey, "DE");
  setDefault(ZELKPushExtensionCarrierRegionKey, "AT");
  useGroup();
  EXPECT_EQ(extension.commonQueryString(),
            "?language=de&region=US&device_id=987&aid=1128&push_sdk_version=2.13.7"
            "&app_version=1.0.0&os=iOS&os_version=17.0&app_language=de-DE&app_region=DE"
            "&carrier_region=AT&locale=en-US");
  const Value params = extension.commonParams();
  EXPECT_EQ(params["device_id"], Value(987));
  EXPECT_EQ(params["aid"], Value(1128));
  EXPECT_EQ(params["language"], "de");
  EXPECT_EQ(params["carrier_region"], "AT");
}

// A date is no text and no number: the language it is stored as is left empty, never sent as
// "1704067200", and a date as the device id gives no id.
TEST_F(CommonParamsTest, DatesInTheSettingsAreNeitherTextNorNumbers) {
  setDefault(ZELKPushExtensionLanguageKey, dateValue(1704067200));
  setDefault(ZELKPushExtensionDeviceIDKey, dateValue(1704067200));
  useGroup();
  const std::string query = extension.commonQueryString();
  EXPECT_NE(query.find("?language=&"), std::string::npos) << query;
  // Searches the whole query, so it covers the device id as well as the language.
  EXPECT_EQ(query.find("1704067200"), std::string::npos) << query;
  const Value params = extension.commonParams();
  EXPECT_EQ(params["language"], "");
  // The key stays with 0, as for an id that was never stored.
  EXPECT_EQ(params["device_id"], Value(0));
}

// The device id needs more than 32 bits, so narrowing it anywhere on the way would change the
// digits.
TEST_F(CommonParamsTest, IdsStoredAsNumbers) {
  setDefault(ZELKPushExtensionDeviceIDKey, 6789012345678);
  setDefault(ZELKPushExtensionAppIDKey, 1128);
  useGroup();
  EXPECT_NE(extension.commonQueryString().find("&device_id=6789012345678&aid=1128&"),
            std::string::npos);
  EXPECT_EQ(extension.commonParams()["device_id"], Value(6789012345678));
  EXPECT_EQ(extension.commonParams()["aid"], Value(1128));
}

// A numeric id of any kind goes through its text form: the query carries that text and the body
// its integer parse, so the two agree and values beyond the signed 64-bit range clamp.
TEST_F(CommonParamsTest, NumericIdsOfEveryKindFollowTheirTextInBothStores) {
  struct Case {
    Value stored;
    std::string text;
    std::int64_t number;
  };
  // The integer parse stops at the first character that is no digit: 12.9 has the text "12.9" and
  // gives 12, and 1e300 has the text "1e+300" and gives 1. The plus sign appears as %2B in the
  // query.
  const Case cases[] = {
      {Value(1128), "1128", 1128},
      {Value(-7), "-7", -7},
      {Value(std::uint64_t{18446744073709551615u}), "18446744073709551615", INT64_MAX},
      {Value(std::uint64_t{9223372036854775808u}), "9223372036854775808", INT64_MAX},
      {Value(5.0), "5", 5},
      {Value(12.9), "12.9", 12},
      {Value(-12.9), "-12.9", -12},
      {Value(1e300), "1e%2B300", 1},
      {Value(-1e300), "-1e%2B300", -1},
      {Value(true), "1", 1},
  };
  for (const bool inFile : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE((inFile ? "file: " : "defaults: ") + c.stored.dump());
      if (inFile) {
        writeSettingsFile(
            Value{{ZELKPushExtensionDeviceIDKey, c.stored}, {ZELKPushExtensionAppIDKey, c.stored}});
      } else {
        setDefault(ZELKPushExtensionDeviceIDKey, c.stored);
        setDefault(ZELKPushExtensionAppIDKey, c.stored);
      }
      // Setting the group again makes the reader load the file just written; otherwise it would
      // still hold the one from the previous case.
      useGroup();
      EXPECT_EQ(queryValue("device_id"), c.text);
      EXPECT_EQ(queryValue("aid"), c.text);
      const Value params = extension.commonParams();
      EXPECT_EQ(params["device_id"], Value(c.number));
      EXPECT_EQ(params["aid"], Value(c.number));
    }
    // The user defaults win over the file; clear them before the file's turn.
    ASSERT_TRUE(graph.platform.device->suiteDefaults(kGroup)->removeObjectForKey(
        ZELKPushExtensionDeviceIDKey));
    // This also runs after the file's turn, when the defaults hold neither key, so removing an
    // absent key has to succeed.
    ASSERT_TRUE(graph.platform.device->suiteDefaults(kGroup)->removeObjectForKey(
        ZELKPushExtensionAppIDKey));
  }
}

// The body carries a setting in the kind the host stored: a number in the user defaults stays a
// number; the settings file's values are read as text.
TEST_F(CommonParamsTest, ParametersKeepTheKindOfTheStoredSetting) {
  setDefault(ZELKPushExtensionLanguageKey, 5);
  setDefault(ZELKPushExtensionAppLanguageKey, 2.5);
  setDefault(ZELKPushExtensionAppRegionKey, true);
  // The carrier region is stored in the file only, so the lookup falls through to it and the
  // number 7 comes back as "7".
  writeSettingsFile(Value{{ZELKPushExtensionCarrierRegionKey, 7}});
  useGroup();
  const Value params = extension.commonParams();
  EXPECT_EQ(params["language"], Value(5));
  EXPECT_EQ(params["app_language"], Value(2.5));
  EXPECT_EQ(params["app_region"], Value(true));
  EXPECT_EQ(params["carrier_region"], Value("7"));
  EXPECT_EQ(queryValue("language"), "5");
  EXPECT_EQ(queryValue("app_language"), "2.5");
  EXPECT_EQ(queryValue("app_region"), "1");
  EXPECT_EQ(queryValue("carrier_region"), "7");
}

// Stored empty text is not the same as nothing stored: it yields no number, so the body drops
// device_id, while the unset aid stays 0. The query looks alike in both cases.
TEST_F(CommonParamsTest, AnEmptyIdIsLeftOutOfTheParameters) {
  setDefault(ZELKPushExtensionDeviceIDKey, "");
  useGroup();
  EXPECT_NE(extension.commonQueryString().find("&device_id=&"), std::string::npos);
  const Value params = extension.commonParams();
  EXPECT_FALSE(params.contains("device_id"));
  EXPECT_EQ(params["aid"], Value(0));
}

// Values are percent-encoded so a setting cannot end a value or add parameters.
TEST_F(CommonParamsTest, QueryValuesArePercentEncoded) {
  setDefault(ZELKPushExtensionLanguageKey, "en US&admin=1");
  setDefault(ZELKPushExtensionCarrierRegionKey, "a/b?c#d=é");
  useGroup();
  const std::string query = extension.commonQueryString();
  EXPECT_NE(query.find("?language=en%20US%26admin%3D1&region="), std::string::npos) << query;
  // The é is two bytes in UTF-8, and each is encoded on its own, giving %C3%A9.
  EXPECT_NE(query.find("&carrier_region=a%2Fb%3Fc%23d%3D%C3%A9&locale="), std::string::npos)
      << query;
  EXPECT_EQ(query.find("admin=1"), std::string::npos);
  // The body parameters carry the text as stored.
  EXPECT_EQ(extension.commonParams()["language"], "en US&admin=1");
}

class OtherSystemCommonParamsTest : public CommonParamsTest {
 protected:
  // Static because it runs before the base class is constructed, when no member function of the
  // object may be called yet.
  static DeviceFacts facts() {
    DeviceFacts facts;
    facts.systemName = "iPadOS";
    facts.systemVersion = "16.4";
    // The facts left empty from here on show that a missing fact gives an empty value and keeps
    // its key.
    facts.regionCode = std::nullopt;
    facts.shortVersion = std::nullopt;
    facts.preferredLanguages = {};
    return facts;
  }
  OtherSystemCommonParamsTest() : CommonParamsTest(facts()) {}
};

// Only the name is fixed in the query; os_version follows the device and reads 16.4 there as well.
TEST_F(OtherSystemCommonParamsTest, QueryOsIsAlwaysIosWhileParametersCarryTheSystemName) {
  useGroup();
  EXPECT_EQ(extension.commonQueryString(),
            "?language=&region=&device_id=&aid=&push_sdk_version=2.13.7&app_version="
            "&os=iOS&os_version=16.4&app_language=&app_region=&carrier_region=&locale=");
  const Value params = extension.commonParams();
  EXPECT_EQ(params["os"], "iPadOS");
  EXPECT_EQ(params["os_version"], "16.4");
  EXPECT_EQ(params["region"], "");
  EXPECT_EQ(params["locale"], "");
}

// No group is set here, so the host URL does not depend on one.
TEST_F(CommonParamsTest, HostUrlStringIsReturnedUnchanged) {
  EXPECT_FALSE(extension.hostURLString());
  extension.setHostURLString("http://127.0.0.1:1/x");
  EXPECT_EQ(extension.hostURLString(), "http://127.0.0.1:1/x");
}

}  // namespace
}  // namespace zelk
