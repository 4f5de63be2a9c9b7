// Property lists against an independent reader and writer (Python's plistlib): every value kind
// survives a read and a rewrite through this project's stores, every store reads what its writer
// wrote under one depth limit, and every store stays readable by plistlib whatever text a push
// carried.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/deep_values.h"
#include "tests/support/extension_graph.h"
#include "tests/support/property_list_dates.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/platform/device.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

using testing::testDataPath;

struct PythonRun {
  int status = -1;
  std::string out;
};

// Runs the plistlib helper (tests/data/plist/plist_kinds.py) with the given arguments; paths are
// the test's own temporary ones, quoted for the shell.
PythonRun plistlib(const std::vector<std::string>& args) {
  std::string command =
      std::string("'") + ZELKPUSH_PYTHON + "' '" + testDataPath("plist/plist_kinds.py") + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " 2>&1";
  PythonRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    run.out.append(buffer.data(), got);
  }
  run.status = pclose(pipe);
  return run;
}

// What plistlib reads from a file, as JSON (data, dates and UIDs as one-key objects); none when
// it cannot read the file (its reason is then in the failure message).
std::optional<Value> plistlibRead(const std::string& path) {
  const PythonRun run = plistlib({"dump", path});
  EXPECT_EQ(run.status, 0) << path << ": " << run.out;
  if (run.status != 0) return std::nullopt;
  return Value::parse(run.out);
}

using testing::kAfter2038;
using testing::kNewYear2024;
using testing::kYear1;
using testing::kYear1900;
using testing::kYear2100;
using testing::kYear4001;

class PropertyListKindsTest : public testing::TempHomeTest {
 protected:
  std::shared_ptr<LinuxFileSystem> files = std::make_shared<LinuxFileSystem>();
};

// A store plistlib wrote holding every kind: read (each kind as what it is), rewritten by this
// project (one other key set) and read back by plistlib, every other key holds what it held.
TEST_F(PropertyListKindsTest, EveryKindPlistlibWritesSurvivesAReadAndARewrite) {
  struct Rewrite {
    const char* name;
    // Sets "language" to "en" in the store at the path.
    std::function<bool(const std::string& path)> set;
  };
  const Rewrite rewrites[] = {
      {"user defaults",
       [&](const std::string& path) {
         UserDefaults defaults(files, path);
         return static_cast<bool>(defaults.setObject("en", "language"));
       }},
      {"a tool's write of a store another program owns",
       [&](const std::string& path) {
         auto dict = readPropertyListDictionary(*files, path);
         if (!dict) return false;
         (*dict)["language"] = "en";
         return static_cast<bool>(writePropertyListDictionary(*files, path, *dict));
       }},
  };
  for (const char* form : {"binary", "xml"}) {
    const bool binary = std::string(form) == "binary";
    int run = 0;
    for (const Rewrite& rewrite : rewrites) {
      SCOPED_TRACE(std::string(form) + ", " + rewrite.name);
      const std::string path = homePath(std::string(form) + std::to_string(++run) + ".plist");
      ASSERT_EQ(plistlib({"write", form, path}).status, 0);

      const auto read = readPropertyListDictionary(*files, path);
      ASSERT_TRUE(read);
      const Value& dict = *read;
      struct Expected {
        const char* key;
        Value value;
      };
      std::vector<Expected> expected = {
          {"date-distant-future", dateValue(kYear4001)},
          {"date-2100", dateValue(kYear2100)},
          {"date-1900", dateValue(kYear1900)},
          {"date-year-1", dateValue(kYear1)},
          {"date-2038-after", dateValue(kAfter2038)},
          {"date-fraction", dateValue(binary ? kNewYear2024 + 0.5 : kNewYear2024)},
          {"int-unsigned-max", Value(std::numeric_limits<std::uint64_t>::max())},
          {"int-signed-min", Value(std::numeric_limits<std::int64_t>::min())},
          {"int-signed-max", Value(std::numeric_limits<std::int64_t>::max())},
          {"int-minus-one", Value(-1)},
          {"real", Value(0.1)},
          {"real-tiny", Value(-2.5e-300)},
          {"real-infinity", Value(std::numeric_limits<double>::infinity())},
          {"text", Value("h\xC3\xA9llo & <bye> \xF0\x9F\x98\x80 \xE2\x80\xA8 ]]>")},
          {"data", Value::binary({0, 1, 255})},
      };
      if (binary) {
        expected.push_back({"text-nul", Value(std::string("ab\0cd", 5))});
        expected.push_back({"uid", uidValue(7)});
        expected.push_back({"uid-large", uidValue(std::uint64_t{1} << 40)});
        expected.push_back({"text-cr", Value("line\r\nnext\rlast")});
      }
      for (const Expected& e : expected) {
        SCOPED_TRACE(e.key);
        ASSERT_TRUE(dict.contains(e.key));
        EXPECT_EQ(dict.at(e.key), e.value) << dict.at(e.key).dump();
        EXPECT_EQ(dict.at(e.key).type(), e.value.type());
      }
      EXPECT_TRUE(dict.at("int-unsigned-max").is_number_unsigned());
      EXPECT_TRUE(dict.at("real-whole").is_number_float());

      ASSERT_TRUE(rewrite.set(path));
      const PythonRun check = plistlib({"check", form, path});
      EXPECT_EQ(check.status, 0) << check.out;
      EXPECT_EQ(check.out, "");
    }
  }
}

