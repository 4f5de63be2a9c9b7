// Hostile files in the stores the extension reads: the shared settings file, the suite's user
// defaults, the extension log and the revoke list in the extension's own user defaults, each
// truncated, binary garbage, of the wrong root type, very large, nested past the depth limit, or
// not a file at all. Every push
// is delivered; the host application's stores are never written; the log and the revoke list
// recover as well-formed property lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/tool_test_support.h"
#include "tests/hostile/hostile_fixture.h"
#include "tests/support/deep_values.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

struct FileCase {
  std::string name;
  std::string bytes;
  bool directory = false;  // a folder stands where the file should be
};

std::string xmlPlist(const Value& value) {
  return stringFromBytes(xmlPropertyListFromValue(value).value());
}

// A property list of about `megabytes` MiB: many keys, each a long text.
std::string largePlist(int megabytes, const std::string& key) {
  Value dict = Value::object();
  const std::string filler(1024, 'y');
  for (int i = 0; i < megabytes * 1024; ++i) dict["key" + std::to_string(i)] = filler;
  dict[key] = "enable";
  return xmlPlist(dict);
}

std::vector<FileCase> hostileFiles(const std::string& validKey, const Value& validValue) {
  const std::string valid = xmlPlist(Value{{validKey, validValue}});
  std::string binaryGarbage;
  for (int i = 0; i < 4096; ++i) binaryGarbage.push_back(static_cast<char>((i * 131 + 7) % 256));
  return {
      {"empty", ""},
      {"truncated XML", valid.substr(0, valid.size() / 2)},
      {"truncated binary", std::string("bplist00\xd1\x01\x02", 10)},
      {"binary garbage", binaryGarbage},
      {"array root", xmlPlist(Value::array({Value{{validKey, validValue}}}))},
      {"text root", xmlPlist(Value("just text"))},
      {"number root", xmlPlist(Value(42))},
      {"key of the wrong kind", xmlPlist(Value{{validKey, Value::array({1, 2})}})},
      {"very large", largePlist(4, validKey)},
      {"a folder instead of the file", "", true},
      // Each of these ended the process (stack overflow, or a reader copying out 2^40 values)
      // before the depth limit, on every push, since nothing rewrote the file.
      {"nested 50,000 levels (XML)", deepXmlPlist(50000, validKey)},
      {"nested 100,000 levels (binary)", deepBinaryPlist(100000)},
      {"one level past the depth limit", deepXmlPlist(Limits{}.maxValueDepth, validKey)},
      {"one small list standing for 2^40 values", repeatedReferenceBinaryPlist(40)},
  };
}

void place(const std::string& path, const FileCase& c) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
  fs::create_directories(fs::path(path).parent_path());
  if (c.directory) {
    fs::create_directories(path);
    return;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  if (!c.bytes.empty()) std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
  std::fclose(file);
}

std::string readAll(const std::string& path) {
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
    std::fclose(file);
  }
  return bytes;
}

class HostileFilesTest : public HostileTest {
 protected:
  // Called on homes made hostile on purpose: a setting not stored shows in what the run does.
  void enableLog() {
    platform.device->suiteDefaults(kHostileGroup)
        ->setObject(Value("enable"), ZELKPushEnableNSELogKey)
        .ignore();
  }
  Value foreignPush(const std::string& rid) {
    return mutablePayload({{"rid64", rid}, {"vopush_sec_target_uid", "another-account"}});
  }
};

// The host's settings file and suite defaults are only read: whatever they hold, the push is
// delivered and the files stay as they were.
TEST_F(HostileFilesTest, SharedSettingsFilesAreOnlyReadWhateverTheyHold) {
  for (const bool suite : {false, true}) {
    const std::string path = suite ? suiteDefaultsFile() : settingsFile();
    for (const FileCase& c : hostileFiles(ZELKPushExtensionEncryptedUserIDKey, "account")) {
      SCOPED_TRACE((suite ? "suite defaults: " : "settings file: ") + c.name);
      place(path, c);
      const TreeSnapshot before = snapshot();
      const std::string bytesBefore = readAll(path);
      // Without the suite's push host the entry would turn to the real push server: this test
      // stays on the loopback one by starting the pipeline itself.
      expectDelivered(deliverToPipeline(foreignPush("settings")));
      EXPECT_TRUE(readAll(path) == bytesBefore) << "the host's store was written";
      expectSameTree(before, snapshot());
    }
  }
}

// Text that is not valid UTF-8 inside a list the host stored: the common parameters used to
// throw from the JSON writer and end the process. Raw XML, since our writer repairs such text.
std::string xmlWithBrokenTextInAList(const std::string& key) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" + key +
         "</key><array><string>bad \xff\xfe text</string></array><key>entry</key><dict>"
         "<key>rid</key><string>\xc3</string><key>list</key><array><string>\xff</string>"
         "</array></dict><key>odd</key><array><string>\xfe</string></array></dict></plist>";
}

