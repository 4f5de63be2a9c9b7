// ZELKExtensionCacheConfig: the limits of the extension cache's memory and disk levels. A plain
// record; its fields are atomics because the disk level keeps the caller's own record and reads it
// on its I/O queue while the caller may still change it. Any thread may read or write a field.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace zelk {

class ZELKExtensionCacheConfig {
 public:
  static constexpr bool kDefaultShouldUseWeakMemoryCache = true;
  static constexpr std::uint64_t kDefaultMemoryCountLimit = 100;
  static constexpr std::uint64_t kDefaultMemorySizeLimit = 8 * 1024 * 1024;  // bytes of cost
  static constexpr std::uint64_t kDefaultMemoryAgeLimit = 12 * 60 * 60;      // seconds
  static constexpr std::uint64_t kDefaultDiskCountLimit = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::uint64_t kDefaultDiskSizeLimit = 24 * 1024 * 1024;  // allocated bytes
  static constexpr std::uint64_t kDefaultDiskAgeLimit = 7 * 24 * 60 * 60;   // seconds

  ZELKExtensionCacheConfig() = default;
  // The copy starts from the defaults and takes the seven fields in declaration order.
  ZELKExtensionCacheConfig(const ZELKExtensionCacheConfig& other);
  ZELKExtensionCacheConfig& operator=(const ZELKExtensionCacheConfig& other);
  // An independent copy held the way levels keep records.
  std::shared_ptr<ZELKExtensionCacheConfig> copy() const;

  bool shouldUseWeakMemoryCache() const { return shouldUseWeakMemoryCache_.load(kOrder); }
  void setShouldUseWeakMemoryCache(bool value) { shouldUseWeakMemoryCache_.store(value, kOrder); }
  std::uint64_t memoryCountLimit() const { return memoryCountLimit_.load(kOrder); }
  void setMemoryCountLimit(std::uint64_t value) { memoryCountLimit_.store(value, kOrder); }
  std::uint64_t memorySizeLimit() const { return memorySizeLimit_.load(kOrder); }
  void setMemorySizeLimit(std::uint64_t value) { memorySizeLimit_.store(value, kOrder); }
  // Kept and copied only: no level applies an age limit to memory entries.
  std::uint64_t memoryAgeLimit() const { return memoryAgeLimit_.load(kOrder); }
  void setMemoryAgeLimit(std::uint64_t value) { memoryAgeLimit_.store(value, kOrder); }
  // Kept and copied only: the disk level limits by size and age, not by count.
  std::uint64_t diskCountLimit() const { return diskCountLimit_.load(kOrder); }
  void setDiskCountLimit(std::uint64_t value) { diskCountLimit_.store(value, kOrder); }
  std::uint64_t diskSizeLimit() const { return diskSizeLimit_.load(kOrder); }
  void setDiskSizeLimit(std::uint64_t value) { diskSizeLimit_.store(value, kOrder); }
  std::uint64_t diskAgeLimit() const { return diskAgeLimit_.load(kOrder); }
  void setDiskAgeLimit(std::uint64_t value) { diskAgeLimit_.store(value, kOrder); }

 private:
  // Each field is an independent limit; no ordering between fields is promised.
  static constexpr std::memory_order kOrder = std::memory_order_relaxed;

  std::atomic<bool> shouldUseWeakMemoryCache_{kDefaultShouldUseWeakMemoryCache};
  std::atomic<std::uint64_t> memoryCountLimit_{kDefaultMemoryCountLimit};
  std::atomic<std::uint64_t> memorySizeLimit_{kDefaultMemorySizeLimit};
  std::atomic<std::uint64_t> memoryAgeLimit_{kDefaultMemoryAgeLimit};
  std::atomic<std::uint64_t> diskCountLimit_{kDefaultDiskCountLimit};
  std::atomic<std::uint64_t> diskSizeLimit_{kDefaultDiskSizeLimit};
  std::atomic<std::uint64_t> diskAgeLimit_{kDefaultDiskAgeLimit};
};

}  // namespace zelk
