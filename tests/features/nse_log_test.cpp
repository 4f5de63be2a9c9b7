// The extension log: its switch, the 50-entry bound and which entry goes first, and what it does
// with files and values it cannot use as they are.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_home.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/platform/forwarding_file_system.h"
#include "zelkpush/platform/linux/linux_platform_hooks.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

// Each test opens a log through the factory, adds values, flushes, and reads the property list
// back from the app group's container under a temporary home. The fixture's helpers share one
// platform, one settings object and one settable clock, so a test that swaps the platform must
// swap the settings object with it and store the switch again. Tests about odd contents put a file
// in place first and then flush over it. The last test needs no files: it checks the choice of the
// oldest entry directly on values.
constexpr const char* kGroup = "group.com.zelk.push";

class NSELogTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    LinuxPlatformOptions options;
    options.home = home();
    platform_ = makeLinuxPlatform(options);
    // The clock reads now_ at each call, so a test moves time by assigning to now_ after the
    // platform is built.
    platform_.device->setClock([this] { return now_.load(); });
    retrieve_ = std::make_shared<ZELKPushRetrieve>(platform_);
    retrieve_->setAppGroupsIdentifier(kGroup);
    setSwitch(Value("enable"));
  }

  // An empty optional removes the key, which differs from storing some other value: with the key
  // gone, the settings file can decide.
  void setSwitch(const std::optional<Value>& value) {
    auto defaults = platform_.device->suiteDefaults(kGroup);
    if (value) {
      ASSERT_TRUE(defaults->setObject(*value, ZELKPushEnableNSELogKey));
    } else {
      EXPECT_TRUE(defaults->removeObjectForKey(ZELKPushEnableNSELogKey));
    }
  }

  std::string containerPath() const { return *platform_.device->containerPathForGroup(kGroup); }
  std::string logPath() const { return appendPathComponent(containerPath(), kZELKNSELogFileName); }
  // Empty when the file cannot be read as a dictionary, so callers assert on the result before
  // they dereference it.
  std::optional<Value> storedLog() const {
    return readPropertyListDictionary(*platform_.files, logPath());
  }
  // Writes in the default format; tests that need a binary file call writePropertyListDictionary
  // themselves.
  void seedLog(const Value& log) {
    ASSERT_TRUE(writePropertyListDictionary(*platform_.files, logPath(), log));
  }

  // Gives null when the switch is not on or the identifier is empty or absent, so callers check
  // the pointer before use.
  std::unique_ptr<ZELKNSELog> makeLog(const std::optional<std::string>& identifier) {
    return ZELKNSELog::initWithLogIdentifier(identifier, retrieve_, platform_);
  }
  // With the default params the stored entry holds nothing but its time. The ASSERT here leaves
  // this helper and not the calling test, so callers still check what was stored.
  void flush(const std::string& identifier, const Value& params = Value::object()) {
    auto log = makeLog(identifier);
    ASSERT_TRUE(log);
    log->setNSELogWithParams(params);
    EXPECT_TRUE(log->flushLogToDisk());
  }

  // A full log: "e0" ... "e<count-1>", entry i stamped 1000 * (i + 1), so "e0" is the oldest.
  static Value logWithEntries(int count) {
    Value log = Value::object();
    for (int i = 0; i < count; ++i) {
      log["e" + std::to_string(i)] = Value{{"nse_log_time", 1000 * (i + 1)}, {"n", i}};
    }
    return log;
  }

  Platform platform_;
  std::shared_ptr<ZELKPushRetrieve> retrieve_;
  // The fraction shows how the stamp is made: 1700000000.75 must become 1700000000000, where
  // rounding would give 1700000001000 and keeping the fraction 1700000000750.
  std::atomic<double> now_{1700000000.75};
};

// The match respects case, spaces and type: a leading space, a longer word, the number 1 and the
// boolean true all leave the log off.
TEST_F(NSELogTest, OnlyTheExactTextEnableSwitchesTheLogOn) {
  struct Case {
    std::optional<Value> setting;
    bool on;
  };
  const std::vector<Case> cases = {
      {Value("enable"), true},   {Value("Enable"), false},  {Value("ENABLE"), false},
      {Value("enabled"), false}, {Value(" enable"), false}, {Value("disable"), false},
      {Value(1), false},         {Value(true), false},      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The settings object is not told of the change, so this also shows that a new value in the
    // defaults counts for the next log made.
    setSwitch(c.setting);
    EXPECT_EQ(makeLog("42") != nullptr, c.on) << (c.setting ? c.setting->dump() : "absent");
  }
}

