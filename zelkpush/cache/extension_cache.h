// ZELKExtensionCache: the two-level object cache in front of the avatar loader. A memory level
// answers first, then a disk level whose bytes a weakly held delegate turns back into objects
// (promoted into memory); every objectForKey tells the monitor which level answered. It has no
// lock of its own around the levels (they synchronise themselves); any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zelkpush/cache/cache_config.h"
#include "zelkpush/cache/cache_monitor.h"
#include "zelkpush/cache/disk_file_cache.h"
#include "zelkpush/cache/memory_cache.h"
#include "zelkpush/platform/guarded.h"
#include "zelkpush/base/object.h"
#include "zelkpush/platform/platform.h"

namespace zelk {

// Bit set of cache levels.
using ZELKExtensionCacheType = std::uint64_t;
inline constexpr ZELKExtensionCacheType ZELKExtensionCacheTypeMemory = 1;
inline constexpr ZELKExtensionCacheType ZELKExtensionCacheTypeDisk = 2;
inline constexpr ZELKExtensionCacheType ZELKExtensionCacheTypeAll = 3;

// The name of the shared front's directory under the caches directory.
inline constexpr const char* kExtensionCacheDefaultName = "com.zelk.extension.diskcache";

// Hit locations reported to the monitor.
inline constexpr const char* kCacheLocationMemory = "memory";
inline constexpr const char* kCacheLocationDisk = "disk";
inline constexpr const char* kCacheLocationDownload = "download";

// Turns stored bytes back into a cache object.
class ZELKExtensionCacheDelegate {
 public:
  virtual ~ZELKExtensionCacheDelegate() = default;
  // The object made from the bytes, or null.
  virtual ObjectPtr zelk_cacheObjectFromData(const Bytes& data) = 0;
};

class ZELKExtensionCache {
 public:
  // (bytes, path of the key's file when the disk level holds it)
  using DataPathCallback =
      std::function<void(const Bytes& data, const std::optional<std::string>& path)>;
  using KeyCallback = std::function<void(const std::string& key)>;
  using DoneCallback = std::function<void()>;

  // The process-wide front on defaultPlatform(), made once on first use, under
  // <caches>/com.zelk.extension.diskcache.
  static std::shared_ptr<ZELKExtensionCache> sharedCache();

  // init / initWithName: the store path is <caches>/<name lower-cased>; an absent or empty name
  // stands for "com.zelk.extension.diskcache". The monitor hears hit locations and disk sizes.
  ZELKExtensionCache(const Platform& platform, std::shared_ptr<ZELKExtensionCacheMonitor> monitor,
                     const std::optional<std::string>& name = std::nullopt);
  // initWithStorePath:inlineThreshold: a new default memory level over <storePath>. The inline
  // threshold is accepted and not used.
  static std::shared_ptr<ZELKExtensionCache> withStorePath(
      const Platform& platform, std::shared_ptr<ZELKExtensionCacheMonitor> monitor,
      const std::string& storePath, std::uint64_t inlineThreshold = 0);
  // initWithMemoryCache:storePath:inlineThreshold: null when no memory level is given.
  static std::shared_ptr<ZELKExtensionCache> withMemoryCache(
      const Platform& platform, std::shared_ptr<ZELKExtensionCacheMonitor> monitor,
      std::shared_ptr<ZELKExtensionMemoryCache> memoryCache, const std::string& storePath,
      std::uint64_t inlineThreshold = 0);

  // Keeps a copy for itself, lets the memory level apply the record once and hands the record
  // itself to the disk level (which keeps it, so the caller's later changes reach it).
  void setConfig(const std::shared_ptr<ZELKExtensionCacheConfig>& config);
  // A copy of the front's own record.
  ZELKExtensionCacheConfig config() const;