// A binary suite-defaults store holding the account id "acct-ann\0x" is that id, not "acct-ann":
// a push for the account "acct-ann" is not counted as the signed-in account's.
TEST_F(PropertyListKindsTest, AnAccountIdHoldingANulIsNotCutShort) {
  const Platform platform = makePlatform();
  const std::string group = "group.com.zelk.push";
  const auto defaults = platform.device->suiteDefaults(group);
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(files->createDirectory(homePath("AppGroups/" + group + "/Library/Preferences")));
  ASSERT_EQ(plistlib({"write", "binary", defaults->path()}).status, 0);

  ZELKPushRetrieve retrieve(platform);
  retrieve.setAppGroupsIdentifier(group);
  const auto stored = retrieve.encryptedUserID();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, Value(std::string("acct-ann\0x", 10)));
  // The id the replacement step and the show event compare a push's target with.
  EXPECT_EQ(retrieve.signedInAccountID(), std::string("acct-ann\0x", 10));
  EXPECT_NE(retrieve.signedInAccountID(), "acct-ann");
}

// What each store's writer stores, its reader reads, under the limit the platform is given:
// raised past the default and lowered below it.
TEST_F(PropertyListKindsTest, EveryStoreReadsWhatItWritesUnderThePlatformsDepthLimit) {
  for (const std::size_t limit : {std::size_t{8}, std::size_t{600}}) {
    SCOPED_TRACE(limit);
    LinuxPlatformOptions options;
    options.home = homePath("limit-" + std::to_string(limit));
    options.limits.maxValueDepth = limit;
    const Platform platform = makeLinuxPlatform(options);
    const Device& device = *platform.device;
    const std::string group = "group.com.zelk.push";
    // Within the limit: the store's dictionary and the value under its key.
    const Value fits = testing::deepValue(limit - 1);
    const Value tooDeep = testing::deepValue(limit);

    struct Store {
      const char* name;
      std::shared_ptr<UserDefaults> store;
    };
    const Store stores[] = {
        {"suite defaults", device.suiteDefaults(group)},
        {"standard defaults", device.standardDefaults()},
        {"extension log", device.propertyListStore(appendPathComponent(
                              *device.containerPathForGroup(group), "log.plist"))},
    };
    for (const Store& s : stores) {
      SCOPED_TRACE(s.name);
      ASSERT_TRUE(s.store->setObject(fits, "deep"));
      // Another process's reader: a store of its own on the same file.
      const auto reread = readPropertyListStore(*platform.files, s.store->path(), limit);
      ASSERT_TRUE(reread) << reread.status().reason();
      EXPECT_EQ((*reread)["deep"], fits);
      UserDefaults fresh(platform.files, s.store->path(), UserDefaults::Options{.maxDepth = limit});
      EXPECT_EQ(fresh.objectForKey("deep"), fits);

      const Status refused = s.store->setObject(tooDeep, "deeper");
      EXPECT_FALSE(refused);
      EXPECT_EQ(refused.reason(), "it nests deeper than " + std::to_string(limit) + " levels");
      EXPECT_EQ(s.store->read().optional(), reread.optional());
    }

    // The delivered list: a payload as deep as the limit is delivered and read back; a deeper
    // one is refused and the list stays readable.
    UNNotificationRequest request;
    request.identifier = "fits";
    request.content.userInfo = Value{{"k", testing::deepValue(limit - 1)}};
    ASSERT_TRUE(platform.notificationCenter->addDeliveredNotification(request));
    request.identifier = "too deep";
    request.content.userInfo = Value{{"k", testing::deepValue(limit)}};
    EXPECT_FALSE(platform.notificationCenter->addDeliveredNotification(request));
    const auto delivered = platform.notificationCenter->deliveredNotifications();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].request.identifier, "fits");
    EXPECT_EQ(delivered[0].request.content.userInfo["k"], fits);
  }
}

