// A file system that only reads: for the commands that look at a device and must never create
// or change anything under its home. Folders that do not exist read as missing (creating one
// "succeeds" only when it already exists) and every write fails. Any thread.
#pragma once

#include <memory>

#include "zelkpush/platform/forwarding_file_system.h"

namespace zelk::cli {

class ReadOnlyFileSystem : public ForwardingFileSystem {
 public:
  explicit ReadOnlyFileSystem(std::shared_ptr<FileSystem> inner)
      : ForwardingFileSystem(std::move(inner)) {}
  bool createDirectory(const std::string& path) override { return isDirectory(path); }
  bool moveItem(const std::string&, const std::string&) override { return false; }
  bool removeItem(const std::string&) override { return false; }
  bool writeFileAtomically(const std::string&, const Bytes&) override { return false; }
  bool writeCacheFileAtomically(const std::string&, const Bytes&) override { return false; }
  bool touchItem(const std::string&) override { return false; }
};

}  // namespace zelk::cli
