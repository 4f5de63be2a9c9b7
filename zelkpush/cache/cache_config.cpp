/*
 * Copies a cache configuration field by field through its accessors, so a copy shares no state
 * with its source.
 */
#include "zelkpush/cache/cache_config.h"

namespace zelk {

ZELKExtensionCacheConfig::ZELKExtensionCacheConfig(const ZELKExtensionCacheConfig& other) {
  *this = other;
}

ZELKExtensionCacheConfig& ZELKExtensionCacheConfig::operator=(
    const ZELKExtensionCacheConfig& other) {
  if (this == &other) return *this;
  // Atomics cannot be copied as a whole, so a new field must be added here too, or copies keep its
  // default.
  setShouldUseWeakMemoryCache(other.shouldUseWeakMemoryCache());
  setMemoryCountLimit(other.memoryCountLimit());
  setMemorySizeLimit(other.memorySizeLimit());
  setMemoryAgeLimit(other.memoryAgeLimit());
  setDiskCountLimit(other.diskCountLimit());
  setDiskSizeLimit(other.diskSizeLimit());
  setDiskAgeLimit(other.diskAgeLimit());
  return *this;
}

std::shared_ptr<ZELKExtensionCacheConfig> ZELKExtensionCacheConfig::copy() const {
  return std::make_shared<ZELKExtensionCacheConfig>(*this);
}

}  // namespace zelk
