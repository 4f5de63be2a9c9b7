// Shared pieces of the cache tests: a platform on a temporary home with a clock the test sets, a
// file system that counts and can refuse removals, a decoding delegate, and file-time helpers.
// Use from the test's own thread unless a comment says otherwise.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "zelkpush/cache/extension_cache.h"
#include "zelkpush/platform/linux/internal/curl_transfer.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"
#include "zelkpush/platform/platform.h"

namespace zelk::cachetest {

// The real Linux file system, counting calls and refusing the removal of chosen paths. Thread-safe.
class CountingFileSystem : public FileSystem {
 public:
  explicit CountingFileSystem(std::shared_ptr<FileSystem> real) : real_(std::move(real)) {}

  std::atomic<int> calls{0};

  void refuseRemoval(const std::string& path) {
    std::lock_guard lock(mutex_);
    refused_.insert(path);
  }

  bool fileExists(const std::string& path) const override {
    return count(), real_->fileExists(path);
  }
  bool isDirectory(const std::string& path) const override {
    return count(), real_->isDirectory(path);
  }
  Status createDirectory(const std::string& path) override {
    return count(), real_->createDirectory(path);
  }
  Status moveItem(const std::string& from, const std::string& to) override {
    return count(), real_->moveItem(from, to);
  }
  Status removeItem(const std::string& path) override {
    count();
    {
      std::lock_guard lock(mutex_);
      if (refused_.count(path)) return Status::failure("refused by the test");
    }
    return real_->removeItem(path);
  }
  std::optional<std::vector<std::string>> contentsOfDirectory(
      const std::string& path) const override {
    return count(), real_->contentsOfDirectory(path);
  }
  std::vector<FileEntry> enumerate(const std::string& path, bool skipHidden) const override {
    return count(), real_->enumerate(path, skipHidden);
  }
  std::optional<FileEntry> attributes(const std::string& path) const override {
    return count(), real_->attributes(path);
  }
  std::optional<Bytes> readFile(const std::string& path) const override {
    return count(), real_->readFile(path);
  }
  Status writeFileAtomically(const std::string& path, const Bytes& bytes) override {
    return count(), real_->writeFileAtomically(path, bytes);
  }

 private:
  void count() const { const_cast<std::atomic<int>&>(calls)++; }

  std::shared_ptr<FileSystem> real_;
  mutable std::mutex mutex_;
  std::set<std::string> refused_;
};

// A platform on the given home: real files (counted), the device with a settable clock, libcurl.
struct TestPlatform {
  explicit TestPlatform(const std::string& home, double startTime = 1'700'000'000.0)
      : clock(std::make_shared<std::atomic<double>>(startTime)) {
    files = std::make_shared<CountingFileSystem>(std::make_shared<LinuxFileSystem>());
    platform.files = files;
    platform.device = std::make_shared<Device>(home, DeviceFacts{}, platform.files);
    platform.device->setClock([clock = clock] { return clock->load(); });
    platform.transfer = std::make_shared<CurlTransfer>();
    platform.timeouts.avatarRequest = 2;
    platform.timeouts.avatarWaitMargin = 1;
  }

  double now() const { return clock->load(); }
  void setNow(double seconds) { clock->store(seconds); }

  Platform platform;
  std::shared_ptr<CountingFileSystem> files;
  std::shared_ptr<std::atomic<double>> clock;
};

// A decoded object that remembers the bytes it was made from.
class DecodedObject : public Object {
 public:
  explicit DecodedObject(Bytes bytes) : bytes_(std::move(bytes)) {}
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Makes a DecodedObject of any bytes except the text "bad". Thread-safe.
class TestDelegate : public ZELKExtensionCacheDelegate {
 public:
  ObjectPtr zelk_cacheObjectFromData(const Bytes& data) override {
    calls++;
    if (stringFromBytes(data) == "bad") return nullptr;
    return std::make_shared<DecodedObject>(data);
  }
  std::atomic<int> calls{0};
};

inline std::string textOf(const ObjectPtr& object) {
  auto decoded = std::dynamic_pointer_cast<const DecodedObject>(object);
  return decoded ? stringFromBytes(decoded->bytes()) : std::string("<not decoded>");
}

// Sets a file's modification time to whole seconds since 1970.
inline void setModificationTime(const std::string& path, long seconds) {
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace zelk::cachetest
