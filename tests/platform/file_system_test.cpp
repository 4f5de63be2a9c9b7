// The Linux file service: moves that never replace, hidden entries, enumeration, atomic writes.
#include "zelkpush/platform/linux/internal/linux_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>

#include "tests/support/temp_home.h"

namespace zelk {
namespace {

class FileSystemTest : public testing::TempHomeTest {
 protected:
  void write(const std::string& relative, const std::string& text) {
    // A failed assertion returns from this helper only; the test that called it runs on.
    ASSERT_TRUE(files.writeFileAtomically(homePath(relative), bytesFromString(text)));
  }
  std::string read(const std::string& relative) {
    const auto bytes = files.readFile(homePath(relative));
    return bytes ? stringFromBytes(*bytes) : "<none>";
  }
  LinuxFileSystem files;
};

TEST_F(FileSystemTest, CreateDirectoryWithIntermediates) {
  EXPECT_TRUE(files.createDirectory(homePath("a/b/c")));
  EXPECT_TRUE(files.isDirectory(homePath("a/b/c")));
  EXPECT_TRUE(files.createDirectory(homePath("a/b/c")));  // already there
  write("file", "x");
  // A folder that exists counts as success, but a file in the way does not, whether it stands at
  // the path itself or at one of its parents.
  EXPECT_FALSE(files.createDirectory(homePath("file")));
  EXPECT_FALSE(files.createDirectory(homePath("file/sub")));
}

TEST_F(FileSystemTest, MoveFailsWhenDestinationExists) {
  write("from", "new");
  write("to", "old");
  EXPECT_FALSE(files.moveItem(homePath("from"), homePath("to")));
  // A refused move leaves both sides as they were. A plain rename would have replaced `to` without
  // a word, so the service has to rule that out.
  EXPECT_EQ(read("to"), "old");
  EXPECT_EQ(read("from"), "new");
  EXPECT_TRUE(files.moveItem(homePath("from"), homePath("moved")));
  EXPECT_EQ(read("moved"), "new");
  EXPECT_FALSE(files.fileExists(homePath("from")));
  EXPECT_FALSE(files.moveItem(homePath("missing"), homePath("x")));
  // The parent folders of the destination are not made on the way; the caller creates them first.
  EXPECT_FALSE(files.moveItem(homePath("moved"), homePath("no/dir/x")));
}

TEST_F(FileSystemTest, MoveAcrossFileSystemsCopies) {
  // /dev/shm is a separate tmpfs on Linux; skip where it is absent or the same device.
  struct stat shm {};
  struct stat here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(home().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system";
  }
  testing::TempHome unused;  // keeps naming unique
  const std::string other = "/dev/shm/" + lastPathComponent(unused.path()) + "-move";
  write("src", "payload");
  // A rename cannot cross file systems, so here the content has to be copied and the source
  // removed afterwards.
  ASSERT_TRUE(files.moveItem(homePath("src"), other));
  EXPECT_FALSE(files.fileExists(homePath("src")));
  EXPECT_EQ(stringFromBytes(*files.readFile(other)), "payload");
  write("src2", "again");
  // The rule against replacing holds on the copying path too: `other` exists from the first move,
  // and the source must survive the refusal.
  EXPECT_FALSE(files.moveItem(homePath("src2"), other));
  EXPECT_TRUE(files.fileExists(homePath("src2")));
  // This file lies outside the temporary home, so the test removes it by hand.
  files.removeItem(other).ignore();
}

TEST_F(FileSystemTest, RemoveFilesAndTrees) {
  write("f", "x");
  EXPECT_TRUE(files.createDirectory(homePath("tree/sub")));
  write("tree/sub/f", "y");
  EXPECT_TRUE(files.removeItem(homePath("f")));
  EXPECT_TRUE(files.removeItem(homePath("tree")));
  EXPECT_FALSE(files.fileExists(homePath("tree")));
  // Removing what is already gone is a failure, so a caller that does not mind has to ignore the
  // status.
  EXPECT_FALSE(files.removeItem(homePath("tree")));
}

TEST_F(FileSystemTest, ListingLeavesOutHiddenEntries) {
  write("b", "1");
  write("a", "2");
  write(".hidden", "3");
  EXPECT_TRUE(files.createDirectory(homePath("dir")));
  const auto names = files.contentsOfDirectory(home());
  ASSERT_TRUE(names);
  // Compared as returned, without sorting here: `b` was written before `a`, so the listing itself
  // has to be in name order. It holds bare names, not paths.
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b", "dir"}));
  EXPECT_FALSE(files.contentsOfDirectory(homePath("missing")));
  // A file in place of a folder gives no list at all, which a caller can tell from the empty list
  // of an empty folder.
  EXPECT_FALSE(files.contentsOfDirectory(homePath("a")));
}

TEST_F(FileSystemTest, EnumerationIsRecursiveWithSizesAndTimes) {
  EXPECT_TRUE(files.createDirectory(homePath("d/e")));
  write("d/e/f", std::string(5000, 'x'));
  write("d/.secret", "s");
  EXPECT_TRUE(files.createDirectory(homePath(".hiddendir")));
  write(".hiddendir/inner", "i");

  auto entries = files.enumerate(home(), true);
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path.substr(home().size()));
  // Sorted here because the test does not rely on the order in which the walk finds entries.
  std::sort(paths.begin(), paths.end());
  // `inner` has no leading dot of its own; it is left out because the walk does not go down into a
  // hidden folder.
  EXPECT_EQ(paths, (std::vector<std::string>{"/d", "/d/e", "/d/e/f"}));
  const auto file = std::find_if(entries.begin(), entries.end(),
                                 [&](const FileEntry& e) { return e.path == homePath("d/e/f"); });
  ASSERT_NE(file, entries.end());
  EXPECT_FALSE(file->isDirectory);
  EXPECT_EQ(file->logicalSize, 5000u);
  // Space on disk is counted in blocks, so 5000 bytes take more than one block of 4096. File
  // systems round differently, hence only a lower bound.
  EXPECT_GE(file->allocatedSize, 4096u);
  ASSERT_TRUE(file->modificationTime);
  EXPECT_GT(*file->modificationTime, 1.6e9);

