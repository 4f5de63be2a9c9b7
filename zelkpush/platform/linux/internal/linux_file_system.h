// LinuxFileSystem: the file service on POSIX calls. Stateless apart from the disk: any thread may
// call. Moves never replace an existing destination; whole-file writes go through a temporary
// file in the same directory, fsync and rename, so readers see the old or the new file, never half.
// Files are opened so that a FIFO, device or socket in a file's place never blocks (it reads as
// unreadable), and a file system confined to a root (the device's home) never reads, writes or
// removes anything through a symbolic link that leads out of that root.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "zelkpush/platform/file_system.h"
#include "zelkpush/platform/internal/confined_folder.h"

namespace zelk {

class LinuxFileSystem : public FileSystem {
 public:
  // Unconfined: every path as the operating system resolves it.
  LinuxFileSystem() = default;
  // Confined to the folder `root`: a path below it is used only when every symbolic link on the
  // way (and, for reads, the item itself) resolves inside the root; links that stay inside are
  // followed. Elsewhere a path leading out reads as unreadable and is never written, removed or
  // listed through ("a symbolic link on the way leads out of ..."). A link itself may still be
  // moved or removed: that changes nothing it points to. Paths that are not below the root (the
  // root itself included) are used as they are.
  explicit LinuxFileSystem(std::string root);

  bool fileExists(const std::string& path) const override;
  bool isDirectory(const std::string& path) const override;
  Status createDirectory(const std::string& path) override;
  Status moveItem(const std::string& from, const std::string& to) override;
  Status removeItem(const std::string& path) override;
  std::optional<std::vector<std::string>> contentsOfDirectory(
      const std::string& path) const override;
  std::vector<FileEntry> enumerate(const std::string& path, bool skipHidden) const override;
  std::optional<FileEntry> attributes(const std::string& path) const override;
  std::optional<Bytes> readFile(const std::string& path) const override;
  std::optional<Bytes> readFileStart(const std::string& path, std::size_t maxBytes) const override;
  std::optional<FileIdentity> identity(const std::string& path) const override;
  Status writeFileAtomically(const std::string& path, const Bytes& bytes) override;
  Status writeFileAtomicallyUnsynced(const std::string& path, const Bytes& bytes) override;
  Status touchItem(const std::string& path) override;
  Status appendToFile(const std::string& path, const Bytes& bytes) override;

  // The folder it is confined to (lexically normal), or empty.
  const std::string& root() const;

 private:
  // Done when the path may be used: outside the root, or resolving inside it. `followLast` also
  // resolves the item itself (a read, a listing); otherwise only the folders on the way (a write
  // by rename, a move or removal of the item itself).
  Status staysInside(const std::string& path, bool followLast) const;
  // The same, following the item; *item: what stat says of it, when the check found it already.
  Status staysInside(const std::string& path, std::optional<struct stat>* item) const;

  // Also names the root to FileLock while this file system (or a copy) lives; null: unconfined.
  std::shared_ptr<const ConfinedFolder> confined_;
};

}  // namespace zelk
