// Test support: file systems that refuse one kind of change the way a real disk can, and forward
// everything else (by default to the real Linux file system). Thread-safe as their target.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "zelkpush/platform/forwarding_file_system.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"

namespace zelk::testing {

// Every move refused, as when an unreadable store cannot be kept aside.
class NoMovesFileSystem : public ForwardingFileSystem {
 public:
  explicit NoMovesFileSystem(
      std::shared_ptr<FileSystem> target = std::make_shared<LinuxFileSystem>())
      : ForwardingFileSystem(std::move(target)) {}
  Status moveItem(const std::string&, const std::string&) override {
    return Status::failure("refused by the test", EPERM);
  }
};

// Every whole-file write failing as on a full disk.
class FullDiskFileSystem : public ForwardingFileSystem {
 public:
  explicit FullDiskFileSystem(
      std::shared_ptr<FileSystem> target = std::make_shared<LinuxFileSystem>())
      : ForwardingFileSystem(std::move(target)) {}
  Status writeFileAtomically(const std::string&, const Bytes&) override {
    return Status::fromErrno(ENOSPC, "cannot write the temporary file");
  }
};

}  // namespace zelk::testing
