// Test support: the real Linux file system, counting whole-file reads per path, so a test can
// check how often a store is read; one whose identities a test can age. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zelkpush/platform/linux/internal/linux_file_system.h"

namespace zelk::testing {

class ReadCountingFileSystem : public LinuxFileSystem {
 public:
  std::optional<Bytes> readFile(const std::string& path) const override {
    {
      std::lock_guard lock(mutex_);
      ++reads_[path];
    }
    return LinuxFileSystem::readFile(path);
  }

  int readsOf(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = reads_.find(path);
    return it == reads_.end() ? 0 : it->second;
  }
  std::map<std::string, int> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  void resetCounts() {
    std::lock_guard lock(mutex_);
    reads_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, int> reads_;
};

// The same, with a file's modification time given as its change time too, so that a test can
// age a store by setting its modification time back (ageFiles): the kernel sets the change time
// to now and lets nobody set it back, and only an identity older than a few seconds is trusted.
class AgeableFileSystem : public ReadCountingFileSystem {
 public:
  std::optional<FileIdentity> identity(const std::string& path) const override {
    auto identity = ReadCountingFileSystem::identity(path);
    if (identity) identity->changedNanoseconds = identity->modifiedNanoseconds;
    return identity;
  }
};

// Sets the modification time of the file, or of every file below the folder, a minute back, as
// for stores written before the test's process started. Files that vanish meanwhile are skipped.
inline void ageFiles(const std::string& path) {
  namespace fs = std::filesystem;
  const auto past = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    fs::last_write_time(path, past, ec);
    return;
  }
  for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
    if (entry.is_regular_file(ec)) fs::last_write_time(entry.path(), past, ec);
  }
}

}  // namespace zelk::testing