TEST_F(NSELogTest, SwitchInTheSettingsFileCountsWhenTheDefaultsHaveNone) {
  // SetUp stored the switch in the defaults; without this removal the test would pass whatever the
  // settings file said.
  setSwitch(std::nullopt);
  ASSERT_TRUE(writePropertyListDictionary(
      *platform_.files, appendPathComponent(containerPath(), kZELKPushSettingsFileName),
      Value{{ZELKPushEnableNSELogKey, "enable"}}));
  retrieve_->setAppGroupsIdentifier(kGroup);  // re-reads the settings file
  EXPECT_TRUE(makeLog("42"));
}

TEST_F(NSELogTest, EmptyOrAbsentIdentifierGivesNoLogAndNoFile) {
  EXPECT_FALSE(makeLog(""));
  EXPECT_FALSE(makeLog(std::nullopt));
  EXPECT_FALSE(platform_.files->fileExists(logPath()));
}

TEST_F(NSELogTest, FirstFlushWritesOneEntryStampedInWholeSecondsAsMilliseconds) {
  auto log = makeLog("42");
  ASSERT_TRUE(log);
  // Later setNSELog calls add to these params. A call lacking either its value or its key adds
  // nothing, which the comparison of the whole dictionary below confirms for "ignored" and "y".
  log->setNSELogWithParams(Value{{"event", "real_show"}, {"rid", 42}});
  log->setNSELog(Value("x"), "extra");
  log->setNSELog(std::nullopt, "ignored");
  log->setNSELog(Value("y"), std::nullopt);
  EXPECT_TRUE(log->flushLogToDisk());

  const auto stored = storedLog();
  ASSERT_TRUE(stored);
  const Value expected = {
      {"42",
       {{"event", "real_show"}, {"rid", 42}, {"extra", "x"}, {"nse_log_time", 1700000000000}}}};
  EXPECT_EQ(*stored, expected);
}

// Eviction looks at the count before the new entry is stored, and does not ask whether the new
// identifier is already there. With 50 entries and "e7", "e0" goes (49 left) and "e7" is
// overwritten in place, so 49 remain. With "e0", the old "e0" goes and the new one brings the
// count back to 50.
TEST_F(NSELogTest, BoundOfFiftyEntries) {
  struct Case {
    const char* name;
    int seeded;
    std::string newIdentifier;
    std::size_t expectedCount;
    bool oldestKept;
  };
  const std::vector<Case> cases = {
      {"49 grows to 50", 49, "new", 50, true},
      {"50 stays 50, the oldest goes", 50, "new", 50, false},
      {"50 holding the new id: the oldest still goes", 50, "e7", 49, false},
      {"50 where the new id is the oldest", 50, "e0", 50, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seedLog(logWithEntries(c.seeded));
    flush(c.newIdentifier, Value{{"fresh", true}});
    const auto stored = storedLog();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), c.expectedCount);
    // The seeded entries have no "fresh" key, so true here means the old entry under this
    // identifier was replaced.
    EXPECT_EQ(stored->at(c.newIdentifier).value("fresh", false), true);
    // When "e0" is the new identifier it is present again after its eviction, so its presence says
    // nothing about which entry went.
    if (c.newIdentifier != "e0") {
      EXPECT_EQ(stored->contains("e0"), c.oldestKept);
    }
    // The second oldest must survive in every case, which catches an eviction that takes one entry
    // too many.
    EXPECT_TRUE(stored->contains("e1"));
  }
}

TEST_F(NSELogTest, ValueThatIsNotAnEntryIsEvictedFirst) {
  Value log = logWithEntries(50);
  // "e30" sits in the middle of the key and time order, so its removal can come only from its not
  // being a dictionary; "e0", the oldest real entry, stays.
  log["e30"] = "plain text";
  seedLog(log);
  flush("new");
  const auto stored = storedLog();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 50u);
  EXPECT_FALSE(stored->contains("e30"));
  EXPECT_TRUE(stored->contains("e0"));
}