  // With hidden entries the six are `d`, `d/e`, `d/e/f`, `d/.secret`, `.hiddendir` and
  // `.hiddendir/inner`.
  EXPECT_EQ(files.enumerate(home(), false).size(), 6u);
  // Unlike contentsOfDirectory, a missing folder gives an empty result here and no sign of
  // failure.
  EXPECT_TRUE(files.enumerate(homePath("missing"), true).empty());
}

// Lowers the soft limit of open descriptors so that only `spare` more can be opened; restores it
// on destruction.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      // The entries of this folder are named by descriptor number, which is what stoi reads.
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    // Starts from the saved values so that the hard limit stays as it was; an ordinary process may
    // then raise the soft limit again in the destructor.
    rlimit lowered = saved_;
    // The limit is one past the highest number that can be handed out: with `highest` 6 and
    // `spare` 8 it is 15, and 14 is the last descriptor possible.
    lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  // A copy would put the old limit back when it ends, while the first guard is still meant to
  // hold.
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// A listing error (here: no descriptor left to open a deep directory) costs only the entries that
// directory holds; the listing goes on with the others.
TEST_F(FileSystemTest, EnumerationGoesOnAfterAListingError) {
  std::vector<std::string> keeps;
  // Three chains, so that trouble in the depth of one can show whether the others are still
  // walked.
  for (const char* chain : {"a", "b", "c"}) {
    std::string path = homePath(chain);
    // One folder for the chain's name and 40 below it make 41. A walk that keeps a descriptor open
    // for each level cannot reach the bottom with 8 to spare.
    for (int depth = 0; depth < 40; ++depth) path += "/d";
    ASSERT_TRUE(files.createDirectory(path));
    keeps.push_back(path + "/keep");
    ASSERT_TRUE(files.writeFileAtomically(keeps.back(), bytesFromString("k")));
  }
  // Declared outside the block, so the checks below run with the normal limit back in force.
  std::vector<FileEntry> entries;
  {
    const DescriptorLimit limit(8);  // fewer than the depth of a chain
    entries = files.enumerate(home(), true);
  }
  for (const std::string& keep : keeps) {
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const FileEntry& e) {
      return e.path == keep;
    })) << keep;
  }
  // 3 x 42 = 126. The exact count also catches an entry that is reported twice, which the search
  // for the `keep` files would miss.
  EXPECT_EQ(entries.size(), 3u * 42u);  // each chain: 41 directories and one file
}

