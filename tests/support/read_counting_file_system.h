// Test support: the real Linux file system, counting whole-file reads per path, so a test can
// check how often a store is read. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zelkpush/platform/linux/linux_file_system.h"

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

}  // namespace zelk::testing
