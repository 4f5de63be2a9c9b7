// ZELKPushRetrieve against a temporary home: which store answers, the user-id flag comparison,
// and re-reading the settings file per request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/extension_graph.h"
#include "tests/support/temp_home.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {
namespace {

// Default group of the fixture's helpers, so a test names a group only when it needs the second
// one. Both have a container in the temporary home, which settingsFile relies on.
constexpr const char* kGroup = "group.com.zelk.push";
constexpr const char* kOtherGroup = "group.com.zelk.push.inhouse";

// Fixture for tests that fill the two stores directly through graph.platform and then query the
// reader. The order matters: the settings file is picked up by setAppGroupsIdentifier, so tests
// write first, set the identifier, and only then ask. After changing the file, a test sets the
// identifier again, even to the same group.
class PushRetrieveTest : public testing::TempHomeTest {
 protected:
  // Must stay declared before `retrieve`: members are initialised in declaration order, and the
  // reference is bound through this graph.
  testing::ExtensionGraph graph{home()};
  ZELKPushRetrieve& retrieve = *graph.retrieve;

  // The ASSERT needs a function returning void and leaves only this helper: after a failed write
  // the test is marked failed, but its body goes on.
  void setDefault(const std::string& key, const Value& value, const std::string& group = kGroup) {
    ASSERT_TRUE(graph.platform.device->suiteDefaults(group)->setObject(value, key));
  }
  // Dereferences the container path unchecked, so it may be called only for a group that has a
  // container.
  std::string settingsFile(const std::string& group = kGroup) {
    return appendPathComponent(*graph.platform.device->containerPathForGroup(group),
                               kZELKPushSettingsFileName);
  }
  // Replaces the whole file: a key left out of `dict` is gone afterwards, which the flag cases
  // below depend on when one round has no file flag.
  void writeSettings(const Value& dict, const std::string& group = kGroup) {
    ASSERT_TRUE(writePropertyListDictionary(*graph.platform.files, settingsFile(group), dict));
  }
};

TEST_F(PushRetrieveTest, WithoutAnIdentifierEverythingIsAbsent) {
  EXPECT_FALSE(retrieve.appGroupsIdentifier());
  EXPECT_FALSE(retrieve.appGroupDefaults());
  EXPECT_FALSE(retrieve.groupDict());
  EXPECT_FALSE(retrieve.appGroupObjectForKey(ZELKPushExtensionAppIDKey));
  EXPECT_FALSE(retrieve.encryptedUserID());
  EXPECT_FALSE(retrieve.historicalUserIDs());
  // Setting an absent identifier must act like never having set one: no defaults get opened.
  retrieve.setAppGroupsIdentifier(std::nullopt);
  EXPECT_FALSE(retrieve.appGroupDefaults());
}

// Each key covers one situation: the app id is in both stores and "1128" from the defaults beats
// "9999", the device id is only in the file and its number 42 comes back as the text "42", and the
// language is in neither, so it is absent.
TEST_F(PushRetrieveTest, UserDefaultsWinOverTheFileAndFileNumbersReadAsText) {
  setDefault(ZELKPushExtensionAppIDKey, "1128");
  writeSettings({{ZELKPushExtensionAppIDKey, "9999"}, {ZELKPushExtensionDeviceIDKey, 42}});
  retrieve.setAppGroupsIdentifier(kGroup);

  EXPECT_EQ(retrieve.appGroupObjectForKey(ZELKPushExtensionAppIDKey), Value("1128"));
  EXPECT_EQ(retrieve.appGroupObjectForKey(ZELKPushExtensionDeviceIDKey), Value("42"));
  EXPECT_FALSE(retrieve.appGroupObjectForKey(ZELKPushExtensionLanguageKey));
}

TEST_F(PushRetrieveTest, SettingsReadAtOnceAnswerEachKeyAsOneReadDoes) {
  // The common parameters read every setting from one look at the stores: each key must come
  // out as reading it alone gives it, whichever store holds it and whatever state it is in.
  const std::vector<std::string> keys = {ZELKPushExtensionAppIDKey, ZELKPushExtensionDeviceIDKey,
                                         ZELKPushExtensionLanguageKey,
                                         ZELKPushExtensionCarrierRegionKey};
  // Compares the two ways of reading with each other rather than with fixed values, so it holds in
  // any state of the stores. The carrier region is never written, which keeps an absent key in
  // each comparison.
  auto expectSameAnswers = [&](const char* state) {
    SCOPED_TRACE(state);
    const ZELKPushRetrieve::Settings settings = retrieve.appGroupSettings();
    for (const std::string& key : keys) {
      EXPECT_EQ(settings.objectForKey(key), retrieve.appGroupObjectForKey(key)) << key;
    }
  };
  retrieve.setAppGroupsIdentifier(kGroup);
  expectSameAnswers("no stores");
  setDefault(ZELKPushExtensionAppIDKey, "1128");
  // A number in the defaults next to the number 42 in the file: the two stores treat numbers
  // differently, and the single look must follow both rules.
  setDefault(ZELKPushExtensionLanguageKey, 7);
  writeSettings({{ZELKPushExtensionAppIDKey, "9999"}, {ZELKPushExtensionDeviceIDKey, 42}});
  retrieve.setAppGroupsIdentifier(kGroup);
  expectSameAnswers("both stores");
  // Overwrites the defaults' own file underneath the reader. The identifier is not set again, so
  // the reader meets the damage with the group already in place.
  ASSERT_TRUE(graph.platform.files->writeFileAtomically(
      graph.platform.device->suiteDefaults(kGroup)->path(), bytesFromString("not a plist")));
  expectSameAnswers("defaults unreadable");
}

// Unlike a number from the file, which turns into text, 987 from the defaults stays a number.
TEST_F(PushRetrieveTest, DefaultsObjectsKeepTheirKind) {
  setDefault(ZELKPushExtensionDeviceIDKey, 987);
  retrieve.setAppGroupsIdentifier(kGroup);
  EXPECT_EQ(retrieve.appGroupObjectForKey(ZELKPushExtensionDeviceIDKey), Value(987));
}

// The user ids come from the file only when its update time is newer than the defaults' one.
TEST_F(PushRetrieveTest, TheUidFlagChoosesTheStore) {
  struct Case {
    std::optional<Value> defaultsFlag;
    std::optional<Value> fileFlag;
    bool fromFile;
  };
  // The file answers only when its flag is strictly greater, and an absent flag counts as 0. So
  // absent against "1" picks the file (1 > 0), two absent flags tie and leave the defaults, and
  // "-2" against absent picks the file (0 > -2).
  const Case cases[] = {
      {Value("3"), Value(5), true},
      {Value("5"), Value(5), false},
      {Value("7"), Value("5"), false},
      {std::nullopt, Value("1"), true},
      {std::nullopt, std::nullopt, false},
      {Value("-2"), std::nullopt, true},
      {Value(4), Value(5), true},  // a number in the defaults is read as its text
      // Reals: the defaults' text "5.9" parses as 5; the file's 5.9 is cut toward zero.
      {Value(5.9), Value(5), false},
      {Value(4.9), Value(5.9), true},
      {Value("5"), Value(5.9), false},
      // Beyond the signed 64-bit range both sides clamp to its largest value, so they tie.
      {Value(std::uint64_t{18446744073709551615u}), Value(std::uint64_t{18446744073709551615u}),
       false},
      {Value("9223372036854775806"), Value(std::uint64_t{9223372036854775808u}), true},
      {Value(std::uint64_t{9223372036854775808u}), Value(INT64_MAX), false},
      // A real beyond that range reads as its text "1e+300", whose integer parse is 1.
      {Value(1e300), Value(1), false},
      {Value(1e300), Value(2), true},
      {Value(-1e300), Value(0), true},
      {Value(5), Value(1e300), true},  // the file's real clamps to the largest integer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.defaultsFlag.value_or("none")) + " vs " +
                 ::testing::PrintToString(c.fileFlag.value_or("none")));
    auto defaults = graph.platform.device->suiteDefaults(kGroup);
    // All rounds share one home, so the previous round's flag has to go before a case without one.
    // Removal must also report success when the key is absent, as in the first round.
    EXPECT_TRUE(defaults->removeObjectForKey(ZELKPushExtensionLocalUIDFlagKey));
    if (c.defaultsFlag) setDefault(ZELKPushExtensionLocalUIDFlagKey, *c.defaultsFlag);
    // The ids differ between the stores, so each answer shows where it came from.
    setDefault(ZELKPushExtensionEncryptedUserIDKey, "defaults-uid");
    setDefault(ZELKPushExtensionHistoricalUserIDsKey, Value::array({"d1"}));
    Value file = {{ZELKPushExtensionEncryptedUserIDKey, "file-uid"},
                  {ZELKPushExtensionHistoricalUserIDsKey, Value::array({"f1", "f2"})}};
    if (c.fileFlag) file[ZELKPushExtensionLocalUIDFlagKey] = *c.fileFlag;
    writeSettings(file);
    retrieve.setAppGroupsIdentifier(kGroup);

    // Both id getters must follow the same flag decision.
    EXPECT_EQ(retrieve.encryptedUserID(), Value(c.fromFile ? "file-uid" : "defaults-uid"));
    EXPECT_EQ(retrieve.historicalUserIDs(),
              c.fromFile ? Value::array({"f1", "f2"}) : Value::array({"d1"}));
    // appGroupObjectForKey never looks at the flag.
    EXPECT_EQ(retrieve.appGroupObjectForKey(ZELKPushExtensionEncryptedUserIDKey),
              Value("defaults-uid"));
  }
}