// Entries go until 49 are left, and then the new one is stored. From 80, "e0" to "e30" go (31
// entries), leaving "e31" to "e79", and "new" makes 50. From 51 holding "e40", "e0" and "e1" go
// and "e40" is replaced among the 49 left, so the count stays 49.
TEST_F(NSELogTest, ALogHoldingMoreEntriesThanItsBoundKeepsTheEntryJustWritten) {
  // Another program or an older build may leave more entries than the log keeps: the flush
  // brings it back within the bound, the oldest going first, and never loses the new entry.
  struct Case {
    const char* name;
    int seeded;
    std::string newIdentifier;
    std::size_t expectedCount;
    std::string firstKept;  // entries are stamped in key number order: those before it are gone
  };
  const std::vector<Case> cases = {
      {"51 entries: the two oldest go", 51, "new", 50, "e2"},
      {"80 entries: the 31 oldest go", 80, "new", 50, "e31"},
      {"51 holding the new id: the two oldest still go", 51, "e40", 49, "e2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writePropertyListDictionary(*platform_.files, logPath(), logWithEntries(c.seeded),
                                            kDefaultMaxValueDepth, PropertyListFormat::Binary));
    auto log = makeLog(c.newIdentifier);
    ASSERT_TRUE(log);
    log->setNSELogWithParams(Value{{"fresh", true}});
    EXPECT_TRUE(log->flushLogToDisk());
    const auto stored = storedLog();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), c.expectedCount);
    ASSERT_TRUE(stored->contains(c.newIdentifier));
    EXPECT_EQ(stored->at(c.newIdentifier).value("fresh", false), true);
    const int firstKept = std::stoi(c.firstKept.substr(1));
    // Every seeded key is checked, so a wrong choice of victims shows even when the count is
    // right. The new identifier is left out because it is present whatever its age.
    for (int i = 0; i < c.seeded; ++i) {
      const std::string name = "e" + std::to_string(i);
      if (name != c.newIdentifier) {
        EXPECT_EQ(stored->contains(name), i >= firstKept) << name;
      }
    }
  }
}

TEST_F(NSELogTest, AnOverfullBinaryLogWithADateXMLCannotHoldKeepsTheEntryJustWritten) {
  // The shape another program's binary log may have: 51 entries, one not a dictionary, one whose
  // time is the text "null" (no time), times written as text, and an entry holding dates in years
  // past 9999, which the binary form holds and the log's XML form cannot. Such a date must not
  // refuse the whole write: it is dropped, the rest of its entry and of the log stays.
  const Value farDate = dateValue(1e12);  // the year 33658
  const Value nearDate = dateValue(1e9);  // 2001
  Value log = Value::object();
  // These times are the texts "0" to "47". Together with the three entries below they make 51, so
  // two must go before the new one is stored.
  for (int i = 0; i < 48; ++i) {
    log["id" + std::to_string(i)] = {{"nse_log_time", std::to_string(i)}};
  }
  log["odd"] = "not a dict";
  log["untimed"] = {{"nse_log_time", "null"}};
  // The time 60 is the latest of all, so this entry survives the eviction and what happens to its
  // dates can be seen.
  log["dated"] = {{"nse_log_time", "60"},
                  {"when", farDate},
                  {"kept", nearDate},
                  {"list", Value::array({farDate, nearDate, 7})}};
  // The expectations below rest on exactly two evictions; if the bound changes, this stops the
  // test before they mislead.
  ASSERT_EQ(log.size(), kZELKNSELogMaxEntries + 1);
  ASSERT_TRUE(writePropertyListDictionary(*platform_.files, logPath(), log, kDefaultMaxValueDepth,
                                          PropertyListFormat::Binary));

  auto entry = makeLog("new");
  ASSERT_TRUE(entry);
  entry->setNSELog(Value("fuzz"), std::string("event"));
  const Status written = entry->flushLogToDisk();
  EXPECT_TRUE(written) << written.reason();

  const auto stored = storedLog();
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->contains("new"));
  EXPECT_EQ(stored->at("new").value("event", ""), "fuzz");
  EXPECT_EQ(stored->size(), kZELKNSELogMaxEntries);
  // The entries without a time went first, the one that is not a dictionary before the other.
  EXPECT_FALSE(stored->contains("odd"));
  EXPECT_FALSE(stored->contains("untimed"));
  // "id0" has the time 0 and its key sorts before "untimed", yet it stays: having no time ranks as
  // older than the time 0, not equal to it.
  EXPECT_TRUE(stored->contains("id0"));
  // The far date is gone both as a dictionary value and as a list element; the list closes up and
  // keeps its order.
  const Value expectedDated = {
      {"nse_log_time", "60"}, {"kept", nearDate}, {"list", Value::array({nearDate, 7})}};
  EXPECT_EQ(stored->at("dated"), expectedDated);
  // The file was seeded as binary, so this shows that a flush writes XML whatever form it read.
  const auto bytes = platform_.files->readFile(logPath());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(propertyListFormatOf(*bytes), PropertyListFormat::Xml);
}

