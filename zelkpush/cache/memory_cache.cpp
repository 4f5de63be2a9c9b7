/*
 * Keeps cached objects in two places at once: the bounded store, which holds them strongly, and a
 * table of weak pointers that does not keep them alive. Storing writes to both, and a lookup that
 * misses in the store can revive an object from the table. One atomic flag, read afresh by each
 * operation, switches the table's part on or off.
 */
#include "zelkpush/cache/memory_cache.h"

#include <algorithm>
#include <iterator>

namespace zelk {

ZELKExtensionNSCache::ZELKExtensionNSCache() : ZELKExtensionNSCache(ZELKExtensionCacheConfig{}) {}

ZELKExtensionNSCache::ZELKExtensionNSCache(const ZELKExtensionCacheConfig& config) {
  setConfig(config);
}

void ZELKExtensionNSCache::setConfig(const ZELKExtensionCacheConfig& config) {
  setShouldUseWeakMemoryCache(config.shouldUseWeakMemoryCache());
  store_.setTotalCostLimit(config.memorySizeLimit());
  store_.setCountLimit(config.memoryCountLimit());
}

ObjectPtr ZELKExtensionNSCache::objectForKey(const std::string& key) {
  if (auto object = store_.get(key)) return object;
  if (!shouldUseWeakMemoryCache()) return nullptr;
  ObjectPtr object = weakTableGet(key);
  if (!object) return nullptr;
  // The original cost is not remembered, so the byte length stands in: an object of 2048 bytes
  // first stored with cost 0 comes back with cost 2048.
  store_.put(key, object, object->byteLength().value_or(0));
  return object;
}

void ZELKExtensionNSCache::setObject(ObjectPtr object, const std::string& key) {
  setObject(std::move(object), key, 0);
}

void ZELKExtensionNSCache::setObject(ObjectPtr object, const std::string& key, std::uint64_t cost) {
  if (!object) return;
  // The object is not moved here because the weak table still needs it on the next line.
  store_.put(key, object, cost);
  if (shouldUseWeakMemoryCache()) weakTablePut(key, object);
}

bool ZELKExtensionNSCache::containsObjectForKey(const std::string& key) {
  return objectForKey(key) != nullptr;
}

void ZELKExtensionNSCache::removeObjectForKey(const std::string& key) {
  store_.remove(key);
  if (!shouldUseWeakMemoryCache()) return;
  std::lock_guard lock(weakCacheLock_);
  weakCache_.erase(key);
}

void ZELKExtensionNSCache::removeAllObjects() {
  store_.clear();
  if (!shouldUseWeakMemoryCache()) return;
  std::lock_guard lock(weakCacheLock_);
  weakCache_.clear();
  // Without this reset, a limit that had grown to 500 would let the emptied table collect hundreds
  // of dead entries before the next sweep.
  weakSweepAt_ = kMinWeakSweep;
}

std::size_t ZELKExtensionNSCache::weakCacheLiveCount() const {
  std::lock_guard lock(weakCacheLock_);
  // The table's size would overstate this, since dead entries stay until a lookup or a sweep drops
  // them.
  return std::count_if(weakCache_.begin(), weakCache_.end(),
                       [](const auto& entry) { return !entry.second.expired(); });
}

void ZELKExtensionNSCache::weakTablePut(const std::string& key, const ObjectPtr& object) {
  std::lock_guard lock(weakCacheLock_);
  auto [it, inserted] = weakCache_.try_emplace(key);
  it->second = object;
  // Overwriting a key does not grow the table, so only a new key can start a sweep.
  if (!inserted || weakCache_.size() < weakSweepAt_) return;
  std::erase_if(weakCache_, [](const auto& entry) { return entry.second.expired(); });
  // If the 64th entry starts a sweep and 40 survive, the next one comes at 80; if 10 survive, the
  // minimum of 64 applies.
  weakSweepAt_ = std::max(kMinWeakSweep, weakCache_.size() * 2);
}

ObjectPtr ZELKExtensionNSCache::weakTableGet(const std::string& key) {
  std::lock_guard lock(weakCacheLock_);
  auto it = weakCache_.find(key);
  if (it == weakCache_.end()) return nullptr;
  ObjectPtr object = it->second.lock();
  // A destroyed object's entry reads as absent; dropping it now keeps the table small.
  if (!object) weakCache_.erase(it);
  return object;
}

}  // namespace zelk