  // setObject(nullptr, data, key).
  void setData(const Bytes& data, const std::string& key);
  void setObject(ObjectPtr object, const Bytes& data, const std::string& key);
  void setObject(ObjectPtr object, const Bytes& data, const std::string& key,
                 ZELKExtensionCacheType type);
  // The callback runs before returning: with the file's path when the bytes went to disk, else
  // with none; never when the key or (without an object) the bytes are empty.
  void setObject(ObjectPtr object, const Bytes& data, const std::string& key,
                 ZELKExtensionCacheType type, const DataPathCallback& callBack);
  // Synchronous write of the bytes; empty bytes are stored too (an empty file), absent bytes
  // write nothing.
  void saveDataToDisk(const std::optional<Bytes>& data, const std::string& key);
  // As above, then the callback with the bytes (empty when absent) and the key's file path if
  // the file exists.
  void saveDataToDisk(const std::optional<Bytes>& data, const std::string& key,
                      const DataPathCallback& callBack);

  void removeCacheForKey(const std::string& key);
  void removeCacheForKey(const std::string& key, ZELKExtensionCacheType type);
  // Asynchronous; the callback runs on the disk level's I/O queue.
  void removeCacheFromDiskForKey(const std::string& key, KeyCallback callBack);

  // The levels that hold the key (a weakly held object is put back into memory on the way).
  ZELKExtensionCacheType containsCacheForKey(const std::string& key);
  ZELKExtensionCacheType containsCacheForKey(const std::string& key, ZELKExtensionCacheType type);

  // Memory, then disk (decoded by the delegate and promoted into memory); reports "memory",
  // "disk" or "download" to the monitor, hit or miss. An absent key asks no level and reports
  // "download"; the empty text is a key like any other.
  ObjectPtr objectForKey(const std::optional<std::string>& key);
  // type in: the levels to ask; out: the level that answered (0 for none). Reports nothing.
  ObjectPtr objectForKey(const std::string& key, ZELKExtensionCacheType& type);
  ObjectPtr objectFromMemoryCacheForKey(const std::string& key);
  // Decodes without promoting into memory.
  ObjectPtr objectFromDiskCacheForKey(const std::string& key);
  std::optional<Bytes> dataDiskForKey(const std::string& key);
  std::optional<std::string> cachePathForKey(const std::string& key);

  void clearMemory();
  // Asynchronous; the completion runs on the disk level's I/O queue.
  void clearDiskWithBlock(DoneCallback completion);
  // The disk level's clean-up, synchronously.
  void trimDiskCache();
  std::uint64_t totalDiskCount();
  std::uint64_t totalDiskSize();

  std::string name() const;
  void setName(const std::string& name);
  float priority() const;
  void setPriority(float priority);
  std::string rootPath() const;
  void setRootPath(const std::string& rootPath);
  std::shared_ptr<ZELKExtensionMemoryCache> memoryCache() const;
  void setMemoryCache(std::shared_ptr<ZELKExtensionMemoryCache> memoryCache);
  std::shared_ptr<ZELKExtensionDiskCache> diskCache() const;
  void setDiskCache(std::shared_ptr<ZELKExtensionDiskCache> diskCache);
  std::weak_ptr<ZELKExtensionCacheDelegate> delegate() const;
  void setDelegate(std::weak_ptr<ZELKExtensionCacheDelegate> delegate);

  // Only the factories above can make a front from a store path.
  struct PrivateTag {
    explicit PrivateTag() = default;
  };
  ZELKExtensionCache(PrivateTag, const Platform& platform,
                     std::shared_ptr<ZELKExtensionCacheMonitor> monitor,
                     std::shared_ptr<ZELKExtensionMemoryCache> memoryCache,
                     const std::string& storePath);

 private:
  void init(const Platform& platform, std::shared_ptr<ZELKExtensionMemoryCache> memoryCache,
            const std::string& storePath);
  // The bytes as an object through the delegate, or null.
  ObjectPtr decode(const Bytes& data) const;

  std::shared_ptr<ZELKExtensionCacheMonitor> monitor_;
  // Callers may replace any of these at any time. Operations take a snapshot and work on the
  // levels outside the lock.
  Guarded<float> priority_{1.0f};
  Guarded<std::string> name_;
  Guarded<ZELKExtensionCacheConfig> config_;
  Guarded<std::shared_ptr<ZELKExtensionMemoryCache>> memoryCache_;
  Guarded<std::shared_ptr<ZELKExtensionDiskCache>> diskCache_;
  Guarded<std::weak_ptr<ZELKExtensionCacheDelegate>> delegate_;
  Guarded<std::string> rootPath_;
};

}  // namespace zelk