TEST_F(NSELogTest, SameIdentifierReplacesTheEarlierEntry) {
  flush("42", Value{{"first", 1}});
  now_ = 1700000100.0;
  // The second flush replaces the entry rather than merging into it: "first" is gone and the stamp
  // follows the moved clock.
  flush("42", Value{{"second", 2}});
  const auto stored = storedLog();
  ASSERT_TRUE(stored);
  const Value expected = {{"42", {{"second", 2}, {"nse_log_time", 1700000100000}}}};
  EXPECT_EQ(*stored, expected);
}

TEST_F(NSELogTest, AnEntryNamedLikeAnObjectReferenceIsStillAnEntry) {
  // XML writes a keyed archive's object reference as a dictionary with the one key "CF$UID" and
  // an integer: an entry under that name holds a dictionary, so it reads back as an entry, alone
  // in the log or beside others.
  for (const bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "alone" : "beside an earlier entry");
    // Removing a file that is not there may fail, as in the first round, so a failure is accepted
    // as long as no log remains.
    ASSERT_TRUE(platform_.files->removeItem(logPath()) || !platform_.files->fileExists(logPath()));
    if (!alone) flush("earlier");
    flush("CF$UID", Value{{"event", "show"}});
    const auto stored = storedLog();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), alone ? 1u : 2u);
    ASSERT_TRUE(stored->contains("CF$UID"));
    EXPECT_EQ(stored->at("CF$UID"), Value({{"event", "show"}, {"nse_log_time", 1700000000000}}));
  }
}

TEST_F(NSELogTest, CorruptOrForeignLogFileIsReplaced) {
  const std::vector<Bytes> files = {
      bytesFromString("not a property list <<<"),
      *xmlPropertyListFromValue(Value::array({1, 2, 3})),  // a list, not a dictionary
      Bytes{},
  };
  for (const auto& bytes : files) {
    ASSERT_TRUE(platform_.files->writeFileAtomically(logPath(), bytes));
    flush("42");
    const auto stored = storedLog();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1u);
    EXPECT_TRUE(stored->contains("42"));
    // Every round expects its own bytes under number 1, so the latest file set aside takes that
    // name even when an earlier round left one there.
    EXPECT_EQ(platform_.files->readFile(logPath() + ".corrupt.1"), bytes);  // kept aside
  }
}

TEST_F(NSELogTest, ValuesAPropertyListCannotHoldDoNotCostTheEntry) {
  flush("earlier");
  // Each value is treated on its own: nulls are dropped, also inside the list, and the byte 0xff
  // becomes the three-byte replacement character. The literal is split because a hex escape would
  // otherwise take the "b" as one more digit.
  flush("42", Value{{"gone", nullptr},
                    {"kept", "ok"},
                    {"list", {1, nullptr, 2}},
                    {"broken", std::string("a\xff"
                                           "b")}});
  const auto stored = storedLog();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->contains("earlier"));
  const Value& entry = stored->at("42");
  EXPECT_FALSE(entry.contains("gone"));
  EXPECT_EQ(entry.at("kept"), "ok");
  EXPECT_EQ(entry.at("list"), Value({1, 2}));
  EXPECT_EQ(entry.at("broken"),
            "a\xef\xbf\xbd"
            "b");
}

TEST_F(NSELogTest, WithoutAnAppGroupTheEntryGoesToTheConsole) {
  auto noGroup = std::make_shared<ZELKPushRetrieve>(platform_);
  // Built by the constructor, so the factory and its check of the switch play no part here.
  ZELKNSELog log(noGroup, platform_, "42");
  log.setNSELog(Value("push_show_error_text"), "push_show_error");
  ::testing::internal::CaptureStderr();
  // The flush reports success although no file is written: the console line counts as delivery
  // when there is no group.
  EXPECT_TRUE(log.flushLogToDisk());
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("this push log is "), std::string::npos);
  EXPECT_NE(console.find("push_show_error_text"), std::string::npos);
  EXPECT_FALSE(platform_.files->fileExists(logPath()));
}

