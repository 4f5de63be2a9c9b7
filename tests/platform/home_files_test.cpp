// Files in a home laid out carelessly or with intent, and a full disk: a FIFO, socket or device
// where a store or lock should be never blocks and reads as unreadable; appends are whole or
// absent; a file system confined to the home never reads, writes, lists or removes through a
// symbolic link that leads out of it (one that stays inside is followed); unreadable stores are
// kept aside as a bounded number of copies, the newest first, each named to the file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"
#include "zelkpush/base/limits.h"
#include "zelkpush/platform/device.h"
#include "zelkpush/platform/forwarding_file_system.h"
#include "zelkpush/platform/internal/file_lock.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"
#include "zelkpush/platform/linux/internal/linux_intents.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

using testing::readText;
using testing::writeText;

// The kinds of special file a careless or hostile host may leave where a file should be. Each
// makes one at the path and answers false when this machine cannot.
struct SpecialFile {
  std::string name;
  std::function<bool(const std::string&)> make;
};

// A bound socket, closed again: its name stays on the disk as a socket file.
bool makeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound;
}

std::vector<SpecialFile> specialFiles() {
  return {
      {"FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }},
      {"socket", makeSocket},
      // A copy of /dev/null's node: mknod needs root, so elsewhere the row is left out.
      {"character device",
       [](const std::string& path) {
         struct stat null {};
         return ::stat("/dev/null", &null) == 0 &&
                ::mknod(path.c_str(), S_IFCHR | 0644, null.st_rdev) == 0;
       }},
  };
}

// Every call of the file system that meets the special file returns (the test would hang on a
// blocking open), and none of them takes it for a file.
TEST(SpecialFilesTest, ReadsAppendsAndLocksNeverBlockAndRefuseThem) {
  for (const SpecialFile& special : specialFiles()) {
    SCOPED_TRACE(special.name);
    TempHome home;
    LinuxFileSystem files(home.path());
    const std::string path = home / "store";
    if (!special.make(path)) {
      std::cout << "[ NOTE ] cannot make a " << special.name << " here; row left out\n";
      continue;
    }
    EXPECT_TRUE(files.fileExists(path));
    EXPECT_EQ(files.readFile(path), std::nullopt);
    EXPECT_EQ(files.identity(path), std::nullopt);
    const Status appended = files.appendToFile(path, bytesFromString("record\n"));
    EXPECT_FALSE(appended);
    EXPECT_EQ(appended.reason(), "something that is not a regular file is in its place");

    // A lock file of that kind is not taken, and says why.
    const std::string lockPath = home / "store.lock";
    ASSERT_TRUE(special.make(lockPath));
    const FileLock lock(lockPath);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.status().reason(), "cannot open the lock file " + lockPath +
                                          ": something that is not a regular file is in its place");

    // Kept aside like any unreadable store: the write then starts the store afresh.
    ASSERT_TRUE(moveUnreadableStoreAside(files, path));
    EXPECT_TRUE(files.writeFileAtomically(path, bytesFromString("fresh")));
    EXPECT_EQ(readText(path), "fresh");
    struct stat kept {};
    ASSERT_EQ(::lstat(keptAsidePath(path, 1).c_str(), &kept), 0);
    EXPECT_FALSE(S_ISREG(kept.st_mode));
  }
}

// Records what the file system is told about kept-aside copies.
class KeptAsideRecorder : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  void keptAside(const std::string& store, const std::string& copy,
                 const std::string& problem) override {
    std::lock_guard lock(mutex_);
    events.push_back(store + " -> " + copy + " (" + problem + ")");
  }
  std::mutex mutex_;
  std::vector<std::string> events;
};

