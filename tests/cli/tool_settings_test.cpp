// `zelkpush settings`: the host application's side of the shared settings, read back the way the
// extension reads them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/tool_test_support.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/property_list.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::cli {
namespace {

using testing::runCommand;

class ToolSettingsTest : public zelk::testing::TempHomeTest {
 protected:
  std::string device() const { return homePath("device"); }
  std::string defaultsFile(const std::string& group = kZELKStoreAppGroup) const {
    return device() + "/AppGroups/" + group + "/Library/Preferences/" + group + ".plist";
  }
  std::string settingsFile() const {
    return device() + "/AppGroups/" + kZELKStoreAppGroup + "/push_extension.plist";
  }
  Value readPlist(const std::string& path) const {
    Platform platform = makeLinuxPlatform({device(), {}, {}, {}});
    return readPropertyListDictionary(*platform.files, path).value_or(Value());
  }
};

TEST_F(ToolSettingsTest, SetsTypedValuesThatTheExtensionReads) {
  struct Case {
    std::vector<std::string> args;
    std::string key;
    Value stored;
  };
  const Case cases[] = {
      {{"user-id", "acct-ann"}, ZELKPushExtensionEncryptedUserIDKey, "acct-ann"},
      {{"push-host", "http://127.0.0.1:9"}, kZELKPushHostKey, "http://127.0.0.1:9"},
      {{"uid-flag", "5", "--type", "int"}, ZELKPushExtensionLocalUIDFlagKey, 5},
      {{"CustomFlag", "yes", "--type", "bool"}, "CustomFlag", true},
      {{"historical-user-ids", R"(["a","b"])", "--type", "json"},
       ZELKPushExtensionHistoricalUserIDsKey,
       Value::array({"a", "b"})},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"settings", "set", "--home", device(), "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = runCommand(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.json()["key"], c.key);
    EXPECT_EQ(run.json()["value"], c.stored);
    EXPECT_EQ(run.json()["path"], defaultsFile());
  }
  Value stored = readPlist(defaultsFile());
  for (const auto& c : cases) EXPECT_EQ(stored[c.key], c.stored) << c.key;

  // The extension's own reader sees what the host wrote.
  Platform platform = makeLinuxPlatform({device(), {}, {}, {}});
  ZELKPushRetrieve retrieve(platform);
  retrieve.setAppGroupsIdentifier(std::string(kZELKStoreAppGroup));
  EXPECT_EQ(retrieve.appGroupObjectForKey(ZELKPushExtensionEncryptedUserIDKey), Value("acct-ann"));
}

TEST_F(ToolSettingsTest, GetUnsetAndListInBothForms) {
  ASSERT_EQ(runCommand({"settings", "set", "--home", device(), "log", "enable"}).status, 0);

  auto human = runCommand({"settings", "get", "--home", device(), "--human", "log"});
  EXPECT_EQ(human.status, 0);
  EXPECT_EQ(human.out, "enable\n");
  auto json = runCommand({"settings", "get", "--home", device(), "log"});  // not a terminal
  EXPECT_EQ(json.json()["value"], "enable");
  EXPECT_EQ(json.json()["key"], ZELKPushEnableNSELogKey);
  EXPECT_EQ(json.json()["store"], "defaults");

  auto list = runCommand({"settings", "list", "--home", device(), "--json"});
  ASSERT_EQ(list.status, 0);
  ASSERT_EQ(list.json().size(), 2u);
  EXPECT_EQ(list.json()[0]["values"][ZELKPushEnableNSELogKey], "enable");
  EXPECT_EQ(list.json()[1]["store"], "file");
  auto listHuman = runCommand({"settings", "list", "--home", device(), "--human"});
  EXPECT_NE(listHuman.out.find("kZELKPushEnableNSELogKey = \"enable\""), std::string::npos)
      << listHuman.out;

  auto unset = runCommand({"settings", "unset", "--home", device(), "--json", "log"});
  EXPECT_EQ(unset.status, 0);
  EXPECT_EQ(unset.json()["removed"], true);
  auto missing = runCommand({"settings", "get", "--home", device(), "log"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.empty());
  EXPECT_NE(missing.err.find("is not set"), std::string::npos);
}

TEST_F(ToolSettingsTest, FileStoreWritesThePushExtensionPlist) {
  auto set = runCommand(
      {"settings", "set", "--home", device(), "--file", "device-id", "987", "--type", "int"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(readPlist(settingsFile())[ZELKPushExtensionDeviceIDKey], 987);
  EXPECT_FALSE(std::filesystem::exists(defaultsFile()));

  auto get = runCommand({"settings", "get", "--home", device(), "--file", "device-id"});
  EXPECT_EQ(get.json()["value"], 987);
  EXPECT_EQ(get.json()["store"], "file");
  EXPECT_EQ(runCommand({"settings", "unset", "--home", device(), "--file", "device-id"}).status, 0);
  EXPECT_EQ(readPlist(settingsFile()), Value::object());
}

TEST_F(ToolSettingsTest, BadInputExitsWithTwoAndWritesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"settings"},
      {"settings", "set", "--home", device(), "uid-flag", "five", "--type", "int"},
      {"settings", "set", "--home", device(), "flag", "maybe", "--type", "bool"},
      {"settings", "set", "--home", device(), "ids", "[1,", "--type", "json"},
      {"settings", "set", "--home", device(), "ids", "[null]", "--type", "json"},
      {"settings", "set", "--home", device(), "k", "v", "--type", "float"},
      {"settings", "set", "--home", device(), "--group", "group.other", "k", "v"},
      {"settings", "get", "--home", device()},
  };
  for (const auto& args : cases) {
    auto run = runCommand(args);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists(device())) << ::testing::PrintToString(args);
  }
}

TEST_F(ToolSettingsTest, InHouseGroupIsItsOwnStore) {
  ASSERT_EQ(runCommand({"settings", "set", "--home", device(), "--group", kZELKInHouseAppGroup,
                        "user-id", "acct-inhouse"})
                .status,
            0);
  EXPECT_EQ(readPlist(defaultsFile(kZELKInHouseAppGroup))[ZELKPushExtensionEncryptedUserIDKey],
            "acct-inhouse");
  EXPECT_EQ(runCommand({"settings", "get", "--home", device(), "user-id"}).status, 1);
}

}  // namespace
}  // namespace zelk::cli