// A date stored as the flag is no flag: it reads as absent (0) on either side. As seconds since
// 1970 it used to win over every real flag.
TEST_F(PushRetrieveTest, ADateStoredAsTheUidFlagIsNoFlag) {
  const Value date = dateValue(1704067200);
  setDefault(ZELKPushExtensionEncryptedUserIDKey, "defaults-uid");
  // Each round sets the date against a small real flag, 3 or 5, so reading it as 1704067200 would
  // flip both answers.
  for (const bool dateInFile : {true, false}) {
    SCOPED_TRACE(dateInFile ? "date in the file" : "date in the defaults");
    setDefault(ZELKPushExtensionLocalUIDFlagKey, dateInFile ? Value("3") : date);
    writeSettings({{ZELKPushExtensionEncryptedUserIDKey, "file-uid"},
                   {ZELKPushExtensionLocalUIDFlagKey, dateInFile ? date : Value(5)}});
    retrieve.setAppGroupsIdentifier(kGroup);
    // File date: 0 against 3, the defaults answer. Defaults date: 5 against 0, the file does.
    EXPECT_EQ(retrieve.encryptedUserID(), Value(dateInFile ? "defaults-uid" : "file-uid"));
  }
}

// The missing file counts as 0, and 0 > -1 chooses it. The choice is final: the id in the defaults
// is not used as a fallback, so both getters give nothing.
TEST_F(PushRetrieveTest, ANegativeDefaultsFlagWithoutAFileGivesNothing) {
  setDefault(ZELKPushExtensionLocalUIDFlagKey, "-1");
  setDefault(ZELKPushExtensionEncryptedUserIDKey, "defaults-uid");
  retrieve.setAppGroupsIdentifier(kGroup);
  EXPECT_FALSE(retrieve.encryptedUserID());
  EXPECT_FALSE(retrieve.historicalUserIDs());
}

