#include "zelkpush/platform/linux/internal/linux_file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>

#include "zelkpush/platform/internal/confined_folder.h"

namespace zelk {
namespace fs = std::filesystem;
namespace {

double modificationTimeOf(const struct stat& info) {
  return static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
}

FileEntry entryFrom(const std::string& path, const struct stat& info) {
  FileEntry entry;
  entry.path = path;
  entry.isDirectory = S_ISDIR(info.st_mode);
  entry.isRegularFile = S_ISREG(info.st_mode);
  entry.modificationTime = modificationTimeOf(info);
  entry.allocatedSize = static_cast<std::uint64_t>(info.st_blocks) * 512;
  entry.logicalSize = static_cast<std::uint64_t>(info.st_size);
  return entry;
}

bool isHiddenName(const std::string& name) {
  return !name.empty() && name[0] == '.';
}

// Opens a regular file without ever waiting: O_NONBLOCK makes the open of a FIFO (or a device)
// return at once, and the check on the open descriptor then refuses anything but a regular file,
// which is the file read or written (no other could be swapped in after a check by name). The
// flag is cleared again, so reads and writes of the file behave as usual. errno is EINVAL for
// something that is not a regular file.
int openRegularFile(const std::string& path, int flags, mode_t mode, struct stat& info) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  const int error = ::fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

// Closes a descriptor on scope exit.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes every byte, going on after interruptions; the write's errno when it fails.
int writeAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Done when something (a file, folder or link) is at the path; else why not (lstat's errno).
Status itemAt(const std::string& path, const char* doing) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return Status::ok();
  return Status::fromErrno(errno, doing);
}

bool pathExists(const std::string& path) {
  return static_cast<bool>(itemAt(path, ""));
}

Status destinationExists() {
  return Status::failure("the destination already exists", EEXIST);
}

// A move between file systems: copy (never over an existing destination), then remove the source.
Status copyThenRemove(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (pathExists(to)) return destinationExists();
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    const Status failed = Status::fromErrno(ec.value(), "cannot copy the item to the other disk");
    fs::remove_all(to, ec);
    return failed;
  }
  fs::remove_all(from, ec);
  return Status::ok();
}

// A move on a file system that cannot refuse replacement by itself (renameat2's flag is not
// supported there): a hard link does, for files; a folder is renamed after a check.
Status moveWithoutRenameFlag(const std::string& from, const std::string& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0) {
      return errno == EEXIST ? destinationExists()
                             : Status::fromErrno(errno, "cannot link the file to its new name");
    }
    ::unlink(from.c_str());
    return Status::ok();
  }
  if (pathExists(to)) return destinationExists();
  if (::rename(from.c_str(), to.c_str()) != 0)
    return Status::fromErrno(errno, "cannot move the item");
  return Status::ok();
}

bool isBefore(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Removes the temporaries of the file that were last written before this write's own: a write
// killed between creating its temporary and the rename leaves one behind for ever otherwise.
// Writers of one store hold its lock, so such a temporary belongs to no live write.
void removeOlderTemporaries(const fs::path& directory, const std::string& fileName,
                            const struct timespec& ownWriteTime) {
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isAtomicWriteTemporaryName(name, fileName)) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (isBefore(info.st_mtim, ownWriteTime)) ::unlink(it->path().c_str());
  }
}

// Fills the open temporary file, with the given mode, and closes it; durable writes wait until
// the data is on the disk. own gets the file's attributes as written.
Status fillTemporaryFile(FileDescriptor& fd, const Bytes& bytes, mode_t mode, bool durable,
                         struct stat& own) {
  if (const int error = writeAll(fd.get(), bytes)) {
    return Status::fromErrno(error, "cannot write the temporary file");
  }
  if (::fchmod(fd.get(), mode) != 0) {
    return Status::fromErrno(errno, "cannot set the temporary file's permissions");
  }
  if (durable && ::fsync(fd.get()) != 0) {
    return Status::fromErrno(errno, "cannot flush the temporary file to the disk");
  }
  if (::fstat(fd.get(), &own) != 0) {
    return Status::fromErrno(errno, "cannot read the temporary file's attributes");
  }
  // close can report a write that failed late (a full disk on a network file system).
  if (::close(fd.release()) != 0)
    return Status::fromErrno(errno, "cannot close the temporary file");
  return Status::ok();
}