TEST(KeptAsideCopiesTest, EachUnreadableStoreIsKeptTheOldestGoingBeyondTheBound) {
  TempHome home;
  auto files = std::make_shared<KeptAsideRecorder>(std::make_shared<LinuxFileSystem>());
  const std::string store = home / "store.plist";
  std::vector<std::string> expectedEvents;
  const std::size_t rounds = kKeptAsideCopies + 2;
  for (std::size_t round = 1; round <= rounds; ++round) {
    writeText(store, "broken " + std::to_string(round));
    ASSERT_TRUE(moveUnreadableStoreAside(*files, store, "problem " + std::to_string(round)));
    EXPECT_FALSE(fs::exists(store));
    expectedEvents.push_back(store + " -> " + store + ".corrupt.1 (problem " +
                             std::to_string(round) + ")");
    // The newest is number 1, each earlier one a number up, as many as the bound keeps.
    for (std::size_t number = 1; number <= kKeptAsideCopies; ++number) {
      const std::string copy = keptAsidePath(store, number);
      if (number <= round) {
        EXPECT_EQ(readText(copy), "broken " + std::to_string(round + 1 - number)) << copy;
      } else {
        EXPECT_FALSE(fs::exists(copy)) << copy;
      }
    }
    EXPECT_FALSE(fs::exists(keptAsidePath(store, kKeptAsideCopies + 1)));
  }
  EXPECT_EQ(files->events, expectedEvents);

  // A write that then fails puts the store back and the copies back down: nothing is lost but
  // the oldest, which had to go to make room.
  writeText(store, "broken again");
  ASSERT_TRUE(moveUnreadableStoreAside(*files, store));
  putUnreadableStoreBack(*files, store);
  EXPECT_EQ(readText(store), "broken again");
  for (std::size_t number = 1; number < kKeptAsideCopies; ++number) {
    EXPECT_EQ(readText(keptAsidePath(store, number)),
              "broken " + std::to_string(rounds + 1 - number));
  }
  EXPECT_FALSE(fs::exists(keptAsidePath(store, kKeptAsideCopies)));

  // A missing store is not kept aside, and the copies stay where they are.
  fs::remove(store);
  EXPECT_FALSE(moveUnreadableStoreAside(*files, store));
  EXPECT_EQ(readText(keptAsidePath(store, 1)), "broken " + std::to_string(rounds));
}

TEST(AppendTest, AppendsCreateTheFileAndAddWholeRecords) {
  TempHome home;
  LinuxFileSystem files(home.path());
  const std::string path = home / "records.jsonl";
  ASSERT_TRUE(files.appendToFile(path, bytesFromString("one\n")));
  ASSERT_TRUE(files.appendToFile(path, bytesFromString("two\n")));
  EXPECT_EQ(readText(path), "one\ntwo\n");
  EXPECT_FALSE(files.appendToFile(home / "missing/records.jsonl", bytesFromString("x\n")));
  fs::create_directories(home / "folder");
  EXPECT_FALSE(files.appendToFile(home / "folder", bytesFromString("x\n")));
}