TEST_F(FileSystemTest, AtomicWriteReplacesWholeAndLeavesNoTemporaries) {
  // The longer text goes first: if the second write went over it in place without cutting it, the
  // tail would still be there.
  write("f", "first version, rather long");
  write("f", "second");
  EXPECT_EQ(read("f"), "second");
  EXPECT_EQ(*files.contentsOfDirectory(home()), std::vector<std::string>{"f"});
  // contentsOfDirectory leaves out hidden names and so could not show a leftover temporary; this
  // listing includes them.
  const auto all = files.enumerate(home(), false);
  EXPECT_EQ(all.size(), 1u);  // no hidden temporary left behind
  EXPECT_FALSE(files.writeFileAtomically(homePath("missing/f"), bytesFromString("x")));
  EXPECT_FALSE(files.writeFileAtomically(home(), bytesFromString("x")));
}

TEST_F(FileSystemTest, CacheFileWriteReplacesWholeKeepsTheModeAndLeavesNoTemporaries) {
  ASSERT_TRUE(files.writeFileAtomicallyUnsynced(homePath("c"), bytesFromString("first, longer")));
  ASSERT_EQ(::chmod(homePath("c").c_str(), 0600), 0);
  // The rename puts a new file under the old name, and the mode belongs to the file, not to the
  // name, so 0600 has to hold for the new one as well.
  ASSERT_TRUE(files.writeFileAtomicallyUnsynced(homePath("c"), bytesFromString("second")));
  EXPECT_EQ(read("c"), "second");
  struct stat info {};
  ASSERT_EQ(::stat(homePath("c").c_str(), &info), 0);
  // st_mode also carries the file type; the mask keeps just the permission, set-id and sticky
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(files.enumerate(home(), false).size(), 1u);  // no hidden temporary left behind
  EXPECT_FALSE(files.writeFileAtomicallyUnsynced(homePath("missing/c"), bytesFromString("x")));
  EXPECT_FALSE(files.writeFileAtomicallyUnsynced(home(), bytesFromString("x")));
}

// A write killed between creating its temporary and the rename leaves ".<name>.tmp-XXXXXX"
// behind. The next write of the same file removes the temporaries older than its own; those of
// other files, newer ones (a write under way) and other hidden files stay.
TEST_F(FileSystemTest, AWriteRemovesOlderTemporariesOfTheSameFileOnly) {
  using Write = Status (LinuxFileSystem::*)(const std::string&, const Bytes&);
  // Both writers go through the same steps, each in a folder of its own, so the leftovers of one
  // cannot affect the other.
  const std::pair<const char*, Write> writers[] = {
      {"durable", &LinuxFileSystem::writeFileAtomically},
      {"cache", &LinuxFileSystem::writeFileAtomicallyUnsynced},
  };
  for (const auto& [name, writeFile] : writers) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(files.createDirectory(homePath(name)));
    const std::string dir = homePath(name);
    // Plants a file and moves its times away from now by the given seconds; negative means older.
    // The times are set after the write, which would otherwise leave them at the present.
    auto leave = [&](const std::string& file, long secondsFromNow) {
      const std::string path = dir + "/" + file;
      ASSERT_TRUE(files.writeFileAtomically(path, bytesFromString("left behind")));
      struct timespec times[2];
      ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
      times[0].tv_sec += secondsFromNow;
      // The first entry is the access time, the second the modification time; both get the same
      // value.
      times[1] = times[0];
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    leave(".store.plist.tmp-Ab3dE9", -3600);
    leave(".store.plist.tmp-zz0000", -1);
    leave(".store.plist.tmp-Fut7re", 3600);    // written after this write began
    leave(".other.plist.tmp-Ab3dE9", -3600);   // another file's
    leave(".store.plist.tmp-toolong", -3600);  // not a temporary's name
    leave(".store.plist.lock", -3600);

    ASSERT_TRUE((files.*writeFile)(dir + "/store.plist", bytesFromString("stored")));
    std::vector<std::string> left;
    for (const FileEntry& entry : files.enumerate(dir, false)) {
      left.push_back(lastPathComponent(entry.path));
    }
    std::sort(left.begin(), left.end());
    // Of the six planted files, the two that fit the name and are older, by 3600 seconds and by 1,
    // are gone; the other four stay beside the new file. Byte order puts the names with a leading
    // dot first.
    EXPECT_EQ(left, (std::vector<std::string>{".other.plist.tmp-Ab3dE9", ".store.plist.lock",
                                              ".store.plist.tmp-Fut7re", ".store.plist.tmp-toolong",
                                              "store.plist"}));
    EXPECT_EQ(read(std::string(name) + "/store.plist"), "stored");
  }
}

