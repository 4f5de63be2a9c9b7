// Plain file operations the extension relies on. Stateless apart from the disk itself: any
// thread may call; atomic writes keep readers from ever seeing half a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelkpush/base/status.h"
#include "zelkpush/base/value.h"

namespace zelk {

struct FileEntry {
  std::string path;
  bool isDirectory = false;
  bool isRegularFile = false;              // neither a folder nor a special file (a FIFO, a device)
  std::optional<double> modificationTime;  // seconds since 1970
  std::uint64_t allocatedSize = 0;         // blocks in use, in bytes
  std::uint64_t logicalSize = 0;
};

// What tells one version of a file from another without reading it: a replacement by rename is
// another inode, an edit in place changes the size or the modification and change times.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The calls that change the disk answer a Status: on failure its reason says which step failed
// and why ("cannot create the temporary file: No such file or directory"), without the path,
// which the caller knows.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool fileExists(const std::string& path) const = 0;
  virtual bool isDirectory(const std::string& path) const = 0;
  // Creates the directory and every missing intermediate; done when it exists afterwards.
  virtual Status createDirectory(const std::string& path) = 0;
  // Fails when the destination exists.
  virtual Status moveItem(const std::string& from, const std::string& to) = 0;
  // Removes a file or a whole directory tree; fails when there is nothing to remove.
  virtual Status removeItem(const std::string& path) = 0;
  // Names (not paths) of the entries, hidden entries (leading ".") left out; none on error.
  virtual std::optional<std::vector<std::string>> contentsOfDirectory(
      const std::string& path) const = 0;
  // Every entry below the directory, recursively; hidden entries skipped when asked.
  virtual std::vector<FileEntry> enumerate(const std::string& path, bool skipHidden) const = 0;
  virtual std::optional<FileEntry> attributes(const std::string& path) const = 0;
  virtual std::optional<Bytes> readFile(const std::string& path) const = 0;
  // At most the first maxBytes of the file (all of a shorter one), to tell its kind without
  // reading it whole; none when readFile would give none.
  virtual std::optional<Bytes> readFileStart(const std::string& path, std::size_t maxBytes) const {
    std::optional<Bytes> bytes = readFile(path);
    if (bytes && bytes->size() > maxBytes) bytes->resize(maxBytes);
    return bytes;
  }
  // The identity of the regular file at the path; none when it is missing, or when this file
  // system cannot tell (a reader then reads the file every time).
  virtual std::optional<FileIdentity> identity(const std::string& /*path*/) const {
    return std::nullopt;
  }
  // Writes to a temporary file in the same directory (".<name>.tmp-XXXXXX"), then renames it
  // into place. Older temporaries of the same file, left by a write that was killed, go too.
  virtual Status writeFileAtomically(const std::string& path, const Bytes& bytes) = 0;
  // The same without waiting for the disk, for a file whose newest version may be lost on a
  // power cut (a cache file, which can be fetched again; a diagnostic record): readers still
  // never see half a file, but after a power loss the file may be older, gone or empty.
  virtual Status writeFileAtomicallyUnsynced(const std::string& path, const Bytes& bytes) {
    return writeFileAtomically(path, bytes);
  }
  // Sets the modification time to now (a file in use is not the oldest).
  virtual Status touchItem(const std::string& /*path*/) {
    return Status::failure("this file system cannot set modification times");
  }
  // Told when a store's cross-process lock could not be taken, so the change it guards was not
  // made (locks are taken outside this interface): a watching decorator records why.
  virtual void lockNotTaken(const std::string& /*lockPath*/, const Status& /*why*/) {}
  // Adds the bytes at the end of the regular file (created when missing), whole or not at all:
  // a write cut short (a full disk) is cut back to the file's old length. Writers that share the
  // file hold its lock, so the old length is still the end when the write is undone.
  virtual Status appendToFile(const std::string& /*path*/, const Bytes& /*bytes*/) {
    return Status::failure("this file system cannot append to files");
  }
  // Told after an unreadable store was kept aside as `copy` (moveUnreadableStoreAside), so a
  // decorator can show where the user's data went; `problem` says what was wrong, when known.
  virtual void keptAside(const std::string& /*store*/, const std::string& /*copy*/,
                         const std::string& /*problem*/) {}
};

// True when a regular file this file system may read is at the path: not a folder, FIFO, socket
// or device, nor a link leading out of a confined home. For a file in use as it is (a sound, an
// avatar copy), where fileExists would also take something that is not one.
inline bool regularFileExists(const FileSystem& files, const std::string& path) {
  return files.identity(path).has_value();
}

// Joins two path parts with exactly one "/".
std::string appendPathComponent(const std::string& base, const std::string& component);
// The part after the last "/" (the whole text when there is none).
std::string lastPathComponent(const std::string& path);
// True for the name of an atomic write's temporary file: "." + file name + ".tmp-" + six
// characters. With a file name given, only for that file's temporaries.
bool isAtomicWriteTemporaryName(const std::string& name, const std::string& fileName = {});

// A store file that cannot be read is kept for inspection instead of being written over. The
// newest copy is "<path>.corrupt.1"; earlier ones move up a number ("<path>.corrupt.2" ...), and
// only when kKeptAsideCopies (platform/limits.h) are kept does the oldest go. Fails, and moves
// nothing, when the store cannot be moved: the caller then does not write either. The file
// system is told the copy's name (FileSystem::keptAside). The write that follows replaces the
// store; if it fails, putUnreadableStoreBack returns the file and the earlier copies move back
// down, so readers still see it as unreadable.
Status moveUnreadableStoreAside(FileSystem& files, const std::string& path,
                                const std::string& problem = {});
void putUnreadableStoreBack(FileSystem& files, const std::string& path);
// The name of a kept-aside copy: "<path>.corrupt.<number>", 1 the newest.
std::string keptAsidePath(const std::string& path, std::size_t number);

}  // namespace zelk