// Every store this project writes stays readable by plistlib (and the delivered list by Python's
// JSON reader) whatever a push carries: every control character. The user defaults are binary
// and keep the text exactly; the extension log is XML and holds U+FFFD for each character XML
// cannot hold.
TEST_F(PropertyListKindsTest, EveryStoreStaysReadableByOtherReadersWithEveryControlCharacter) {
  const Platform platform = makePlatform();
  const Device& device = *platform.device;
  const std::string group = "group.com.zelk.push";
  std::string text;
  std::string inXml;
  for (char c = 0; c < 0x20; ++c) {
    text += c;
    const bool holdable = c == '\t' || c == '\n' || c == '\r';
    inXml += holdable ? std::string(1, c) : std::string("\xEF\xBF\xBD");
  }
  text += "end";
  inXml += "end";
  const std::string logPath =
      appendPathComponent(*device.containerPathForGroup(group), "push_extension_log.plist");

  struct Store {
    const char* name;
    std::shared_ptr<UserDefaults> store;
    std::string readsAs;
  };
  const Store stores[] = {
      {"suite defaults", device.suiteDefaults(group), text},
      {"standard defaults", device.standardDefaults(), text},
      {"extension log", device.propertyListStore(logPath), inXml},
  };
  for (const Store& s : stores) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(s.store->updateDictionary([&](Value& dict) {
      dict["entry"] = Value{{"body", text}, {"list", Value::array({text})}};
      dict[text] = 1;  // as a key too
      return true;
    }));
    const auto read = plistlibRead(s.store->path());
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["entry"]["body"], s.readsAs);
    EXPECT_EQ((*read)["entry"]["list"][0], s.readsAs);
    EXPECT_TRUE(read->contains(s.readsAs));
    // This process reads what other readers read.
    EXPECT_EQ(s.store->objectForKey("entry"), (Value{{"body", s.readsAs}, {"list", {s.readsAs}}}));
  }

  UNNotificationRequest request;
  request.identifier = "controls";
  request.content.body = text;
  request.content.userInfo = Value{{"body", text}};
  ASSERT_TRUE(platform.notificationCenter->addDeliveredNotification(request));
  const auto storePath = homePath("Library/Notifications/delivered.json");
  const std::string command = std::string("'") + ZELKPUSH_PYTHON +
                              "' -c 'import json,sys; json.load(open(sys.argv[1]))' '" + storePath +
                              "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// Through the extension itself: a revoke push and a log entry whose texts hold every control
// character leave the extension's user defaults (the revoke list) and the extension log readable
// by plistlib, the first with the texts exactly, the log with U+FFFD for what XML cannot hold.
TEST_F(PropertyListKindsTest,
       AfterPushesWithEveryControlCharacterPlistlibReadsTheExtensionsStores) {
  testing::ExtensionGraph graph(home());
  const std::string group = "group.com.zelk.push";
  EXPECT_TRUE(graph.platform.device->suiteDefaults(group)->setObject(Value("enable"),
                                                                     ZELKPushEnableNSELogKey));
  graph.retrieve->setAppGroupsIdentifier(group);
  std::string controls;
  std::string inXml;
  for (char c = 0; c < 0x20; ++c) {
    controls += c;
    const bool holdable = c == '\t' || c == '\n' || c == '\r';
    inXml += holdable ? std::string(1, c) : std::string("\xEF\xBF\xBD");
  }

  graph.extension->pushRevokeWithPayload(
      Value{{"revoke_id", "r" + controls}, {"body", controls}, {"ts", 10}});
  auto log = ZELKNSELog::initWithLogIdentifier("push" + controls, graph.retrieve, graph.platform);
  ASSERT_TRUE(log);
  log->setNSELogWithParams(Value{{"body", controls}});
  EXPECT_TRUE(log->flushLogToDisk());

  const auto defaults = plistlibRead(graph.platform.device->standardDefaults()->path());
  ASSERT_TRUE(defaults);
  // The revoke list's entry holds the push as it came.
  EXPECT_NE(defaults->dump().find(Value(controls).dump()), std::string::npos) << defaults->dump();
  EXPECT_NE(defaults->dump().find(Value("r" + controls).dump()), std::string::npos);

  const auto logged =
      plistlibRead(appendPathComponent(*graph.retrieve->containerPath(), kZELKNSELogFileName));
  ASSERT_TRUE(logged);
  ASSERT_TRUE(logged->contains("push" + inXml)) << logged->dump();
  EXPECT_EQ((*logged)["push" + inXml]["body"], inXml);
}

}  // namespace
}  // namespace zelk