// Lowers the soft limit of file sizes to `bytes`, with the signal that would otherwise end the
// process ignored, so a longer write fails with EFBIG; restores both on destruction.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, since savedSignal_ is initialised ahead of the
  // constructor's body.
  explicit FileSizeLimit(rlim_t bytes) : savedSignal_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // Comes after the limit is back: in the other order, a write in between could still hit the
    // low limit with the signal's old action in force and end the process.
    std::signal(SIGXFSZ, savedSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  void (*savedSignal_)(int);
  rlimit saved_{};
};

// Each failure says which step failed and the system's words for why, with its error number
// (0 where no system call failed); a failed write leaves neither the target changed nor a
// temporary behind.
TEST_F(FileSystemTest, FailuresSayWhy) {
  // This file and the two folders are the state shared by the cases; since each call has to fail,
  // it must look the same after the last one.
  write("file", "kept");
  ASSERT_TRUE(files.createDirectory(homePath("folder/inside")));
  struct Case {
    const char* what;
    // Kept as a function so that the call happens inside the loop, one case at a time, and not
    // while the table is built.
    std::function<Status()> call;
    int systemError;
    const char* reason;
  };
  const Bytes x = bytesFromString("x");
  const Case cases[] = {
      {"a folder where a file is", [&] { return files.createDirectory(homePath("file")); }, ENOTDIR,
       "cannot create the folder: Not a directory"},
      {"a folder below a file", [&] { return files.createDirectory(homePath("file/sub")); },
       ENOTDIR, "cannot create the folder: Not a directory"},
      {"a folder with no path", [&] { return files.createDirectory(""); }, 0, "the path is empty"},
      {"a move of a missing item",
       [&] { return files.moveItem(homePath("missing"), homePath("to")); }, ENOENT,
       "cannot find the item to move: No such file or directory"},
      {"a move onto an existing file",
       [&] { return files.moveItem(homePath("folder"), homePath("file")); }, EEXIST,
       "the destination already exists"},
      {"a move into a missing folder",
       [&] { return files.moveItem(homePath("file"), homePath("no/dir/x")); }, ENOENT,
       "cannot move the item: No such file or directory"},
      {"a removal of a missing item", [&] { return files.removeItem(homePath("missing")); }, ENOENT,
       "cannot find the item to remove: No such file or directory"},
      {"a write into a missing folder",
       [&] { return files.writeFileAtomically(homePath("missing/f"), x); }, ENOENT,
       "cannot create the temporary file: No such file or directory"},
      {"a write over a folder", [&] { return files.writeFileAtomically(homePath("folder"), x); },
       EISDIR, "cannot rename the temporary file into place: Is a directory"},
      {"a cache write over a folder",
       [&] { return files.writeFileAtomicallyUnsynced(homePath("folder"), x); }, EISDIR,
       "cannot rename the temporary file into place: Is a directory"},
      {"a write to a folder's path", [&] { return files.writeFileAtomically(home() + "/", x); }, 0,
       "the path names no file"},
      {"a write past the file size limit",
       [&] {
         // Of the 8 bytes in the text at most 2 fit. The guard lasts until the status has been
         // made and ends with the lambda, so the cases after it run without the limit.
         const FileSizeLimit limit(2);
         return files.writeFileAtomically(homePath("file"), bytesFromString("too long"));
       },
       EFBIG, "cannot write the temporary file: File too large"},
      {"a touch of a missing item", [&] { return files.touchItem(homePath("missing")); }, ENOENT,
       "cannot set the modification time: No such file or directory"},
  };
  for (const Case& c : cases) {
    const Status status = c.call();
    EXPECT_FALSE(status) << c.what;
    EXPECT_EQ(status.systemError(), c.systemError) << c.what;
    EXPECT_EQ(status.reason(), c.reason) << c.what;
  }
  EXPECT_EQ(read("file"), "kept");
  EXPECT_TRUE(files.isDirectory(homePath("folder/inside")));
  // The three are `file`, `folder` and `folder/inside`.
  EXPECT_EQ(files.enumerate(home(), false).size(), 3u);  // no temporary left behind
  EXPECT_TRUE(files.writeFileAtomically(homePath("file"), x).reason().empty());  // done: no reason
}

