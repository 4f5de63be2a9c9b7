// The memory level of the extension cache. ZELKExtensionMemoryCache is the protocol the cache
// front uses; ZELKExtensionNSCache implements it as a bounded store (count and cost limits,
// least-recently-used eviction) backed by a weak table that finds evicted objects still alive
// elsewhere and puts them back. Any thread may call any operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "zelkpush/cache/bounded_store.h"
#include "zelkpush/cache/cache_config.h"
#include "zelkpush/base/object.h"

namespace zelk {

class ZELKExtensionMemoryCache {
 public:
  virtual ~ZELKExtensionMemoryCache() = default;
  // Applies the record's fields once; the record is not kept.
  virtual void setConfig(const ZELKExtensionCacheConfig& config) = 0;
  virtual ObjectPtr objectForKey(const std::string& key) = 0;
  virtual void setObject(ObjectPtr object, const std::string& key) = 0;
  virtual void setObject(ObjectPtr object, const std::string& key, std::uint64_t cost) = 0;
  virtual bool containsObjectForKey(const std::string& key) = 0;
  virtual void removeObjectForKey(const std::string& key) = 0;
  virtual void removeAllObjects() = 0;
};

class ZELKExtensionNSCache : public ZELKExtensionMemoryCache {
 public:
  // A default configuration record.
  ZELKExtensionNSCache();
  explicit ZELKExtensionNSCache(const ZELKExtensionCacheConfig& config);

  // Takes shouldUseWeakMemoryCache, memorySizeLimit (total-cost limit) and memoryCountLimit.
  // memoryAgeLimit is not applied: entries never expire by age.
  void setConfig(const ZELKExtensionCacheConfig& config) override;
  // From the bounded store, else (weak table on) from the weak table, putting the object back
  // into the bounded store with its byte length as cost (0 for objects that are not buffers).
  ObjectPtr objectForKey(const std::string& key) override;
  // Cost 0.
  void setObject(ObjectPtr object, const std::string& key) override;
  // A null object stores nothing.
  void setObject(ObjectPtr object, const std::string& key, std::uint64_t cost) override;
  // True exactly when objectForKey answers, with the same put-back.
  bool containsObjectForKey(const std::string& key) override;
  void removeObjectForKey(const std::string& key) override;
  void removeAllObjects() override;

  bool shouldUseWeakMemoryCache() const { return shouldUseWeakMemoryCache_.load(); }
  void setShouldUseWeakMemoryCache(bool value) { shouldUseWeakMemoryCache_.store(value); }

  // Inspection for tests and diagnostics.
  const BoundedStore& boundedStore() const { return store_; }
  // Entries of the weak table whose objects are still alive.
  std::size_t weakCacheLiveCount() const;

 private:
  void weakTablePut(const std::string& key, const ObjectPtr& object);
  ObjectPtr weakTableGet(const std::string& key);

  BoundedStore store_;
  std::atomic<bool> shouldUseWeakMemoryCache_{true};
  // The weak table and its lock. The lock is held for one table operation at a time and no other
  // lock is taken under it.
  mutable std::mutex weakCacheLock_;
  std::unordered_map<std::string, std::weak_ptr<const Object>> weakCache_;
  // Entries of destroyed objects are swept when the table reaches this size; doubling it after
  // each sweep keeps stores O(1) amortised while the table stays bounded.
  std::size_t weakSweepAt_ = kMinWeakSweep;
  static constexpr std::size_t kMinWeakSweep = 64;
};

}  // namespace zelk