TEST_F(PushRetrieveTest, AVanishedFileClearsWhatWasRead) {
  writeSettings({{ZELKPushExtensionLanguageKey, "fr"}});
  retrieve.setAppGroupsIdentifier(kGroup);
  EXPECT_EQ(retrieve.appGroupObjectForKey(ZELKPushExtensionLanguageKey), Value("fr"));

  ASSERT_TRUE(graph.platform.files->removeItem(settingsFile()));
  // Same group again: the container exists but the file does not, so the dictionary read earlier
  // must be dropped, not kept.
  retrieve.setAppGroupsIdentifier(kGroup);
  EXPECT_FALSE(retrieve.groupDict());
  EXPECT_FALSE(retrieve.appGroupObjectForKey(ZELKPushExtensionLanguageKey));
}

TEST_F(PushRetrieveTest, AFileThatIsNotADictionaryReadsAsAbsent) {
  ASSERT_TRUE(graph.platform.files->writeFileAtomically(settingsFile(), bytesFromString("junk")));
  retrieve.setAppGroupsIdentifier(kGroup);
  EXPECT_FALSE(retrieve.groupDict());
}

// The defaults stay those of the first group opened, while the file follows the latest group. The
// app id is only in the files and the language only in the defaults, so each answer tests one
// store: "2" from the second file, "first-defaults" from the first suite.
TEST_F(PushRetrieveTest, ASecondGroupRereadsTheFileButKeepsTheFirstDefaults) {
  setDefault(ZELKPushExtensionLanguageKey, "first-defaults");
  setDefault(ZELKPushExtensionLanguageKey, "second-defaults", kOtherGroup);
  writeSettings({{ZELKPushExtensionAppIDKey, "1"}});
  writeSettings({{ZELKPushExtensionAppIDKey, "2"}}, kOtherGroup);

  retrieve.setAppGroupsIdentifier(kGroup);
  retrieve.setAppGroupsIdentifier(kOtherGroup);
  EXPECT_EQ(retrieve.appGroupsIdentifier(), kOtherGroup);
  EXPECT_EQ(retrieve.appGroupObjectForKey(ZELKPushExtensionAppIDKey), Value("2"));
  EXPECT_EQ(retrieve.appGroupObjectForKey(ZELKPushExtensionLanguageKey), Value("first-defaults"));
}

