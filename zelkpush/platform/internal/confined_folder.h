// Confinement of file access to a folder (a device's home): whether a path below the folder
// reaches only what is inside it once symbolic links are resolved, and the process-wide list of
// the folders live file systems are confined to, so FileLock, which opens its lock files below
// the file system layer, keeps to the same folders. Any thread.
#pragma once

#include <string>

#include "zelkpush/base/status.h"

struct stat;  // <sys/stat.h>, where the item is looked at

namespace zelk {

// Done when the path may be used: not below the root, or below it and resolving inside it. The
// deepest part of the path that exists decides (what is missing below it is made afresh, which
// follows no link). `followLast` resolves the item itself too (a read, a listing); otherwise only
// the folders on the way (a write by rename, a move or removal of the item itself). A link that
// leads nowhere is not followed. Fails with "a symbolic link on the way leads out of <root>".
Status staysInsideFolder(const std::string& root, const std::string& path, bool followLast);

// The same check, following the item itself. When every part of the path below the root was
// found without a link, *found is true and *item holds what lstat said of the item, which is
// what stat would say, so a caller that needs it does not ask the system again.
Status staysInsideFolder(const std::string& root, const std::string& path, struct stat* item,
                         bool* found);

// The same check against every folder a live ConfinedFolder names that lies above the path.
Status staysInsideConfinedFolders(const std::string& path, bool followLast);

// Names a folder as confined while it lives (a LinuxFileSystem confined to a home holds one).
class ConfinedFolder {
 public:
  explicit ConfinedFolder(std::string root);
  ~ConfinedFolder();
  ConfinedFolder(const ConfinedFolder&) = delete;
  ConfinedFolder& operator=(const ConfinedFolder&) = delete;
  // Lexically normal, without a trailing "/".
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace zelk
