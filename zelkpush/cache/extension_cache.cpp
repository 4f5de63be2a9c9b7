/*
 * Routes stores, lookups and removals to a memory level and a disk level picked by a bit set, and
 * carries on when either level is null. The shorter store and lookup overloads funnel into one
 * full overload each, which touches memory before disk. Encoded bytes become objects through the
 * delegate in two places: when bytes are stored without an object, and when a lookup finds them on
 * disk. Operations hold a level through a local shared pointer taken from its guarded field, so
 * replacing the level from another thread cannot free it during the call.
 */
#include "zelkpush/cache/extension_cache.h"

#include <utility>

#include "zelkpush/platform/internal/text_case.h"

namespace zelk {
namespace {

bool hasMemoryBit(ZELKExtensionCacheType type) {
  return (type & ZELKExtensionCacheTypeMemory) != 0;
}
bool hasDiskBit(ZELKExtensionCacheType type) {
  return (type & ZELKExtensionCacheTypeDisk) != 0;
}

}  // namespace

ZELKExtensionCache::ZELKExtensionCache(const Platform& platform,
                                       std::shared_ptr<ZELKExtensionCacheMonitor> monitor,
                                       const std::optional<std::string>& name)
    : monitor_(std::move(monitor)) {
  // The name "Avatars" gives the component "avatars", and the disk level then adds its own
  // directory below <caches>/avatars.
  const std::string component = lowercasedWithoutLocale(
      name && !name->empty() ? *name : std::string(kExtensionCacheDefaultName));
  const std::string caches = platform.device ? platform.device->cachesDirectory() : std::string();
  init(platform, std::make_shared<ZELKExtensionNSCache>(), appendPathComponent(caches, component));
}

ZELKExtensionCache::ZELKExtensionCache(PrivateTag, const Platform& platform,
                                       std::shared_ptr<ZELKExtensionCacheMonitor> monitor,
                                       std::shared_ptr<ZELKExtensionMemoryCache> memoryCache,
                                       const std::string& storePath)
    : monitor_(std::move(monitor)) {
  init(platform, std::move(memoryCache), storePath);
}

std::shared_ptr<ZELKExtensionCache> ZELKExtensionCache::withStorePath(
    const Platform& platform, std::shared_ptr<ZELKExtensionCacheMonitor> monitor,
    const std::string& storePath, std::uint64_t inlineThreshold) {
  return withMemoryCache(platform, std::move(monitor), std::make_shared<ZELKExtensionNSCache>(),
                         storePath, inlineThreshold);
}

std::shared_ptr<ZELKExtensionCache> ZELKExtensionCache::withMemoryCache(
    const Platform& platform, std::shared_ptr<ZELKExtensionCacheMonitor> monitor,
    std::shared_ptr<ZELKExtensionMemoryCache> memoryCache, const std::string& storePath,
    std::uint64_t /*inlineThreshold*/) {
  // A null memory level is refused here, although setMemoryCache can later put null in its place.
  if (!memoryCache) return nullptr;
  return std::make_shared<ZELKExtensionCache>(PrivateTag{}, platform, std::move(monitor),
                                              std::move(memoryCache), storePath);
}

// Both constructors end here. They set monitor_ in their initialiser lists first, because the disk
// level is handed it in this method.
void ZELKExtensionCache::init(const Platform& platform,
                              std::shared_ptr<ZELKExtensionMemoryCache> memoryCache,
                              const std::string& storePath) {
  // Each level keeps the default record it made for itself; the front's record is its own.
  diskCache_.set(std::make_shared<ZELKExtensionDiskFileCache>(platform, storePath, monitor_));
  memoryCache_.set(std::move(memoryCache));
  rootPath_.set(storePath);
  name_.set(lastPathComponent(storePath));
  priority_.set(1.0f);
}

void ZELKExtensionCache::setConfig(const std::shared_ptr<ZELKExtensionCacheConfig>& config) {
  if (!config) return;
  config_.set(*config);
  // The levels present now get the record. One installed later through setMemoryCache or
  // setDiskCache does not, so call setConfig again after a swap.
  if (auto memory = memoryCache()) memory->setConfig(*config);
  if (auto disk = diskCache()) disk->setConfig(config);
}

ZELKExtensionCacheConfig ZELKExtensionCache::config() const {
  return config_.get();
}

ObjectPtr ZELKExtensionCache::decode(const Bytes& data) const {
  // Locking keeps the delegate alive for the length of the call. With no delegate the result is
  // null, which a disk lookup treats as a miss.
  auto delegate = this->delegate().lock();
  return delegate ? delegate->zelk_cacheObjectFromData(data) : nullptr;
}

void ZELKExtensionCache::setData(const Bytes& data, const std::string& key) {
  setObject(nullptr, data, key);
}

void ZELKExtensionCache::setObject(ObjectPtr object, const Bytes& data, const std::string& key) {
  setObject(std::move(object), data, key, ZELKExtensionCacheTypeAll);
}

void ZELKExtensionCache::setObject(ObjectPtr object, const Bytes& data, const std::string& key,
                                   ZELKExtensionCacheType type) {
  setObject(std::move(object), data, key, type, nullptr);
}

void ZELKExtensionCache::setObject(ObjectPtr object, const Bytes& data, const std::string& key,
                                   ZELKExtensionCacheType type, const DataPathCallback& callBack) {
  if (key.empty()) return;
  // An object with empty bytes passes: with both levels asked for, memory takes it at size 0, disk
  // is skipped and the callback gets no path.
  if (!object && data.empty()) return;

  // Without an object the delegate makes one, but only when memory is asked for.
  if (!object && hasMemoryBit(type)) object = decode(data);
  if (object && hasMemoryBit(type)) {
    if (auto memory = memoryCache()) memory->setObject(object, key, data.size());
  }

  // The bytes go to disk even when no object could be made from them.
  if (hasDiskBit(type) && !data.empty()) {
    saveDataToDisk(data, key, callBack);
  } else if (callBack) {
    callBack(data, std::nullopt);
  }
}

void ZELKExtensionCache::saveDataToDisk(const std::optional<Bytes>& data, const std::string& key) {
  // Absent data must stop here: the disk level's setData takes it as an order to remove the key's
  // file.
  if (!data) return;
  if (auto disk = diskCache()) disk->setData(data, key);
}

void ZELKExtensionCache::saveDataToDisk(const std::optional<Bytes>& data, const std::string& key,
                                        const DataPathCallback& callBack) {
  // The write is synchronous and comes first, so the path lookup below sees its result. When data
  // is absent nothing is written, yet a file stored earlier under the key still has its path
  // reported, along with empty bytes.
  saveDataToDisk(data, key);
  if (callBack) callBack(data ? *data : Bytes{}, cachePathForKey(key));
}

void ZELKExtensionCache::removeCacheForKey(const std::string& key) {
  removeCacheForKey(key, ZELKExtensionCacheTypeAll);
}

void ZELKExtensionCache::removeCacheForKey(const std::string& key, ZELKExtensionCacheType type) {
  if (hasMemoryBit(type)) {
    if (auto memory = memoryCache()) memory->removeObjectForKey(key);
  }
  if (hasDiskBit(type)) {
    if (auto disk = diskCache()) disk->removeDataForKey(key);
  }
}

void ZELKExtensionCache::removeCacheFromDiskForKey(const std::string& key, KeyCallback callBack) {
  auto disk = diskCache();
  if (!disk) return;
  // The lambda captures the callback and not this front, so it may run after the front is gone. An
  // empty callback is tested inside it, so the removal is queued either way.
  disk->removeDataForKey(key, [callBack = std::move(callBack)](const std::string& removed) {
    if (callBack) callBack(removed);
  });
}

ZELKExtensionCacheType ZELKExtensionCache::containsCacheForKey(const std::string& key) {
  return containsCacheForKey(key, ZELKExtensionCacheTypeAll);
}

ZELKExtensionCacheType ZELKExtensionCache::containsCacheForKey(const std::string& key,
                                                               ZELKExtensionCacheType type) {
  ZELKExtensionCacheType found = 0;
  if (hasMemoryBit(type)) {
    auto memory = memoryCache();
    if (memory && memory->containsObjectForKey(key)) found |= ZELKExtensionCacheTypeMemory;
  }
  if (hasDiskBit(type)) {
    auto disk = diskCache();
    if (disk && disk->containsDataForKey(key)) found |= ZELKExtensionCacheTypeDisk;
  }
  return found;
}

ObjectPtr ZELKExtensionCache::objectForKey(const std::optional<std::string>& key) {
  ZELKExtensionCacheType type = 0;
  ObjectPtr object;
  if (key) {
    type = ZELKExtensionCacheTypeAll;
    object = objectForKey(*key, type);
  }
  if (monitor_) {
    // The overload above leaves at most one bit set: 1 reports memory, 2 reports disk, and 0, from
    // a miss or an absent key, reports download.
    const char* location = hasMemoryBit(type) ? kCacheLocationMemory
                           : hasDiskBit(type) ? kCacheLocationDisk
                                              : kCacheLocationDownload;
    monitor_->trackHitCacheLocation(location);
  }
  return object;
}

ObjectPtr ZELKExtensionCache::objectForKey(const std::string& key, ZELKExtensionCacheType& type) {
  const ZELKExtensionCacheType asked = type;
  // The request is saved in asked and the result cleared at once, so every path that returns null
  // leaves 0 for the caller.
  type = 0;
  if (hasMemoryBit(asked)) {
    if (auto memory = memoryCache()) {
      if (ObjectPtr object = memory->objectForKey(key)) {
        type = ZELKExtensionCacheTypeMemory;
        return object;
      }
    }
  }
  if (hasDiskBit(asked)) {
    auto disk = diskCache();
    std::optional<Bytes> data = disk ? disk->dataForKey(key) : std::nullopt;
    if (data) {
      ObjectPtr object = decode(*data);
      // Bytes that cannot be decoded count as a miss: type stays 0 and the file is left in place.
      if (!object) return nullptr;
      // Decoded once, then served from memory, counted by the size of its encoded bytes.
      if (hasMemoryBit(asked)) {
        if (auto memory = memoryCache()) memory->setObject(object, key, data->size());
      }
      // Disk is reported even though the object may just have been put into memory. Asking for 3
      // with a 400-byte file found on disk alone stores the object at size 400 and answers 2; a
      // repeat that finds it in memory answers 1.
      type = ZELKExtensionCacheTypeDisk;
      return object;
    }
  }
  return nullptr;
}

ObjectPtr ZELKExtensionCache::objectFromMemoryCacheForKey(const std::string& key) {
  // With the memory bit alone, a miss ends without reading a file or calling the delegate.
  ZELKExtensionCacheType type = ZELKExtensionCacheTypeMemory;
  return objectForKey(key, type);
}

ObjectPtr ZELKExtensionCache::objectFromDiskCacheForKey(const std::string& key) {
  ZELKExtensionCacheType type = ZELKExtensionCacheTypeDisk;
  return objectForKey(key, type);
}

std::optional<Bytes> ZELKExtensionCache::dataDiskForKey(const std::string& key) {
  auto disk = diskCache();
  return disk ? disk->dataForKey(key) : std::nullopt;
}

std::optional<std::string> ZELKExtensionCache::cachePathForKey(const std::string& key) {
  auto disk = diskCache();
  // The disk level builds a path whether or not the file exists, so presence is checked first. The
  // answer holds for that moment, as a later removal or clean-up can delete the file.
  if (!disk || !disk->containsDataForKey(key)) return std::nullopt;
  return disk->cachePathForKey(key);
}

void ZELKExtensionCache::clearMemory() {
  if (auto memory = memoryCache()) memory->removeAllObjects();
}

void ZELKExtensionCache::clearDiskWithBlock(DoneCallback completion) {
  if (auto disk = diskCache()) disk->removeAllDataWithBlock(std::move(completion));
}

void ZELKExtensionCache::trimDiskCache() {
  if (auto disk = diskCache()) disk->removeExpiredData();
}

std::uint64_t ZELKExtensionCache::totalDiskCount() {
  auto disk = diskCache();
  return disk ? disk->totalCount() : 0;
}

std::uint64_t ZELKExtensionCache::totalDiskSize() {
  auto disk = diskCache();
  return disk ? disk->totalSize() : 0;
}

std::string ZELKExtensionCache::name() const {
  return name_.get();
}

void ZELKExtensionCache::setName(const std::string& name) {
  name_.set(name);
}

float ZELKExtensionCache::priority() const {
  return priority_.get();
}

void ZELKExtensionCache::setPriority(float priority) {
  priority_.set(priority);
}

std::string ZELKExtensionCache::rootPath() const {
  return rootPath_.get();
}

// Changes the stored text alone. The disk level keeps the directory it was built with, so moving
// the store takes a new disk level through setDiskCache.
void ZELKExtensionCache::setRootPath(const std::string& rootPath) {
  rootPath_.set(rootPath);
}

std::shared_ptr<ZELKExtensionMemoryCache> ZELKExtensionCache::memoryCache() const {
  return memoryCache_.get();
}

// Null switches the level off: stores skip it and lookups go on to disk. Objects held by the old
// level are not carried over.
void ZELKExtensionCache::setMemoryCache(std::shared_ptr<ZELKExtensionMemoryCache> memoryCache) {
  memoryCache_.set(std::move(memoryCache));
}

std::shared_ptr<ZELKExtensionDiskCache> ZELKExtensionCache::diskCache() const {
  return diskCache_.get();
}

void ZELKExtensionCache::setDiskCache(std::shared_ptr<ZELKExtensionDiskCache> diskCache) {
  diskCache_.set(std::move(diskCache));
}

std::weak_ptr<ZELKExtensionCacheDelegate> ZELKExtensionCache::delegate() const {
  return delegate_.get();
}

// Until a delegate is set, setData reaches disk alone and lookups can be answered from memory
// alone, since decode gives null.
void ZELKExtensionCache::setDelegate(std::weak_ptr<ZELKExtensionCacheDelegate> delegate) {
  delegate_.set(std::move(delegate));
}

}  // namespace zelk
