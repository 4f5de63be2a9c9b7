// ForwardingFileSystem: a FileSystem that hands every call to a wrapped one, so a decorator (the
// tool's read-only view, its recorder of failed writes) overrides only the calls it changes.
// It adds no locking of its own: any thread the wrapped file system allows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelkpush/platform/file_system.h"

namespace zelk {

// Passes calls straight through to one shared target and returns its answers unchanged, so
// wrappers can be stacked and a call travels inward until one handles it. The calls for which
// FileSystem has a default body are forwarded too, since the default would otherwise hide the
// target's own version. Calls made inside the target do not come back out to a subclass's
// overrides.
class ForwardingFileSystem : public FileSystem {
 public:
  // The target must not be null: every forwarded call dereferences it unchecked.
  explicit ForwardingFileSystem(std::shared_ptr<FileSystem> target) : target_(std::move(target)) {}

  bool fileExists(const std::string& path) const override { return target_->fileExists(path); }
  bool isDirectory(const std::string& path) const override { return target_->isDirectory(path); }
  Status createDirectory(const std::string& path) override {
    return target_->createDirectory(path);
  }
  Status moveItem(const std::string& from, const std::string& to) override {
    return target_->moveItem(from, to);
  }
  Status removeItem(const std::string& path) override { return target_->removeItem(path); }
  std::optional<std::vector<std::string>> contentsOfDirectory(
      const std::string& path) const override {
    return target_->contentsOfDirectory(path);
  }
  std::vector<FileEntry> enumerate(const std::string& path, bool skipHidden) const override {
    return target_->enumerate(path, skipHidden);
  }
  std::optional<FileEntry> attributes(const std::string& path) const override {
    return target_->attributes(path);
  }
  std::optional<Bytes> readFile(const std::string& path) const override {
    return target_->readFile(path);
  }
  // Goes directly to the target, so a subclass that changes readFile must override this as well.
  std::optional<Bytes> readFileStart(const std::string& path, std::size_t maxBytes) const override {
    return target_->readFileStart(path, maxBytes);
  }
  // With the inherited default of none, regularFileExists would be false for every path and
  // FileSnapshot would reread its file each time.
  std::optional<FileIdentity> identity(const std::string& path) const override {
    return target_->identity(path);
  }
  Status writeFileAtomically(const std::string& path, const Bytes& bytes) override {
    return target_->writeFileAtomically(path, bytes);
  }
  // Does not pass through this object's writeFileAtomically; a decorator that blocks or records
  // writes has to override both.
  Status writeFileAtomicallyUnsynced(const std::string& path, const Bytes& bytes) override {
    return target_->writeFileAtomicallyUnsynced(path, bytes);
  }
  Status touchItem(const std::string& path) override { return target_->touchItem(path); }
  Status appendToFile(const std::string& path, const Bytes& bytes) override {
    return target_->appendToFile(path, bytes);
  }
  // moveUnreadableStoreAside notifies the outermost file system, so forwarding lets a decorator
  // further in hear of it.
  void keptAside(const std::string& store, const std::string& copy,
                 const std::string& problem) override {
    target_->keptAside(store, copy, problem);
  }
  void lockNotTaken(const std::string& lockPath, const Status& why) override {
    target_->lockNotTaken(lockPath, why);
  }

  const std::shared_ptr<FileSystem>& target() const { return target_; }

 private:
  std::shared_ptr<FileSystem> target_;
};

}  // namespace zelk