// Writes a temporary file beside the target and renames it into place, so readers see the old
// or the new file, never half of one. Durable writes also wait until the data and the rename are
// on the disk.
Status writeThroughTemporaryFile(const std::string& path, const Bytes& bytes, bool durable,
                                 bool mayReadOldMode) {
  if (path.empty() || path.back() == '/') return Status::failure("the path names no file");
  const fs::path target(path);
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temporary = (directory / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  FileDescriptor fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) return Status::fromErrno(errno, "cannot create the temporary file");
  // Keep the mode of the file being replaced; a new file is readable by all, writable by us.
  struct stat old {};
  // (A link leading out is replaced by the rename, and its target's mode is not looked at.)
  const mode_t mode =
      mayReadOldMode && ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  struct stat own {};
  Status written = fillTemporaryFile(fd, bytes, mode, durable, own);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = Status::fromErrno(errno, "cannot rename the temporary file into place");
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  removeOlderTemporaries(directory, target.filename().string(), own.st_mtim);
  if (!durable) return Status::ok();
  FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // makes the rename itself durable; best effort
  return Status::ok();
}

}  // namespace

LinuxFileSystem::LinuxFileSystem(std::string root)
    : confined_(root.empty() ? nullptr : std::make_shared<ConfinedFolder>(std::move(root))) {}

const std::string& LinuxFileSystem::root() const {
  static const std::string kUnconfined;
  return confined_ ? confined_->root() : kUnconfined;
}

Status LinuxFileSystem::staysInside(const std::string& path, bool followLast) const {
  return confined_ ? staysInsideFolder(confined_->root(), path, followLast) : Status::ok();
}

Status LinuxFileSystem::staysInside(const std::string& path,
                                    std::optional<struct stat>* item) const {
  item->reset();
  if (!confined_) return Status::ok();
  struct stat info {};
  bool found = false;
  Status inside = staysInsideFolder(confined_->root(), path, &info, &found);
  if (found) *item = info;
  return inside;
}

bool LinuxFileSystem::fileExists(const std::string& path) const {
  struct stat info {};
  if (path.empty()) return false;
  // A link leading out is something there that cannot be read, not a missing file: a store
  // there is kept aside rather than written as if new.
  std::optional<struct stat> found;
  if (!staysInside(path, &found)) return ::lstat(path.c_str(), &info) == 0;
  return found || ::stat(path.c_str(), &info) == 0;
}