// A tmpfs of 256 KiB mounted for one test (root only; tests elsewhere skip).
class SmallDisk {
 public:
  explicit SmallDisk(std::string path) : path_(std::move(path)) {
    fs::create_directories(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

  // Fills the disk with one file until a write fails for want of space.
  void fill() {
    const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(error, ENOSPC);
  }
  void free() { fs::remove(path_ + "/filler"); }

 private:
  std::string path_;
  bool mounted_ = false;
};

INSendMessageIntent messageIntent(const std::string& text) {
  NSPersonNameComponents name;
  name.setNickname(std::string("Ann"));
  INPerson sender(std::nullopt, name, std::string("Ann"), nullptr, std::nullopt, std::nullopt, {},
                  INPersonSuggestionType::None);
  return INSendMessageIntent(std::nullopt, INOutgoingMessageType::Text, text, std::nullopt,
                             "conv-1", "zelkchat", std::move(sender), "intent-" + text);
}

// Records every failed append, as the tool's run recorder does.
class AppendRecorder : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  Status appendToFile(const std::string& path, const Bytes& bytes) override {
    Status appended = ForwardingFileSystem::appendToFile(path, bytes);
    if (!appended) failures.push_back(path + ": " + appended.reason());
    return appended;
  }
  std::vector<std::string> failures;
};

// A full disk cuts a donation's line short: the file goes back to its old length (the next
// record would otherwise join the torn one), the failure reaches the file system's decorators
// and the donation's completion, and once space is free the next record is a line of its own.
TEST(AppendTest, ADonationOnAFullDiskIsWholeOrAbsent) {
  TempHome outer;
  SmallDisk disk(outer / "disk");
  if (!disk.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  }
  const std::string home = outer / "disk/home";
  auto files = std::make_shared<AppendRecorder>(std::make_shared<LinuxFileSystem>(home));
  auto device = std::make_shared<Device>(home, DeviceFacts{}, files);
  LinuxIntents intents(device, files);
  const std::string path = intents.donationsPath();
  std::optional<NSError> outcome;
  intents.donate(INInteraction(messageIntent("first")),
                 [&](std::optional<NSError> error) { outcome = error; });
  ASSERT_FALSE(outcome) << outcome->localizedDescription;
  const std::string before = readText(path);
  ASSERT_FALSE(before.empty());

  disk.fill();
  // Longer than what is left of the file's last page, so the write is cut short.
  intents.donate(INInteraction(messageIntent(std::string(9000, 'x'))),
                 [&](std::optional<NSError> error) { outcome = error; });
  ASSERT_TRUE(outcome) << "the donation on a full disk was reported as recorded";
  EXPECT_NE(outcome->localizedDescription.find("No space left on device"), std::string::npos)
      << outcome->localizedDescription;
  EXPECT_EQ(readText(path), before) << "a partial record was left in the file";
  ASSERT_EQ(files->failures.size(), 1u);
  EXPECT_EQ(files->failures[0], path + ": cannot append to the file: No space left on device");

  disk.free();
  outcome.reset();
  intents.donate(INInteraction(messageIntent("third")),
                 [&](std::optional<NSError> error) { outcome = error; });
  ASSERT_FALSE(outcome) << outcome->localizedDescription;
  std::istringstream lines(readText(path));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(Value::accept(line)) << "line " << count << " is not a record: " << line;
  }
  EXPECT_EQ(count, 2);
}

// A folder outside the home, holding a user's file, and links to it from inside the home.
class ConfinedHomeTest : public ::testing::Test {
 protected:
  ConfinedHomeTest() : home_(outer_ / "home"), outside_(outer_ / "outside"), files_(home_) {
    fs::create_directories(home_ + "/inside");
    writeText(outside_ + "/users-file", "the user's own");
    writeText(home_ + "/inside/ours", "ours");
    fs::create_symlink(outside_, home_ + "/out");                      // a folder leading out
    fs::create_symlink(outside_ + "/users-file", home_ + "/outfile");  // a file leading out
    fs::create_symlink(outside_ + "/nothing-yet", home_ + "/dangling");
    fs::create_symlink(home_ + "/inside", home_ + "/in");  // stays inside: followed
    fs::create_symlink("../outside", home_ + "/relative-out");
  }

  // Every entry under the outside folder with its text.
  std::map<std::string, std::string> outsideTree() const {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(outside_)) {
      tree[entry.path().string()] = entry.is_regular_file() ? readText(entry.path()) : "<folder>";
    }
    return tree;
  }

  TempHome outer_;
  std::string home_;
  std::string outside_;
  LinuxFileSystem files_;
};

