// User defaults: fresh reads see another instance's writes, kinds, refused values, no lost writes.
#include "zelkpush/platform/user_defaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "tests/support/failing_file_systems.h"
#include "tests/support/read_counting_file_system.h"
#include "tests/support/temp_home.h"
#include "zelkpush/platform/forwarding_file_system.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"
#include "zelkpush/platform/property_list_store.h"

namespace zelk {
namespace {

// Runs UserDefaults against real files under a temporary home: a test writes through one instance,
// then checks the outcome through that instance, a second one on the same path, or the raw bytes
// read with the fixture's file system. The test gives two instances nothing in common but the path
// and sometimes the file system object, so what one sees of the other has to come from the file.
// Failure cases swap in a wrapping file system or put a folder in the way, then check both the
// returned Status and the bytes left on disk.
class UserDefaultsTest : public testing::TempHomeTest {
 protected:
  std::shared_ptr<LinuxFileSystem> files = std::make_shared<LinuxFileSystem>();
  std::string path = homePath("Library/Preferences/com.example.plist");
};

TEST_F(UserDefaultsTest, MissingFileReadsAsEmpty) {
  UserDefaults defaults(files, path);
  EXPECT_EQ(defaults.objectForKey("k"), std::nullopt);
  EXPECT_EQ(defaults.stringForKey("k"), std::nullopt);
  // The result for a missing key is a plain 0, so this call cannot tell an absent number from a
  // stored zero; objectForKey can.
  EXPECT_EQ(defaults.doubleForKey("k"), 0);
  EXPECT_EQ(defaults.dictionaryRepresentation(), Value::object());
}

TEST_F(UserDefaultsTest, WritesOfOneInstanceAreSeenByAnother) {
  UserDefaults writer(files, path);
  UserDefaults reader(files, path);
  ASSERT_TRUE(writer.setObject(Value::array({{{"revoke_id", "r1"}, {"ts", 5}}}), "kPushRevokeKey"));
  ASSERT_TRUE(writer.setDouble(1234.5, "stamp"));
  EXPECT_EQ(reader.objectForKey("kPushRevokeKey"),
            Value::array({{{"revoke_id", "r1"}, {"ts", 5}}}));
  EXPECT_EQ(reader.doubleForKey("stamp"), 1234.5);
  // The removal goes through the instance that has only read so far, so the first writer must
  // notice a change it did not make instead of answering from what it last wrote.
  ASSERT_TRUE(reader.removeObjectForKey("stamp"));
  EXPECT_EQ(writer.objectForKey("stamp"), std::nullopt);
  // The file on disk is a binary property list, as the platform keeps user defaults.
  const auto onDisk = readPropertyListDictionary(*files, path);
  ASSERT_TRUE(onDisk);
  EXPECT_TRUE(onDisk->contains("kPushRevokeKey"));
  // rfind with start position 0 can only match at the very beginning, so this is a starts-with
  // check: 0 on a match, npos otherwise.
  EXPECT_EQ(stringFromBytes(*files->readFile(path)).rfind("bplist00", 0), 0u);
}

TEST_F(UserDefaultsTest, ReadsTheFileAgainOnlyWhenItChanged) {
  // Stores written a while ago: their identities are trusted (a store just written is read
  // again each time, as a quick rewrite could keep its identity).
  auto counting = std::make_shared<testing::AgeableFileSystem>();
  // Only the reader uses the counting file system; the writer goes through the plain one, so its
  // own reads never show up in the counts below.
  UserDefaults reader(counting, path);
  UserDefaults writer(files, path);
  ASSERT_TRUE(writer.setObject("en", "language"));
  testing::ageFiles(path);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reader.stringForKey("language"), "en");
  EXPECT_EQ(reader.objectForKey("missing"), std::nullopt);
  // Six lookups, five hits and one missing key, cost one read: not finding a key is no reason to
  // load the file again.
  EXPECT_EQ(counting->readsOf(path), 1);

