// LinuxFileSystem: the file service on POSIX calls. Stateless apart from the disk: any thread may
// call. Moves never replace an existing destination; whole-file writes go through a temporary
// file in the same directory, fsync and rename, so readers see the old or the new file, never half.
#pragma once

#include "zelkpush/platform/file_system.h"

namespace zelk {

class LinuxFileSystem : public FileSystem {
 public:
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
  std::optional<FileIdentity> identity(const std::string& path) const override;
  Status writeFileAtomically(const std::string& path, const Bytes& bytes) override;
  Status writeFileAtomicallyUnsynced(const std::string& path, const Bytes& bytes) override;
  Status touchItem(const std::string& path) override;
};

}  // namespace zelk