TEST_F(ConfinedHomeTest, NothingOutsideIsReadWrittenListedOrRemovedThroughALink) {
  const auto before = outsideTree();
  const Bytes bytes = bytesFromString("written");
  for (const std::string folder : {"out", "relative-out", "out/sub"}) {
    SCOPED_TRACE(folder);
    const std::string inFolder = home_ + "/" + folder;
    EXPECT_EQ(files_.readFile(inFolder + "/users-file"), std::nullopt);
    EXPECT_EQ(files_.attributes(inFolder + "/users-file"), std::nullopt);
    EXPECT_EQ(files_.identity(inFolder + "/users-file"), std::nullopt);
    EXPECT_EQ(files_.contentsOfDirectory(inFolder), std::nullopt);
    EXPECT_TRUE(files_.enumerate(inFolder, false).empty());
    EXPECT_FALSE(files_.isDirectory(inFolder));
    const Status written = files_.writeFileAtomically(inFolder + "/new", bytes);
    EXPECT_FALSE(written);
    EXPECT_EQ(written.reason(), "a symbolic link on the way leads out of " + home_);
    EXPECT_FALSE(files_.writeFileAtomicallyUnsynced(inFolder + "/new", bytes));
    EXPECT_FALSE(files_.appendToFile(inFolder + "/users-file", bytes));
    EXPECT_FALSE(files_.removeItem(inFolder + "/users-file"));
    EXPECT_FALSE(files_.touchItem(inFolder + "/users-file"));
    EXPECT_FALSE(files_.createDirectory(inFolder + "/made"));
    EXPECT_FALSE(files_.moveItem(home_ + "/inside/ours", inFolder + "/moved"));
    EXPECT_FALSE(files_.moveItem(inFolder + "/users-file", home_ + "/taken"));
  }
  // A file leading out is there (a store there is unreadable, kept aside, never written as new)
  // but is not read; a dangling link leads nowhere and is not followed either.
  for (const std::string link : {"outfile", "dangling"}) {
    SCOPED_TRACE(link);
    EXPECT_TRUE(files_.fileExists(home_ + "/" + link));
    EXPECT_EQ(files_.readFile(home_ + "/" + link), std::nullopt);
    EXPECT_FALSE(files_.appendToFile(home_ + "/" + link, bytes));
    EXPECT_FALSE(files_.touchItem(home_ + "/" + link));
  }
  EXPECT_EQ(outsideTree(), before);

  // The links themselves are the home's: they may be moved aside or removed (never what they
  // name), and a whole-file write replaces the link with a file of the home's own.
  ASSERT_TRUE(moveUnreadableStoreAside(files_, home_ + "/outfile"));
  EXPECT_TRUE(fs::is_symlink(keptAsidePath(home_ + "/outfile", 1)));
  ASSERT_TRUE(files_.writeFileAtomically(home_ + "/dangling", bytes));
  EXPECT_FALSE(fs::is_symlink(home_ + "/dangling"));
  EXPECT_FALSE(fs::exists(outside_ + "/nothing-yet"));
  ASSERT_TRUE(files_.removeItem(home_ + "/out"));
  EXPECT_EQ(outsideTree(), before);
}

TEST_F(ConfinedHomeTest, LinksThatStayInsideAreFollowed) {
  const Bytes bytes = bytesFromString("written");
  EXPECT_EQ(files_.readFile(home_ + "/in/ours"), bytesFromString("ours"));
  EXPECT_EQ(files_.contentsOfDirectory(home_ + "/in"), std::vector<std::string>{"ours"});
  EXPECT_TRUE(files_.writeFileAtomically(home_ + "/in/new", bytes));
  EXPECT_TRUE(files_.appendToFile(home_ + "/in/new", bytes));
  EXPECT_EQ(readText(home_ + "/inside/new"), "writtenwritten");
  EXPECT_TRUE(files_.createDirectory(home_ + "/in/made/deeper"));
  EXPECT_TRUE(fs::is_directory(home_ + "/inside/made/deeper"));
  EXPECT_TRUE(files_.removeItem(home_ + "/in/new"));
  EXPECT_FALSE(fs::exists(home_ + "/inside/new"));
  // Paths outside the home are the caller's own choice, used as they are.
  LinuxFileSystem unconfined;
  EXPECT_EQ(unconfined.readFile(home_ + "/out/users-file"), bytesFromString("the user's own"));
  EXPECT_EQ(files_.readFile(outside_ + "/users-file"), bytesFromString("the user's own"));
}