bool LinuxFileSystem::isDirectory(const std::string& path) const {
  if (path.empty()) return false;
  std::optional<struct stat> found;
  if (!staysInside(path, &found)) return false;
  if (found) return S_ISDIR(found->st_mode);  // the check's own look, which is stat's here
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Status LinuxFileSystem::createDirectory(const std::string& path) {
  if (path.empty()) return Status::failure("the path is empty");
  std::optional<struct stat> found;
  if (Status inside = staysInside(path, &found); !inside) {
    return inside.within("cannot create the folder");
  }
  // Already there, reached without a link: nothing to make (the stores ask before every write).
  if (found && S_ISDIR(found->st_mode)) return Status::ok();
  std::error_code ec;
  fs::create_directories(path, ec);
  if (isDirectory(path)) return Status::ok();
  if (ec) return Status::fromErrno(ec.value(), "cannot create the folder");
  return Status::failure("something that is not a folder is in its place", EEXIST);
}

Status LinuxFileSystem::moveItem(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return Status::failure("the path is empty");
  if (Status source = itemAt(from, "cannot find the item to move"); !source) return source;
  if (Status inside = staysInside(from, /*followLast=*/false); !inside) {
    return inside.within("cannot move the item");
  }
  if (Status inside = staysInside(to, /*followLast=*/false); !inside) {
    return inside.within("cannot move the item there");
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::ok();
  }
  switch (errno) {
    case EXDEV:
      return copyThenRemove(from, to);
    case EINVAL:
    case ENOSYS:
      return moveWithoutRenameFlag(from, to);
    case EEXIST:
      return destinationExists();
    default:
      return Status::fromErrno(errno, "cannot move the item");
  }
}

Status LinuxFileSystem::removeItem(const std::string& path) {
  if (path.empty()) return Status::failure("the path is empty");
  if (Status there = itemAt(path, "cannot find the item to remove"); !there) return there;
  // The item itself may be a link (removing it removes the link, never what it names); the
  // folders on the way must not lead out. remove_all does not follow links inside a folder.
  if (Status inside = staysInside(path, /*followLast=*/false); !inside) {
    return inside.within("cannot remove the item");
  }
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return Status::fromErrno(ec.value(), "cannot remove the item");
  return Status::ok();
}

std::optional<std::vector<std::string>> LinuxFileSystem::contentsOfDirectory(
    const std::string& path) const {
  if (!staysInside(path, /*followLast=*/true)) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string name = it->path().filename().string();
    if (!isHiddenName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<FileEntry> LinuxFileSystem::enumerate(const std::string& path, bool skipHidden) const {
  // Depth first, one directory at a time: a directory that cannot be opened or read to its end
  // (removed meanwhile, a path too long, an I/O error) loses only its own entries, and the
  // listing goes on with the rest.
  std::vector<FileEntry> entries;
  if (!staysInside(path, /*followLast=*/true)) return entries;
  std::vector<std::string> pending{path};
  while (!pending.empty()) {
    const std::string directory = std::move(pending.back());
    pending.pop_back();
    std::vector<std::string> subdirectories;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
      if (skipHidden && isHiddenName(it->path().filename().string())) continue;
      const std::string entryPath = it->path().string();
      struct stat info {};
      if (::lstat(entryPath.c_str(), &info) != 0) continue;  // vanished, or unreachable
      entries.push_back(entryFrom(entryPath, info));
      if (S_ISDIR(info.st_mode)) subdirectories.push_back(entryPath);  // links are not followed
    }
    // Visited in the order found, each before the next sibling's contents.
    pending.insert(pending.end(), subdirectories.rbegin(), subdirectories.rend());
  }
  return entries;
}

std::optional<FileEntry> LinuxFileSystem::attributes(const std::string& path) const {
  struct stat info {};
  if (path.empty() || !staysInside(path, /*followLast=*/true) || ::stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return entryFrom(path, info);
}

std::optional<Bytes> LinuxFileSystem::readFile(const std::string& path) const {
  if (path.empty() || !staysInside(path, /*followLast=*/true)) return std::nullopt;
  struct stat info {};
  FileDescriptor fd(openRegularFile(path, O_RDONLY, 0, info));
  if (fd.get() < 0) return std::nullopt;
  // Read straight into the result, sized by the file; a file that grows meanwhile is read on to
  // its end, one that shrinks is cut where the reading ended.
  constexpr std::size_t kGrowth = 64 * 1024;
  Bytes bytes(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + kGrowth);
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

std::optional<Bytes> LinuxFileSystem::readFileStart(const std::string& path,
                                                    std::size_t maxBytes) const {
  if (path.empty() || !staysInside(path, /*followLast=*/true)) return std::nullopt;
  struct stat info {};
  FileDescriptor fd(openRegularFile(path, O_RDONLY, 0, info));
  if (fd.get() < 0) return std::nullopt;
  Bytes bytes(maxBytes);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

Status LinuxFileSystem::touchItem(const std::string& path) {
  if (path.empty()) return Status::failure("the path is empty");
  if (Status inside = staysInside(path, /*followLast=*/true); !inside) {
    return inside.within("cannot set the modification time");
  }
  if (::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0) {
    return Status::fromErrno(errno, "cannot set the modification time");
  }
  return Status::ok();
}

std::optional<FileIdentity> LinuxFileSystem::identity(const std::string& path) const {
  // Stores ask for their file's identity on every read: the confinement check's own look at
  // the file answers when it found no link on the way.
  std::optional<struct stat> found;
  if (path.empty() || !staysInside(path, &found)) return std::nullopt;
  struct stat info {};
  if (found) {
    info = *found;
  } else if (::stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  const auto nanoseconds = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim),
                      nanoseconds(info.st_ctim)};
}

Status LinuxFileSystem::writeFileAtomically(const std::string& path, const Bytes& bytes) {
  if (Status inside = staysInside(path, /*followLast=*/false); !inside) return inside;
  return writeThroughTemporaryFile(path, bytes, /*durable=*/true,
                                   static_cast<bool>(staysInside(path, /*followLast=*/true)));
}

Status LinuxFileSystem::writeFileAtomicallyUnsynced(const std::string& path, const Bytes& bytes) {
  if (Status inside = staysInside(path, /*followLast=*/false); !inside) return inside;
  return writeThroughTemporaryFile(path, bytes, /*durable=*/false,
                                   static_cast<bool>(staysInside(path, /*followLast=*/true)));
}

Status LinuxFileSystem::appendToFile(const std::string& path, const Bytes& bytes) {
  if (path.empty()) return Status::failure("the path is empty");
  if (Status inside = staysInside(path, /*followLast=*/true); !inside) return inside;
  struct stat info {};
  FileDescriptor fd(openRegularFile(path, O_WRONLY | O_CREAT | O_APPEND, 0644, info));
  if (fd.get() < 0) {
    if (errno == EINVAL || errno == ENXIO) {
      return Status::failure("something that is not a regular file is in its place", errno);
    }
    return Status::fromErrno(errno, "cannot open the file to append");
  }
  // Appenders hold the file's lock, so its size now is where this record starts.
  const off_t oldLength = info.st_size;
  // Not flushed to the disk (the records appended are diagnostic, like the extension log): a
  // full disk shows at the write on local file systems, and that is what is undone here.
  if (const int error = writeAll(fd.get(), bytes)) {
    const Status written = Status::fromErrno(error, "cannot append to the file");
    // A record cut short would join the next one: the file goes back to its old length.
    if (::ftruncate(fd.get(), oldLength) != 0) {
      return written.within("the partial record could not be cut back (" +
                            std::system_category().message(errno) + ")");
    }
    return written;
  }
  if (::close(fd.release()) != 0) return Status::fromErrno(errno, "cannot close the file");
  return Status::ok();
}

}  // namespace zelk