// The counterpart of the vanished file: without a container there is nowhere to read from, so the
// dictionary of the earlier group stays, although the identifier already names the new one.
TEST_F(PushRetrieveTest, AGroupWithoutContainerKeepsTheEarlierFile) {
  writeSettings({{ZELKPushExtensionAppIDKey, "1"}});
  retrieve.setAppGroupsIdentifier(kGroup);
  retrieve.setAppGroupsIdentifier("group.not.entitled");
  EXPECT_EQ(retrieve.appGroupsIdentifier(), "group.not.entitled");
  EXPECT_FALSE(retrieve.containerPath());
  EXPECT_EQ(retrieve.appGroupObjectForKey(ZELKPushExtensionAppIDKey), Value("1"));
}

// With no earlier group there is nothing to keep, so both stores remain absent.
TEST_F(PushRetrieveTest, AnUnentitledFirstGroupOpensNoDefaults) {
  retrieve.setAppGroupsIdentifier("group.not.entitled");
  EXPECT_FALSE(retrieve.appGroupDefaults());
  EXPECT_FALSE(retrieve.groupDict());
  EXPECT_FALSE(retrieve.encryptedUserID());
}

// The extension passes the key on to the same reader the fixture holds, and that alone loads the
// file: the test never sets the reader's identifier itself.
TEST_F(PushRetrieveTest, SetAppGroupKeyPointsTheReaderAtTheGroup) {
  writeSettings({{ZELKPushExtensionAppIDKey, "77"}});
  graph.extension->setAppGroupKey(kGroup);
  EXPECT_EQ(graph.extension->appGroupKey(), kGroup);
  EXPECT_EQ(retrieve.appGroupsIdentifier(), kGroup);
  EXPECT_EQ(retrieve.appGroupObjectForKey(ZELKPushExtensionAppIDKey), Value("77"));
}

}  // namespace
}  // namespace zelk