  ASSERT_TRUE(writer.setObject("fr", "language"));
  testing::ageFiles(path);
  EXPECT_EQ(reader.stringForKey("language"), "fr");
  EXPECT_EQ(counting->readsOf(path), 2);

  // With the file gone, the remembered "fr" must not be served any longer.
  ASSERT_TRUE(files->removeItem(path));
  EXPECT_EQ(reader.stringForKey("language"), std::nullopt);
}

TEST_F(UserDefaultsTest, AWriteReadsTheStoreWholeAndKeepsWhatItWrote) {
  auto counting = std::make_shared<testing::ReadCountingFileSystem>();
  UserDefaults defaults(counting, path);
  UserDefaults other(files, path);
  ASSERT_TRUE(defaults.setObject("en", "language"));
  EXPECT_EQ(defaults.stringForKey("language"), "en");
  // Another writer's key, then ours: the read-modify-write reads the file afresh and keeps both.
  ASSERT_TRUE(other.setObject("CH", "region"));
  ASSERT_TRUE(defaults.setObject("fr", "language"));
  // Reset after the writes, since each write reads the store too; the count of 2 below then covers
  // just the two lookups that follow.
  counting->resetCounts();
  EXPECT_EQ(defaults.stringForKey("language"), "fr");
  EXPECT_EQ(defaults.stringForKey("region"), "CH");
  // Just written: each read compares the file's bytes with what this instance wrote.
  EXPECT_EQ(counting->readsOf(path), 2);
  EXPECT_EQ(other.stringForKey("language"), "fr");
}

TEST_F(UserDefaultsTest, AnUnreadableStoreIsToldApartFromAMissingOneEveryRead) {
  UserDefaults defaults(files, path);
  EXPECT_FALSE(defaults.read());
  EXPECT_EQ(defaults.read().status().code(), StatusCode::kNotFound);
  ASSERT_TRUE(files->createDirectory(homePath("Library/Preferences")));
  ASSERT_TRUE(files->writeFileAtomically(path, bytesFromString("not a property list")));
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(defaults.read());
    EXPECT_EQ(defaults.read().status().code(), StatusCode::kUnreadable);
    EXPECT_EQ(defaults.read().status().reason(), "it is not a property list");
  }
  // The plain getters flatten an unreadable store to "no value", the same answer as for a missing
  // file; only read() tells the two apart.
  EXPECT_EQ(defaults.objectForKey("language"), std::nullopt);
  // A tool's write leaves it as it is; the extension's own write starts it afresh.
  const Status kept = defaults.setObjectKeepingUnreadable(Value("en"), "language");
  EXPECT_EQ(kept.code(), StatusCode::kUnreadable);
  EXPECT_EQ(kept.reason(), "it is not a property list");
  EXPECT_EQ(stringFromBytes(*files->readFile(path)), "not a property list");
  ASSERT_TRUE(defaults.setObject("en", "language"));
  EXPECT_EQ(defaults.stringForKey("language"), "en");
  // ... and keeps the unreadable file aside instead of writing over it.
  EXPECT_EQ(stringFromBytes(*files->readFile(path + ".corrupt.1")), "not a property list");
}

using testing::FullDiskFileSystem;
using testing::NoMovesFileSystem;

// Kept aside, then the write fails: the unreadable file goes back, so readers still see it as
// unreadable, not as an empty store.
TEST_F(UserDefaultsTest, AnUnreadableStoreGoesBackWhenTheWriteFails) {
  ASSERT_TRUE(files->createDirectory(homePath("Library/Preferences")));
  ASSERT_TRUE(files->writeFileAtomically(path, bytesFromString("not a property list")));
  // The wrapper is handed to the store alone. Planting the file and checking it afterwards go
  // through the plain file system, so the simulated failure cannot disturb them.
  UserDefaults defaults(std::make_shared<FullDiskFileSystem>(files), path);
  const Status failed = defaults.setObject("en", "language");
  EXPECT_EQ(failed.systemError(), ENOSPC);
  EXPECT_EQ(stringFromBytes(*files->readFile(path)), "not a property list");
  // The aside copy must be gone as well, which shows that the file was moved back and not left in
  // two places.
  EXPECT_FALSE(files->fileExists(path + ".corrupt.1"));
  EXPECT_EQ(defaults.read().status().code(), StatusCode::kUnreadable);
}

