#include "zelkpush/platform/internal/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "zelkpush/platform/internal/confined_folder.h"

namespace zelk {
namespace {

// The lock files this thread holds, with how many FileLocks on it are open. flock treats every
// open of the file as a separate holder, so a nested lock must not open it again: it would wait
// for its own thread for ever.
std::map<std::string, int>& heldByThisThread() {
  thread_local std::map<std::string, int> held;
  return held;
}

// A lock file is opened without following a symbolic link (a link in its place, even one leading
// nowhere, would make O_CREAT create a file wherever it points) and without waiting (a FIFO in
// its place would block the open); anything but a regular file is refused on the open descriptor.
int openLockFileOnce(const std::string& path, int access) {
  const int fd =
      ::open(path.c_str(), access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat info {};
  const int error = ::fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int openLockFile(const std::string& path) {
  int fd = openLockFileOnce(path, O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    fd = openLockFileOnce(path, O_RDWR);
  }
  // flock needs no write access: a lock file this process may only read (another user's, or on
  // a read-only mount) still locks.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    const int firstError = errno;
    fd = openLockFileOnce(path, O_RDONLY);
    if (fd < 0) errno = firstError;
  }
  return fd;
}

// Why a lock file could not be opened, in words for the report.
std::string openFailure(int error) {
  switch (error) {
    case ELOOP:
      return "a symbolic link is in its place";
    case EINVAL:
    case ENXIO:
      return "something that is not a regular file is in its place";
    default:
      return std::system_category().message(error);
  }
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
  // The folders on the way must not lead out of a confined home either: O_CREAT would make the
  // lock file wherever they point.
  if (const Status inside = staysInsideConfinedFolders(path_, /*followLast=*/false); !inside) {
    status_ = inside.within("cannot open the lock file " + path_);
    return;
  }
  fd_ = openLockFile(path_);
  if (fd_ < 0) {
    const int error = errno;
    status_ =
        Status::failure("cannot open the lock file " + path_ + ": " + openFailure(error), error);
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
