// A file system that only reads: for the commands that look at a device and must never create
// or change anything under its home. Folders that do not exist read as missing (creating one
// "succeeds" only when it already exists) and every write fails. Any thread.
#pragma once

#include <memory>

#include "zelkpush/platform/file_system.h"

namespace zelk::cli {

class ReadOnlyFileSystem : public FileSystem {
 public:
  explicit ReadOnlyFileSystem(std::shared_ptr<FileSystem> inner) : inner_(std::move(inner)) {}
  bool fileExists(const std::string& path) const override { return inner_->fileExists(path); }
  bool isDirectory(const std::string& path) const override { return inner_->isDirectory(path); }
  bool createDirectory(const std::string& path) override { return inner_->isDirectory(path); }
  bool moveItem(const std::string&, const std::string&) override { return false; }
  bool removeItem(const std::string&) override { return false; }
  std::optional<std::vector<std::string>> contentsOfDirectory(
      const std::string& path) const override {
    return inner_->contentsOfDirectory(path);
  }
  std::vector<FileEntry> enumerate(const std::string& path, bool skipHidden) const override {
    return inner_->enumerate(path, skipHidden);
  }
  std::optional<FileEntry> attributes(const std::string& path) const override {
    return inner_->attributes(path);
  }
  std::optional<Bytes> readFile(const std::string& path) const override {
    return inner_->readFile(path);
  }
  bool writeFileAtomically(const std::string&, const Bytes&) override { return false; }
  bool writeCacheFileAtomically(const std::string&, const Bytes&) override { return false; }

 private:
  std::shared_ptr<FileSystem> inner_;
};

}  // namespace zelk::cli