TEST_F(UserDefaultsTest, AnUnreadableStoreThatCannotBeMovedAsideIsNotWrittenOver) {
  ASSERT_TRUE(files->createDirectory(homePath("Library/Preferences")));
  ASSERT_TRUE(files->writeFileAtomically(path, bytesFromString("not a property list")));
  UserDefaults defaults(std::make_shared<NoMovesFileSystem>(files), path);
  const Status refused = defaults.setObject("en", "language");
  // The reason is built from the outside in: the operation and path, the step that failed, then
  // the underlying cause.
  EXPECT_EQ(refused.reason(), "cannot write " + path +
                                  ": cannot move the unreadable store aside: refused by the test");
  EXPECT_EQ(stringFromBytes(*files->readFile(path)), "not a property list");
  EXPECT_FALSE(files->fileExists(path + ".corrupt.1"));
}

TEST_F(UserDefaultsTest, StringAndDoubleConversions) {
  UserDefaults defaults(files, path);
  ASSERT_TRUE(defaults.setObject("https://push.example", "host"));
  ASSERT_TRUE(defaults.setObject(42, "int"));
  ASSERT_TRUE(defaults.setObject(1.5, "real"));
  ASSERT_TRUE(defaults.setObject(true, "flag"));
  // The number is taken from the front of the text and the rest is ignored, so "2.75abc" reads as
  // 2.75.
  ASSERT_TRUE(defaults.setObject("2.75abc", "text"));
  ASSERT_TRUE(defaults.setObject(Value::object({{"a", 1}}), "dict"));
  EXPECT_EQ(defaults.stringForKey("host"), "https://push.example");
  EXPECT_EQ(defaults.stringForKey("int"), "42");
  EXPECT_EQ(defaults.stringForKey("real"), "1.5");
  // A flag turns into "1", not "true", in line with its numeric value of 1 below.
  EXPECT_EQ(defaults.stringForKey("flag"), "1");
  EXPECT_EQ(defaults.stringForKey("dict"), std::nullopt);
  EXPECT_EQ(defaults.doubleForKey("int"), 42);
  EXPECT_EQ(defaults.doubleForKey("flag"), 1);
  EXPECT_EQ(defaults.doubleForKey("text"), 2.75);
  EXPECT_EQ(defaults.doubleForKey("dict"), 0);
}

TEST_F(UserDefaultsTest, NullIsRefusedAndTheStoreIsUnchanged) {
  UserDefaults defaults(files, path);
  ASSERT_TRUE(defaults.setObject("v", "k"));
  const auto before = files->readFile(path);
  EXPECT_FALSE(defaults.setObject(Value(), "k"));
  // The null sits inside an array here, so checking just the outermost value would let it through.
  EXPECT_FALSE(defaults.setObject(Value::array({nullptr}), "other"));
  EXPECT_EQ(files->readFile(path), before);
  EXPECT_EQ(defaults.stringForKey("k"), "v");
}