// The identity a store compares is the file's own, as stat tells it, however the path reaches
// the file: the confinement check's look at the last part stands in for stat only on a plain path.
TEST_F(ConfinedHomeTest, AFileIsTheSameFileThroughEveryPathThatReachesIt) {
  ASSERT_EQ(::symlink((home_ + "/inside/ours").c_str(), (home_ + "/ours-link").c_str()), 0);
  ASSERT_EQ(::symlink((home_ + "/inside/none").c_str(), (home_ + "/to-nothing").c_str()), 0);
  struct stat real {};
  ASSERT_EQ(::stat((home_ + "/inside/ours").c_str(), &real), 0);
  for (const std::string path : {"/inside/ours", "/in/ours", "/ours-link", "/inside/./ours",
                                 "/in/../inside/ours", "//inside/ours"}) {
    SCOPED_TRACE(path);
    const auto identity = files_.identity(home_ + path);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->inode, static_cast<std::uint64_t>(real.st_ino));
    EXPECT_EQ(identity->size, static_cast<std::int64_t>(real.st_size));
    EXPECT_TRUE(files_.fileExists(home_ + path));
  }
  // A folder, a link to nothing and a missing file have no identity. The folder is there, and
  // so is the link (something in the store's place that cannot be read); the missing file not.
  EXPECT_EQ(files_.identity(home_ + "/inside"), std::nullopt);
  EXPECT_TRUE(files_.fileExists(home_ + "/inside"));
  EXPECT_EQ(files_.identity(home_ + "/to-nothing"), std::nullopt);
  EXPECT_TRUE(files_.fileExists(home_ + "/to-nothing"));
  for (const std::string path : {"/inside/none", "/missing/deeper"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(files_.identity(home_ + path), std::nullopt);
    EXPECT_FALSE(files_.fileExists(home_ + path));
  }
}

// Downloads are made by the transfer itself in the home's tmp folder: a link there leading out
// is replaced by a folder of the home's own, so no download lands outside.
TEST_F(ConfinedHomeTest, TheDownloadsFolderIsNeverALinkOutOfTheHome) {
  const auto before = outsideTree();
  fs::create_symlink(outside_, home_ + "/tmp");
  const Platform platform = testing::makeTestPlatform(home_);
  EXPECT_FALSE(fs::is_symlink(home_ + "/tmp"));
  EXPECT_TRUE(fs::is_directory(home_ + "/tmp"));
  EXPECT_EQ(outsideTree(), before);
}

// A lock file never follows a link: O_CREAT would make a file wherever a dangling one points.
TEST_F(ConfinedHomeTest, LockFilesNeverFollowALink) {
  for (const std::string link : {"dangling", "outfile", "in/ours"}) {
    SCOPED_TRACE(link);
    const std::string lockPath = home_ + "/" + link + ".lock";
    fs::create_symlink(home_ + "/" + link, lockPath);
    const FileLock lock(lockPath);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.status().reason(),
              "cannot open the lock file " + lockPath + ": a symbolic link is in its place");
  }
  // Nor is one made in a folder that leads out of the home, however deep.
  for (const std::string folder : {"out", "out/sub", "relative-out/sub/deeper"}) {
    SCOPED_TRACE(folder);
    const std::string lockPath = home_ + "/" + folder + "/store.lock";
    const FileLock lock(lockPath);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.status().reason(), "cannot open the lock file " + lockPath +
                                          ": a symbolic link on the way leads out of " + home_);
  }
  // Inside the home a link on the way is followed.
  EXPECT_TRUE(FileLock(home_ + "/in/store.lock").held());
  EXPECT_TRUE(fs::is_regular_file(home_ + "/inside/store.lock"));
  EXPECT_FALSE(fs::exists(outside_ + "/nothing-yet"));
  EXPECT_EQ(readText(outside_ + "/users-file"), "the user's own");
  EXPECT_FALSE(fs::exists(outside_ + "/store.lock"));
  EXPECT_FALSE(fs::exists(outside_ + "/sub"));
}

}  // namespace
}  // namespace zelk