TEST_F(HostileFilesTest, BrokenTextInTheHostsListsIsDeliveredAndShownByTheTool) {
  const FileCase broken{"broken text in a list",
                        xmlWithBrokenTextInAList(ZELKPushExtensionLanguageKey)};
  place(suiteDefaultsFile(), broken);
  place(settingsFile(), broken);
  expectDelivered(deliverToPipeline(foreignPush("broken-text")));

  // The tool shows such stores (and a log holding such entries) instead of failing.
  place(logFile(), FileCase{"log", xmlWithBrokenTextInAList("first")});
  const auto log = cli::testing::runCommand({"log", "--home", home(), "--human"});
  EXPECT_EQ(log.status, 0) << log.err;
  const auto settings = cli::testing::runCommand({"settings", "list", "--home", home(), "--human"});
  EXPECT_EQ(settings.status, 0) << settings.err;
  EXPECT_NE(settings.out.find("bad \xEF\xBF\xBD"), std::string::npos) << settings.out;
}

// Whatever the log file held, a flush leaves a readable log that holds the new entry.
TEST_F(HostileFilesTest, ALogFileOfAnyShapeEndsAsAReadableLogWithTheNewEntry) {
  enableLog();
  Value full = Value::object();
  for (int i = 0; i < 60; ++i) full["old-" + std::to_string(i)] = Value{{"nse_log_time", i}};
  std::vector<FileCase> cases = hostileFiles("entry", Value{{"nse_log_time", 1}});
  cases.push_back({"more entries than the bound", xmlPlist(full)});
  cases.push_back({"entries that are no dictionaries",
                   xmlPlist(Value{{"a", "text"}, {"b", Value::array()}, {"c", 3}})});
  int rid = 100;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    place(logFile(), c);
    const auto held = readPropertyListDictionary(*platform.files, logFile());
    const TreeSnapshot before = snapshot();
    // The entry is kept under the push's "rid".
    const std::string identifier = std::to_string(++rid);
    const ServiceHostResult result = deliver(mutablePayload({{"rid", identifier}}));
    expectDelivered(result);
    expectSameTree(before, snapshot());
    if (c.directory) continue;  // the folder stays; the entry is lost, the push is not
    const auto log = readPropertyListDictionary(*platform.files, logFile());
    ASSERT_TRUE(log.has_value()) << "the log is unreadable after the flush";
    EXPECT_TRUE(log->contains(identifier));
    // A flush evicts at most one entry: a full log keeps its size, any other grows by one.
    const std::size_t heldCount = held ? held->size() : 0;
    EXPECT_LE(log->size(), std::max(heldCount, kZELKNSELogMaxEntries - 1) + 1);
  }
}

// The revoke list lives in the extension's own user defaults: a broken store must neither stop
// a revoke push nor the push it withdraws, and ends as a readable store.
TEST_F(HostileFilesTest, ARevokeListOfAnyShapeStillWithdrawsTheNextPush) {
  std::vector<FileCase> cases = hostileFiles(wire::kRevokeListKey, Value::array({Value::object()}));
  cases.push_back(
      {"list of the wrong kinds",
       xmlPlist(Value{{wire::kRevokeListKey, Value::array({"text", 5, Value::array(),
                                                           Value{{"revoke_id", Value::array()}},
                                                           Value{{"ts", "x"}}})}})});
  cases.push_back({"list that is a dictionary",
                   xmlPlist(Value{{wire::kRevokeListKey, Value{{"revoke_id", "r"}}}})});
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    place(standardDefaultsFile(), c);
    const TreeSnapshot before = snapshot();
    expectDelivered(deliver(mutablePayload({{"rid64", "plain"}, {"ts", 10}})));
    expectDelivered(deliver(mutablePayload(
        {{"revoke_id", "withdrawn"}, {"ts", 10}, {"new_alert", {{"title", "Withdrawn"}}}})));
    const ServiceHostResult withdrawn =
        deliver(mutablePayload({{"rid64", "withdrawn"}, {"ts", 11}}));
    expectDelivered(withdrawn);
    expectSameTree(before, snapshot());
    if (c.directory) continue;  // nothing can be stored; the pushes still arrive
    ASSERT_TRUE(withdrawn.content.has_value());
    EXPECT_EQ(withdrawn.content->title, "Withdrawn");
    EXPECT_TRUE(propertyListFromBytes(bytesFromString(readAll(standardDefaultsFile()))))
        << "the extension's store is unreadable afterwards";
  }
}

}  // namespace
}  // namespace zelk::testing