// A write that fails says why, and leaves the store as it was: a value a property list cannot
// hold, a lock that cannot be taken (without it another process's write could be undone), a
// file that cannot be written.
TEST_F(UserDefaultsTest, FailedWritesSayWhy) {
  UserDefaults defaults(files, path);
  ASSERT_TRUE(defaults.setObject("v", "k"));
  const auto before = files->readFile(path);

  const Status unstorable = defaults.setObject(Value::array({nullptr}), "other");
  EXPECT_FALSE(unstorable);
  EXPECT_EQ(unstorable.reason(), "a property list cannot hold null");
  // No system call failed, the value itself was refused, so the system error stays 0.
  EXPECT_EQ(unstorable.systemError(), 0);
  EXPECT_EQ(unstorable.code(), StatusCode::kUnstorable);
  // The callback edits the dictionary in place and returns true, yet the result is still checked
  // before it is stored.
  const Status changedToNull = defaults.updateDictionary([](Value& dict) {
    dict["k"] = nullptr;
    return true;
  });
  EXPECT_EQ(changedToNull.reason(), "a property list cannot hold null");

  const std::string lock = path + ".lock";
  // The earlier successful write may have left a lock file here; it has to go before a folder can
  // take its name. Opening that folder as the lock file then fails with EISDIR.
  std::filesystem::remove(lock);
  std::filesystem::create_directories(lock + "/in-the-way");
  const Status unlocked = defaults.setObject("w", "k");
  EXPECT_EQ(unlocked.systemError(), EISDIR);
  EXPECT_EQ(unlocked.code(), StatusCode::kUnwritable);
  EXPECT_EQ(unlocked.reason(),
            "cannot write " + path + ": cannot open the lock file " + lock + ": Is a directory");
  const Status kept = defaults.setObjectKeepingUnreadable(Value("w"), "k");
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.code(), StatusCode::kUnwritable);
  // The same failure without the "cannot write" prefix that setObject puts in front; code and
  // system error match.
  EXPECT_EQ(kept.reason(), "cannot open the lock file " + lock + ": Is a directory");
  EXPECT_EQ(kept.systemError(), EISDIR);
  EXPECT_EQ(files->readFile(path), before);
  // The folder holds another one, so a plain remove would fail; remove_all takes both.
  std::filesystem::remove_all(lock);

  // The store's place taken by a folder.
  UserDefaults blocked(files, homePath("Library/Preferences/blocked.plist"));
  std::filesystem::create_directories(blocked.path() + "/in-the-way");
  // The key was never stored, yet the removal still gets as far as renaming a new file into place,
  // where the folder stops it.
  const Status unwritten = blocked.removeObjectForKey("k");
  EXPECT_EQ(unwritten.systemError(), EISDIR);
  EXPECT_EQ(unwritten.reason(), "cannot write " + blocked.path() +
                                    ": cannot rename the temporary file into place: Is a "
                                    "directory");
  EXPECT_EQ(defaults.stringForKey("k"), "v");
}

TEST_F(UserDefaultsTest, BinaryFileWrittenByAnotherToolIsRead) {
  ASSERT_TRUE(files->createDirectory(homePath("Library/Preferences")));
  const auto fixture = files->readFile(testing::testDataPath("plist/sample.binary.plist"));
  // Stops the test here if the fixture cannot be read, before the next line dereferences it.
  ASSERT_TRUE(fixture);
  ASSERT_TRUE(files->writeFileAtomically(path, *fixture));
  UserDefaults defaults(files, path);
  EXPECT_EQ(defaults.stringForKey("integer"), "42");
  ASSERT_TRUE(defaults.setObject("added", "new"));
  // Adding a key rewrites the whole store, so entries this test never touched must survive it,
  // including raw data with a zero byte and 255.
  EXPECT_EQ(defaults.objectForKey("data"), Value::binary({0, 1, 2, 255}));
}

TEST_F(UserDefaultsTest, ConcurrentWritersOnTwoInstancesLoseNothing) {
  UserDefaults first(files, path);
  UserDefaults second(files, path);
  auto writeKeys = [](UserDefaults& store, const std::string& prefix) {
    // The prefixes keep the keys apart, a0 to a19 and b0 to b19, so 2 x 20 = 40 entries must
    // remain; a smaller total means one writer saved over the other's key.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(store.setObject(i, prefix + std::to_string(i)));
  };
  // std::thread copies its arguments, and the lambda takes the store by reference, so std::ref is
  // needed to pass the instance itself.
  std::thread a(writeKeys, std::ref(first), "a");
  std::thread b(writeKeys, std::ref(second), "b");
  a.join();
  b.join();
  EXPECT_EQ(first.dictionaryRepresentation().size(), 40u);
}

}  // namespace
}  // namespace zelk
