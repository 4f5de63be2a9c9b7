// A file system that only reads: for the commands that look at a device and must never create
// or change anything under its home. Folders that do not exist read as missing (creating one
// "succeeds" only when it already exists) and every write fails. Any thread.
#pragma once

#include <cerrno>
#include <memory>

#include "zelkpush/platform/forwarding_file_system.h"

namespace zelk::cli {

class ReadOnlyFileSystem : public ForwardingFileSystem {
 public:
  explicit ReadOnlyFileSystem(std::shared_ptr<FileSystem> inner)
      : ForwardingFileSystem(std::move(inner)) {}
  Status createDirectory(const std::string& path) override {
    return isDirectory(path) ? Status::ok() : refused();
  }
  Status moveItem(const std::string&, const std::string&) override { return refused(); }
  Status removeItem(const std::string&) override { return refused(); }
  Status writeFileAtomically(const std::string&, const Bytes&) override { return refused(); }
  Status writeFileAtomicallyUnsynced(const std::string&, const Bytes&) override {
    return refused();
  }
  Status touchItem(const std::string&) override { return refused(); }
  Status appendToFile(const std::string&, const Bytes&) override { return refused(); }

 private:
  static Status refused() { return Status::failure("this command changes no files", EROFS); }
};

}  // namespace zelk::cli
