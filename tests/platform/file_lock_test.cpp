// FileLock: an flock beside a store that other holders (processes, other opens of the file in
// this process) wait for, taken again at no cost by the thread that holds it.
#include "zelkpush/platform/internal/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_home.h"

namespace zelk {
namespace {

class FileLockTest : public testing::TempHomeTest {
 protected:
  // Whether another holder could take the lock right now (what another process would find).
  bool freeForOthers(const std::string& path, int operation = LOCK_EX) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, operation | LOCK_NB) == 0;
    const int error = errno;
    ::close(fd);
    EXPECT_TRUE(free || error == EWOULDBLOCK);
    return free;
  }
};

TEST_F(FileLockTest, ExcludesOtherHoldersUntilReleased) {
  const std::string path = FileLock::pathBeside(homePath("store.plist"));
  EXPECT_EQ(path, homePath("store.plist.lock"));
  {
    FileLock lock(path);
    EXPECT_TRUE(lock.held());
    EXPECT_FALSE(freeForOthers(path));
    EXPECT_FALSE(freeForOthers(path, LOCK_SH));
  }
  EXPECT_TRUE(freeForOthers(path));
}

TEST_F(FileLockTest, SharedLocksLetReadersInAndKeepWritersOut) {
  const std::string path = homePath("list.lock");
  FileLock lock(path, FileLock::Mode::kShared);
  EXPECT_TRUE(freeForOthers(path, LOCK_SH));
  EXPECT_FALSE(freeForOthers(path, LOCK_EX));
}

// A clean-up run inside a write, or a callback that writes, takes the lock its thread already
// holds: that must neither wait for itself nor release the outer holder's lock.
TEST_F(FileLockTest, NestedOnOneThreadIsFreeAndKeepsTheOuterLock) {
  const std::string path = homePath("cache.lock");
  {
    FileLock outer(path);
    {
      FileLock inner(path);
      EXPECT_TRUE(inner.held());
    }
    EXPECT_FALSE(freeForOthers(path));
  }
  EXPECT_TRUE(freeForOthers(path));
}

TEST_F(FileLockTest, CreatesTheFolderOfTheLockFile) {
  const std::string path = homePath("Library/Caches/store.lock");
  FileLock lock(path);
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST_F(FileLockTest, WorkGoesOnUnlockedWhereNoLockFileCanBeMade) {
  std::ofstream(homePath("plain-file")) << "x";
  FileLock lock(homePath("plain-file/store.lock"));
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace zelk
