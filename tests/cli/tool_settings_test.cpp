// `zelkpush settings`: the host application's side of the shared settings, read back the way the
// extension reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/cli/tool_test_support.h"
#include "tests/support/deep_values.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::cli {
namespace {

using testing::runCommand;

// The commands and the direct checks meet in files under device(): a test changes a store through
// runCommand and then reads its plist, or prepares the file and watches what the commands make of
// it.
class ToolSettingsTest : public zelk::testing::TempHomeTest {
 protected:
  std::string device() const { return homePath("device"); }
  // The group's name appears twice, as the folder under AppGroups and as the plist's own name, so
  // each group has a separate defaults file.
  std::string defaultsFile(const std::string& group = kZELKStoreAppGroup) const {
    return device() + "/AppGroups/" + group + "/Library/Preferences/" + group + ".plist";
  }
  std::string settingsFile() const {
    return device() + "/AppGroups/" + kZELKStoreAppGroup + "/push_extension.plist";
  }
  // Reads through the library's own property list reader, not through the tool. When the reader
  // yields no dictionary the result is a null Value, which differs from the empty object of an
  // empty store.
  Value readPlist(const std::string& path) const {
    Platform platform = makeLinuxPlatform({device(), {}, {}, {}});
    return readPropertyListDictionary(*platform.files, path).value_or(Value());
  }
};

TEST_F(ToolSettingsTest, SetsTypedValuesThatTheExtensionReads) {
  // One setting: the arguments that follow the common options, the full key it must be stored
  // under, and the value with its expected type.
  struct Case {
    std::vector<std::string> args;
    std::string key;
    Value stored;
  };
  // Short names such as user-id are turned into the extension's keys, while CustomFlag, which has
  // no short name, is stored as typed. The type option decides the stored kind: "5" becomes the
  // number 5 and "yes" becomes true.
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
  // The file is read after the last set, so this also shows that a later set keeps the keys
  // written before it.
  Value stored = readPlist(defaultsFile());
  for (const auto& c : cases) EXPECT_EQ(stored[c.key], c.stored) << c.key;

  // The extension's own reader sees what the host wrote.
  Platform platform = makeLinuxPlatform({device(), {}, {}, {}});
  // The reader is given the app group first, since that decides whose defaults it looks in.
  ZELKPushRetrieve retrieve(platform);
  retrieve.setAppGroupsIdentifier(std::string(kZELKStoreAppGroup));
  EXPECT_EQ(retrieve.appGroupObjectForKey(ZELKPushExtensionEncryptedUserIDKey), Value("acct-ann"));
}

TEST_F(ToolSettingsTest, GetUnsetAndListInBothForms) {
  ASSERT_EQ(runCommand({"settings", "set", "--home", device(), "log", "enable"}).status, 0);

  auto human = runCommand({"settings", "get", "--home", device(), "--human", "log"});
  EXPECT_EQ(human.status, 0);
  EXPECT_EQ(human.out, "enable\n");
  // Like `git config --get`: the value alone, also where no terminal reads it ($(...), a pipe).
  auto plain = runCommand({"settings", "get", "--home", device(), "log"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "enable\n");
  auto json = runCommand({"settings", "get", "--home", device(), "--json", "log"});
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
  // Removing what is not there fails like reading it.
  auto again = runCommand({"settings", "unset", "--home", device(), "log"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("is not set"), std::string::npos) << again.err;
}

TEST_F(ToolSettingsTest, AnUnknownKeyIsStoredWithAWarningNamingTheClosestKnownOne) {
  // Two letters are swapped in push-host. The value is still stored and the status is 0, because
  // hosts may keep keys of their own; only the warning points to the likely slip.
  auto set = runCommand({"settings", "set", "--home", device(), "--json", "push-hots", "x"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_NE(set.err.find("warning"), std::string::npos) << set.err;
  EXPECT_NE(set.err.find("did you mean 'push-host'"), std::string::npos) << set.err;
  auto known = runCommand({"settings", "set", "--home", device(), "--json", "user-id", "acct"});
  EXPECT_EQ(known.status, 0);
  EXPECT_TRUE(known.err.empty()) << known.err;
}

TEST_F(ToolSettingsTest, APushHostMustBeAnHttpUrl) {
  // The values fail in different ways: no URL at all, a scheme other than http or https, an
  // address without a scheme, and an empty text.
  for (const std::string bad : {"not a url", "ftp://host", "127.0.0.1:8642", ""}) {
    auto set = runCommand({"settings", "set", "--home", device(), "push-host", bad});
    EXPECT_EQ(set.status, 2) << bad;
    EXPECT_NE(set.err.find("http or https URL"), std::string::npos) << set.err;
  }
  // Checked before the valid set below, which creates this file.
  EXPECT_FALSE(std::filesystem::exists(defaultsFile()));
  // The address refused above is accepted once it has its scheme, so it was the form and not the
  // host that was turned down.
  EXPECT_EQ(
      runCommand({"settings", "set", "--home", device(), "push-host", "http://127.0.0.1:8642"})
          .status,
      0);
}

TEST_F(ToolSettingsTest, FileStoreWritesThePushExtensionPlist) {
  auto set = runCommand(
      {"settings", "set", "--home", device(), "--file", "device-id", "987", "--type", "int"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(readPlist(settingsFile())[ZELKPushExtensionDeviceIDKey], 987);
  EXPECT_FALSE(std::filesystem::exists(defaultsFile()));

  auto get = runCommand({"settings", "get", "--home", device(), "--file", "--json", "device-id"});
  EXPECT_EQ(get.json()["value"], 987);
  EXPECT_EQ(get.json()["store"], "file");
  EXPECT_EQ(runCommand({"settings", "unset", "--home", device(), "--file", "device-id"}).status, 0);
  EXPECT_EQ(readPlist(settingsFile()), Value::object());
}

TEST_F(ToolSettingsTest, BadInputExitsWithTwoAndWritesNothing) {
  // Usage errors of several kinds: no subcommand, values that do not fit their type, an unknown
  // type, an unknown group and a get without a key. The JSON text [null] parses, but a property
  // list has no null to store it as.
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
    // Even the home folder must be absent, so the arguments are checked before anything is
    // created.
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
  // The same key read without --group looks in the default group, where it was never set.
  EXPECT_EQ(runCommand({"settings", "get", "--home", device(), "user-id"}).status, 1);
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders itself, so a test can place a store before the tool has ever run on
// the device.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A store the tool cannot read belongs to the host all the same: set and unset used to write over
// it (exit 0, the host's settings gone), list showed it empty and get said "not set". Now every
// command fails with one line naming the file and what is wrong, and the file stays byte for byte.
TEST_F(ToolSettingsTest, AStoreThatCannotBeReadIsReportedAndNeverWrittenOver) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>"
      "kPushSDKAppGroupLanguageKey</key><string>de</string></dict></plist>\n";
  std::string randomBytes;
  // A fixed formula keeps the bytes the same on every run: they begin 13, 180, 91. As 167 is odd,
  // each stretch of 256 bytes holds every byte value once, NUL and line breaks included.
  for (int i = 0; i < 2048; ++i) randomBytes.push_back(static_cast<char>((i * 167 + 13) % 256));
  struct Case {
    std::string name;
    std::string bytes;
    std::string problem;
  };
  // The first two are not property lists at all. The third is a valid one with the wrong root, and
  // the fourth nests 50000 deep where 512 levels are allowed, so the reader must stop with an
  // error and not exhaust the stack.
  const Case cases[] = {
      {"truncated XML", xml.substr(0, xml.size() / 2), "it is not a property list"},
      {"random bytes", randomBytes, "it is not a property list"},
      {"a list at the root",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>",
       "its root is an array, not a dictionary"},
      {"nested past the depth limit", zelk::testing::deepXmlPlist(50000),
       "it nests deeper than 512 levels"},
  };
  for (const bool file : {false, true}) {
    const std::string path = file ? settingsFile() : defaultsFile();
    for (const Case& c : cases) {
      SCOPED_TRACE((file ? "settings file, " : "user defaults, ") + c.name);
      writeBytes(path, c.bytes);
      const std::vector<std::vector<std::string>> commands = {
          {"settings", "set", "--home", device(), "language", "fr"},
          {"settings", "unset", "--home", device(), "language"},
          {"settings", "get", "--home", device(), "language"},
          {"settings", "list", "--home", device(), "--human"},
      };
      // The arguments are copied for each round because --file may be added to them.
      for (std::vector<std::string> args : commands) {
        if (file) args.push_back("--file");
        const auto run = runCommand(args);
        SCOPED_TRACE(args[1]);
        // Status 1 is a failure of the command on the store; 2 is kept for wrong usage, as in
        // BadInputExitsWithTwoAndWritesNothing.
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(path + " is unreadable: " + c.problem), std::string::npos)
            << run.err;
        // Compared inside EXPECT_TRUE so that a failure prints this short message and not the
        // store's bytes, which may be binary or very long.
        EXPECT_TRUE(readBytes(path) == c.bytes) << "the store was written";
      }
      std::filesystem::remove(path);
    }
  }
}

// A change that cannot be written says why in one line, and the store stays as it was: here the
// user defaults' lock cannot be taken, as its place is taken by a folder.
// Both stores: the app group's user defaults and the shared settings file ("--file").
TEST_F(ToolSettingsTest, AChangeThatCannotBeWrittenSaysWhy) {
  struct Store {
    std::string path;
    std::vector<std::string> where;  // the store's option, if any
  };
  for (const Store& store : {Store{defaultsFile(), {}}, Store{settingsFile(), {"--file"}}}) {
    SCOPED_TRACE(store.path);
    const auto command = [&](std::vector<std::string> args) {
      // The option goes in after the first four arguments, which are settings, the subcommand,
      // --home and the folder. For the file store, "settings set --home D language de" becomes
      // "settings set --home D --file language de". Every list passed in must therefore begin with
      // those four.
      args.insert(args.begin() + 4, store.where.begin(), store.where.end());
      return runCommand(args);
    };
    // A successful change first creates the store, so there are contents to lose when the later
    // ones fail.
    ASSERT_EQ(command({"settings", "set", "--home", device(), "language", "de"}).status, 0);
    const std::string before = readBytes(store.path);
    // A lock file left by that change has to go before a folder can take its name. If there is
    // none, remove just returns false.
    std::filesystem::remove(store.path + ".lock");
    std::filesystem::create_directories(store.path + ".lock/in-the-way");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"settings", "set", "--home", device(), "language", "fr"},
          {"settings", "unset", "--home", device(), "language"}}) {
      SCOPED_TRACE(args[1]);
      const auto run = command(args);
      EXPECT_EQ(run.status, 1) << run.out << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_NE(run.err.find("cannot write " + store.path + ": cannot open the lock file " +
                             store.path + ".lock: Is a directory"),
                std::string::npos)
          << run.err;
      // The bytes are compared, not the parsed values, so even a rewrite with equal contents would
      // fail.
      EXPECT_EQ(readBytes(store.path), before);
    }
  }
}

// Every kind a property list holds survives a command that does not change it: a date stayed a
// date (it used to come back as a real), and so do data, reals with no fraction, integers above
// the signed 64-bit range and nested containers, in both stores.
TEST_F(ToolSettingsTest, ValuesOfEveryKindSurviveAChangeToAnotherKey) {
  const std::string stored =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>when</key><date>2024-01-01T00:00:00Z</date>"
      "<key>blob</key><data>AAEC/w==</data>"
      "<key>whole real</key><real>2</real>"
      "<key>real</key><real>0.25</real>"
      "<key>huge</key><integer>18446744073709551615</integer>"
      "<key>lowest</key><integer>-9223372036854775808</integer>"
      "<key>nested</key><dict><key>list</key><array><date>1970-01-01T00:00:00Z</date>"
      "<real>1</real><integer>18446744073709551615</integer><data>AA==</data><true/>"
      "<dict/></array></dict>"
      "<key>kPushSDKAppGroupLanguageKey</key><string>de</string>"
      "</dict></plist>\n";
  // Kinds as well as values: nlohmann compares 2.0 and 2 (or an unsigned and a signed) as equal.
  std::function<void(const Value&, const Value&)> expectSame = [&](const Value& a, const Value& b) {
    ASSERT_EQ(a.type(), b.type()) << a.dump() << " vs " << b.dump();
    EXPECT_EQ(a, b);
    if (a.is_object()) {
      for (const auto& [key, item] : a.items()) expectSame(item, b.at(key));
    } else if (a.is_array()) {
      for (std::size_t i = 0; i < a.size(); ++i) expectSame(a[i], b[i]);
    }
  };
  for (const bool file : {false, true}) {
    SCOPED_TRACE(file ? "settings file" : "user defaults");
    const std::string path = file ? settingsFile() : defaultsFile();
    writeBytes(path, stored);
    const Value before = readPlist(path);
    ASSERT_TRUE(isDateValue(before["when"]));
    ASSERT_TRUE(before["huge"].is_number_unsigned());

    std::vector<std::string> set = {"settings", "set", "--home", device(), "user-id", "acct"};
    std::vector<std::string> unset = {"settings", "unset", "--home", device(), "language"};
    if (file) {
      set.push_back("--file");
      unset.push_back("--file");
    }
    ASSERT_EQ(runCommand(set).status, 0);
    ASSERT_EQ(runCommand(unset).status, 0);
    Value after = readPlist(path);
    EXPECT_EQ(after[ZELKPushExtensionEncryptedUserIDKey], "acct");
    after.erase(ZELKPushExtensionEncryptedUserIDKey);
    Value expected = before;
    expected.erase(ZELKPushExtensionLanguageKey);
    expectSame(expected, after);
    // The user defaults are written binary, as the platform keeps them; the settings file keeps
    // the form it had.
    if (file) {
      EXPECT_NE(readBytes(path).find("<date>2024-01-01T00:00:00Z</date>"), std::string::npos);
    } else {
      EXPECT_EQ(readBytes(path).rfind("bplist00", 0), 0u);
    }

    // The tool shows a date as a date.
    std::vector<std::string> get = {"settings", "get", "--home", device(), "when"};
    if (file) get.push_back("--file");
    EXPECT_EQ(runCommand(get).out, "2024-01-01T00:00:00Z\n");
    get.push_back("--json");
    EXPECT_EQ(runCommand(get).json()["value"], (Value{{"date", "2024-01-01T00:00:00Z"}}));
  }
}

// A text holding a NUL is a value the binary user defaults keep whole and show as it is; the
// settings file is XML, which cannot hold the character: the write is refused, saying so, and the
// file is left as it was.
TEST_F(ToolSettingsTest, ATextHoldingANulIsKeptByTheDefaultsAndRefusedByTheXmlFile) {
  const std::string value = "\"acct-ann\\u0000x\"";
  auto set =
      runCommand({"settings", "set", "--home", device(), "user-id", value, "--type", "json"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(readPlist(defaultsFile())[ZELKPushExtensionEncryptedUserIDKey],
            std::string("acct-ann\0x", 10));
  auto get = runCommand({"settings", "get", "--home", device(), "--json", "user-id"});
  EXPECT_EQ(get.json()["value"], std::string("acct-ann\0x", 10));

  ASSERT_EQ(runCommand({"settings", "set", "--home", device(), "--file", "language", "en"}).status,
            0);
  const std::string before = readBytes(settingsFile());
  auto refused = runCommand(
      {"settings", "set", "--home", device(), "--file", "user-id", value, "--type", "json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("XML cannot hold the character U+0000"), std::string::npos)
      << refused.err;
  EXPECT_EQ(readBytes(settingsFile()), before);
}

}  // namespace
}  // namespace zelk::cli