TEST_F(NSELogTest, AGroupWithoutContainerDropsTheEntryWithoutAConsoleLine) {
  auto log = makeLog("42");
  ASSERT_TRUE(log);
  // The group changes after the log was made, so the failure below shows that the flush looks the
  // group up itself, through the shared settings object.
  retrieve_->setAppGroupsIdentifier("group.not.entitled");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(log->flushLogToDisk().reason(), "the app group has no container for the log");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // logPath() still names the first group's container, so this checks that the entry did not land
  // there.
  EXPECT_FALSE(platform_.files->fileExists(logPath()));
}

// Each flush reads the whole file, changes it and writes it back, so two that overlapped could
// lose an entry. The 4 threads write 10 entries each under distinct names; 40 is below the bound,
// so a missing entry cannot be put down to eviction.
TEST_F(NSELogTest, ConcurrentFlushesKeepEveryEntry) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        auto log = makeLog("t" + std::to_string(t) + "-" + std::to_string(i));
        // A log that could not be made is skipped here and shows up as a missing entry in the
        // final count.
        if (log) {
          EXPECT_TRUE(log->flushLogToDisk());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto stored = storedLog();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 40u);
}

// A file system that notes which kind of atomic write each path got.
class WriteKindFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  Status writeFileAtomically(const std::string& path, const Bytes& bytes) override {
    // Noted before forwarding, so an attempt is recorded even when the write then fails.
    note(path, "synced");
    return ForwardingFileSystem::writeFileAtomically(path, bytes);
  }
  Status writeFileAtomicallyUnsynced(const std::string& path, const Bytes& bytes) override {
    note(path, "unsynced");
    return ForwardingFileSystem::writeFileAtomicallyUnsynced(path, bytes);
  }
  void lockNotTaken(const std::string& lockPath, const Status& why) override {
    note(lockPath, "lock not taken: " + why.reason());
    ForwardingFileSystem::lockNotTaken(lockPath, why);
  }
  // Returns a copy taken under the lock, and an empty list for a path that was never noted.
  std::vector<std::string> kindsOf(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = kinds_.find(path);
    return it == kinds_.end() ? std::vector<std::string>{} : it->second;
  }

 private:
  // The mutex guards the map alone and is released before the call is forwarded, so file work is
  // not serialised by the recorder.
  void note(const std::string& path, const std::string& kind) {
    std::lock_guard lock(mutex_);
    kinds_[path].push_back(kind);
  }
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> kinds_;
};

// The log is a diagnostic record: replaced atomically without waiting for the disk. The switch
// beside it is a setting and still waits.
TEST_F(NSELogTest, TheLogIsReplacedWithoutWaitingForTheDiskSettingsStillWait) {
  std::shared_ptr<WriteKindFileSystem> kinds;
  LinuxPlatformOptions options;
  options.home = home();
  LinuxPlatformHooks hooks;
  // The platform hands its file system to this hook and uses what comes back. kinds is captured by
  // reference and stays null until then.
  hooks.wrapFiles = [&kinds](std::shared_ptr<FileSystem> files) {
    kinds = std::make_shared<WriteKindFileSystem>(std::move(files));
    return kinds;
  };
  platform_ = makeLinuxPlatform(options, hooks);
  retrieve_ = std::make_shared<ZELKPushRetrieve>(platform_);
  retrieve_->setAppGroupsIdentifier(kGroup);
  // SetUp stored the switch through the earlier platform, which this recorder did not see; storing
  // it again yields the single "synced" write expected below.
  setSwitch(Value("enable"));
  flush("first");
  flush("second");

  EXPECT_EQ(kinds->kindsOf(logPath()), (std::vector<std::string>{"unsynced", "unsynced"}));
  const std::string switchPath =
      appendPathComponent(containerPath(), std::string("Library/Preferences/") + kGroup + ".plist");
  EXPECT_EQ(kinds->kindsOf(switchPath), std::vector<std::string>{"synced"});
  ASSERT_TRUE(storedLog());
  EXPECT_EQ(storedLog()->size(), 2u);
}

