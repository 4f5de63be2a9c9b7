// The process-wide front and loader, made once on the default platform. Kept apart from the
// classes so that code building its own graphs does not pull in the default platform.
#include "zelkpush/cache/cache_manager.h"
#include "zelkpush/cache/extension_cache.h"

namespace zelk {

std::shared_ptr<ZELKExtensionCache> ZELKExtensionCache::sharedCache() {
  static const auto cache = std::make_shared<ZELKExtensionCache>(
      defaultPlatform(), ZELKExtensionCacheMonitor::sharedMonitor());
  return cache;
}

std::shared_ptr<ZELKExtensionCacheManager> ZELKExtensionCacheManager::sharedManager() {
  static const auto manager = std::make_shared<ZELKExtensionCacheManager>(
      defaultPlatform(), ZELKExtensionCache::sharedCache(),
      ZELKExtensionCacheMonitor::sharedMonitor());
  return manager;
}

}  // namespace zelk