TEST(AtomicWriteTemporaryNameTest, RecognisesTheNamesOfTemporaries) {
  struct Case {
    const char* name;
    // The file whose temporary is looked for. When given, it must equal the whole text between the
    // leading dot and `.tmp-`, so `plist` does not match a temporary of `a.plist`.
    const char* of;
    bool temporary;
  };
  const Case cases[] = {
      {".a.plist.tmp-Ab3dE9", "", true},
      {".a.plist.tmp-Ab3dE9", "a.plist", true},
      {".a.plist.tmp-Ab3dE9", "b.plist", false},
      {".a.plist.tmp-Ab3dE9", "plist", false},
      {"a.plist.tmp-Ab3dE9", "", false},  // not hidden
      {"..tmp-Ab3dE9", "", false},        // no file name
      {".a.tmp-Ab3dE", "", false},        // five characters
      {".a.tmp-Ab3dE90", "", false},      // seven
      {".a.tmp_Ab3dE9", "", false},
      {".tmp-Ab3dE9", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAtomicWriteTemporaryName(c.name, c.of), c.temporary) << c.name << " of " << c.of;
  }
}

TEST_F(FileSystemTest, TouchRenewsTheModificationTime) {
  write("f", "x");
  // Sets both times to one second after the start of 1970, so that a touch cannot be mistaken for
  // the time the file was written.
  ASSERT_EQ(::utimensat(AT_FDCWD, homePath("f").c_str(),
                        std::array<struct timespec, 2>{{{1, 0}, {1, 0}}}.data(), 0),
            0);
  ASSERT_TRUE(files.touchItem(homePath("f")));
  // A missing time becomes 0 and fails the comparison, as the old value of 1 would.
  EXPECT_GT(files.attributes(homePath("f"))->modificationTime.value_or(0), 1e9);
  // A touch only renews what exists; unlike the shell command, it does not create the file.
  EXPECT_FALSE(files.touchItem(homePath("missing")));
}

TEST_F(FileSystemTest, AttributesAndReads) {
  write("f", "abc");
  const auto attributes = files.attributes(homePath("f"));
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->logicalSize, 3u);
  EXPECT_FALSE(files.attributes(homePath("missing")));
  EXPECT_FALSE(files.readFile(homePath("missing")));
  EXPECT_FALSE(files.readFile(home()));  // a directory is no file
  write("empty", "");
  // An empty file is a successful read of no bytes, distinct from the missing value that a failed
  // read returns.
  EXPECT_EQ(files.readFile(homePath("empty")), Bytes{});
}

TEST(PathComponentsTest, AppendAndLast) {
  EXPECT_EQ(appendPathComponent("/a", "b"), "/a/b");
  EXPECT_EQ(appendPathComponent("/a/", "b"), "/a/b");
  // Slashes on both sides of the joint shrink to one, so callers need not trim either part.
  EXPECT_EQ(appendPathComponent("/a//", "/b"), "/a/b");
  EXPECT_EQ(appendPathComponent("/", "b"), "/b");
  EXPECT_EQ(appendPathComponent("", "b"), "b");
  EXPECT_EQ(lastPathComponent("/a/b.jpg"), "b.jpg");
  // A trailing slash is skipped, so a folder's path gives the folder's name.
  EXPECT_EQ(lastPathComponent("/a/b/"), "b");
  EXPECT_EQ(lastPathComponent("name"), "name");
  // The root has no name to give, so it comes back as it is.
  EXPECT_EQ(lastPathComponent("/"), "/");
}

}  // namespace
}  // namespace zelk