// A flush answers its write's result: a log whose lock cannot be taken is not written, the flush
// says why, and the file system hears of the lock, so a watcher can report it.
TEST_F(NSELogTest, AFlushWhoseLockCannotBeTakenSaysWhyAndTheFileSystemHearsOfIt) {
  std::shared_ptr<WriteKindFileSystem> kinds;
  LinuxPlatformOptions options;
  options.home = home();
  LinuxPlatformHooks hooks;
  hooks.wrapFiles = [&kinds](std::shared_ptr<FileSystem> files) {
    kinds = std::make_shared<WriteKindFileSystem>(std::move(files));
    return kinds;
  };
  platform_ = makeLinuxPlatform(options, hooks);
  retrieve_ = std::make_shared<ZELKPushRetrieve>(platform_);
  retrieve_->setAppGroupsIdentifier(kGroup);
  setSwitch(Value("enable"));
  auto written = makeLog("written");
  ASSERT_TRUE(written);
  // This flush leaves a readable log behind, so the check at the end can tell a refused write from
  // a log that was never there.
  EXPECT_TRUE(written->flushLogToDisk());

  const std::string lock = logPath() + ".lock";
  // The lock file may remain from the flush above, and directories cannot be created through a
  // regular file, so it has to go first.
  std::filesystem::remove(lock);
  // A directory cannot be opened as a lock file. The one inside it keeps it from being empty, so a
  // plain remove would not clear it away either.
  std::filesystem::create_directories(lock + "/in-the-way");
  auto refused = makeLog("refused");
  ASSERT_TRUE(refused);
  const Status status = refused->flushLogToDisk();
  EXPECT_FALSE(status);
  const std::string why = "cannot open the lock file " + lock + ": Is a directory";
  // The flush's reason may carry more text around the cause, so it is searched; the note given to
  // the file system must match exactly, and occur once.
  EXPECT_NE(status.reason().find(why), std::string::npos) << status.reason();
  EXPECT_EQ(kinds->kindsOf(lock), std::vector<std::string>{"lock not taken: " + why});
  ASSERT_TRUE(storedLog());
  EXPECT_FALSE(storedLog()->contains("refused"));
}

TEST(NSELogOldestKey, ComparesEntriesByTheirTime) {
  struct Case {
    const char* name;
    Value entries;
    std::optional<std::string> oldest;
  };
  // Where two entries compare, the expected key is "b", the one a tie would not pick, so a
  // comparison that loses detail fails. Cutting 2.5 down to 2 would tie and give "a"; comparing 10
  // and "7" as text would also give "a". In the tie case the literal lists "b" first, so "a" wins
  // by key order and not by position.
  const std::vector<Case> cases = {
      {"empty", Value::object(), std::nullopt},
      {"smallest time", {{"a", {{"nse_log_time", 5}}}, {"b", {{"nse_log_time", 3}}}}, "b"},
      {"not a dictionary first", {{"a", {{"nse_log_time", 0}}}, {"b", "text"}}, "b"},
      {"missing time counts as 0", {{"a", {{"nse_log_time", 1}}}, {"b", Value::object()}}, "b"},
      {"time as text", {{"a", {{"nse_log_time", 10}}}, {"b", {{"nse_log_time", "7"}}}}, "b"},
      {"rejected text has no time",
       {{"a", {{"nse_log_time", 1}}}, {"b", {{"nse_log_time", "null"}}}},
       "b"},
      {"fractions compare", {{"a", {{"nse_log_time", 2.5}}}, {"b", {{"nse_log_time", 2}}}}, "b"},
      {"NaN time counts as none",
       {{"a", {{"nse_log_time", 1}}},
        {"b", {{"nse_log_time", std::numeric_limits<double>::quiet_NaN()}}}},
       "b"},
      {"large times",
       {{"a", {{"nse_log_time", 1700000000001}}}, {"b", {{"nse_log_time", 1700000000000}}}},
       "b"},
      {"ties go to the first key",
       {{"b", {{"nse_log_time", 1}}}, {"a", {{"nse_log_time", 1}}}},
       "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZELKNSELog::getMostOldKey(c.entries), c.oldest) << c.name;
  }
}

}  // namespace
}  // namespace zelk
