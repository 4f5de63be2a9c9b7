#include "zelkpush/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <utility>

namespace zelk {
namespace {

// The lock files this thread holds, with how many FileLocks on it are open. flock treats every
// open of the file as a separate holder, so a nested lock must not open it again: it would wait
// for its own thread for ever.
std::map<std::string, int>& heldByThisThread() {
  thread_local std::map<std::string, int> held;
  return held;
}

int openLockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  }
  // flock needs no write access: a lock file this process may only read (another user's, or on
  // a read-only mount) still locks.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    const int firstError = errno;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) errno = firstError;
  }
  return fd;
}

}  // namespace

FileLock::FileLock(std::string lockPath, Mode mode) : path_(std::move(lockPath)) {
  auto& held = heldByThisThread();
  if (const auto it = held.find(path_); it != held.end()) {
    ++it->second;
    nested_ = true;
    held_ = true;
    return;
  }
  fd_ = openLockFile(path_);
  if (fd_ < 0) {
    const int error = errno;
    status_ = Status::fromErrno(error, "cannot open the lock file " + path_);
    return;
  }
  const int operation = mode == Mode::kShared ? LOCK_SH : LOCK_EX;
  int result = 0;
  while ((result = ::flock(fd_, operation)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    const int error = errno;
    status_ = Status::fromErrno(error, "cannot lock " + path_);
    ::close(std::exchange(fd_, -1));
    return;
  }
  held[path_] = 1;
  held_ = true;
}

FileLock::~FileLock() {
  if (!held_) return;
  auto& held = heldByThisThread();
  const auto it = held.find(path_);
  if (it != held.end() && --it->second == 0) held.erase(it);
  if (!nested_ && fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::string FileLock::pathBeside(const std::string& storePath) {
  return storePath + ".lock";
}

}  // namespace zelk
