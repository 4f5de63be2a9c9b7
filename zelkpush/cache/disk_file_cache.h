// The disk level of the extension cache. ZELKExtensionDiskCache is the protocol the cache front
// uses; ZELKExtensionDiskFileCache keeps one file per key (named by the key's MD5 digest) in its
// own directory and cleans it up by age and total size. All file work of an instance is serialised:
// asynchronous work and its completions run on the instance's serial I/O queue; a synchronous call
// runs on the caller's thread under the instance's work lock when nothing is queued, else waits
// its turn on the queue, and runs inline when made from inside disk cache work (e.g. from a
// completion). Changes also hold a file lock beside the directory, so extension processes sharing
// it never clean up together. Callers may call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zelkpush/cache/cache_config.h"
#include "zelkpush/cache/cache_monitor.h"
#include "zelkpush/platform/dispatch.h"
#include "zelkpush/platform/platform.h"

namespace zelk {

// The label of every disk cache's I/O queue: a synchronous call made on a queue with this label
// runs inline.
inline constexpr const char* kDiskCacheQueueLabel = "com.zelk.extension.cache.disk";
// The directory a disk cache appends to the path it is given.
inline constexpr const char* kDiskCacheDirectoryName = "com.zelk.extension.file.cache";
// The clean-up timestamp in the extension's standard user defaults (seconds since 1970; 1.0: the
// next write starts a clean-up). A write that finds none stores the current time.
inline constexpr const char* kDiskCacheTimestampKey = "ZELKExtensionCacheDiskTimestampKey";

class ZELKExtensionDiskCache {
 public:
  using ContainsBlock = std::function<void(const std::string& key, bool contained)>;
  using DataBlock = std::function<void(const std::string& key, std::optional<Bytes> data)>;
  using DoneBlock = std::function<void()>;
  using KeyBlock = std::function<void(const std::string& key)>;
  using TrimBlock = std::function<void(const std::string& fileName)>;

  virtual ~ZELKExtensionDiskCache() = default;
  // Keeps the record itself: later changes to it take effect at once.
  virtual void setConfig(std::shared_ptr<ZELKExtensionCacheConfig> config) = 0;
  virtual bool containsDataForKey(const std::string& key) = 0;
  // Without a completion nothing is done.
  virtual void containsDataForKey(const std::string& key, ContainsBlock block) = 0;
  virtual std::optional<Bytes> dataForKey(const std::string& key) = 0;
  // Without a completion nothing is done.
  virtual void dataForKey(const std::string& key, DataBlock block) = 0;
  // Absent data removes the key's file.
  virtual void setData(const std::optional<Bytes>& data, const std::string& key) = 0;
  virtual void setData(const std::optional<Bytes>& data, const std::string& key,
                       DoneBlock block) = 0;
  virtual void removeDataForKey(const std::string& key) = 0;
  virtual void removeDataForKey(const std::string& key, KeyBlock block) = 0;
  virtual void removeAllData() = 0;
  virtual void removeAllDataWithBlock(DoneBlock block) = 0;
  // The clean-up: stale temporaries, expired files, the size pass, then the intent service's
  // stored records by the same limits.
  virtual void removeExpiredData() = 0;
  // The key's file path, whether or not the file exists.
  virtual std::string cachePathForKey(const std::string& key) const = 0;
  virtual std::uint64_t totalCount() = 0;
  virtual std::uint64_t totalSize() = 0;
  virtual std::string path() const = 0;
  virtual TrimBlock trimBlock() const = 0;
  virtual void setTrimBlock(TrimBlock block) = 0;
};

// The key's file name: 32 lower-case hex digits of the MD5 digest of its UTF-8 bytes.
std::string diskCacheFileName(const std::string& key);

class ZELKExtensionDiskFileCache : public ZELKExtensionDiskCache {
 public:
  // Files go to <path>/com.zelk.extension.file.cache (created by the first write). The device
  // gives the clock and the standard user defaults; the monitor hears the disk size when a write
  // starts a clean-up (may be null).
  ZELKExtensionDiskFileCache(const Platform& platform, const std::string& path,
                             std::shared_ptr<ZELKExtensionCacheMonitor> monitor);
  ~ZELKExtensionDiskFileCache() override;
  ZELKExtensionDiskFileCache(const ZELKExtensionDiskFileCache&) = delete;
  ZELKExtensionDiskFileCache& operator=(const ZELKExtensionDiskFileCache&) = delete;

  void setConfig(std::shared_ptr<ZELKExtensionCacheConfig> config) override;
  std::shared_ptr<ZELKExtensionCacheConfig> config() const;

  bool containsDataForKey(const std::string& key) override;
  void containsDataForKey(const std::string& key, ContainsBlock block) override;
  std::optional<Bytes> dataForKey(const std::string& key) override;
  void dataForKey(const std::string& key, DataBlock block) override;
  void setData(const std::optional<Bytes>& data, const std::string& key) override;
  void setData(const std::optional<Bytes>& data, const std::string& key, DoneBlock block) override;
  void removeDataForKey(const std::string& key) override;
  void removeDataForKey(const std::string& key, KeyBlock block) override;
  void removeAllData() override;
  void removeAllDataWithBlock(DoneBlock block) override;
  void removeExpiredData() override;
  std::string cachePathForKey(const std::string& key) const override;
  std::uint64_t totalCount() override;
  std::uint64_t totalSize() override;
  std::string path() const override;
  TrimBlock trimBlock() const override;
  void setTrimBlock(TrimBlock block) override;

  // The key's file name appended to the given directory.
  static std::string cachePathForKey(const std::string& key, const std::string& directory);

 private:
  struct Core;

  // Runs the work in turn (see the top of this file) and answers its result.
  template <class Work>
  auto runSync(Work&& work);
  // Queues the work; it gets the core, or null when this cache is gone by the time it runs.
  void runAsync(std::function<void(Core*)> work);

  // Declared before the core so that the core goes first on destruction: tasks still queued then
  // find the cache gone and do no file work.
  std::unique_ptr<SerialQueue> ioQueue_;
  std::shared_ptr<Core> core_;
};

}  // namespace zelk
