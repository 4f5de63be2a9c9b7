// Test support for the fault tests: the whole extension as a device runs it, every class built
// through its public constructor on one platform (settings reader, avatar cache with its loader
// and monitor, communication builder, push extension). Build on the test's thread.
#pragma once

#include <memory>

#include "zelkpush/cache/cache_manager.h"
#include "zelkpush/cache/cache_monitor.h"
#include "zelkpush/cache/extension_cache.h"
#include "zelkpush/communication/push_communication.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::faults {

inline std::shared_ptr<ZELKPushExtension> makeWholeExtension(const Platform& platform) {
  auto monitor = std::make_shared<ZELKExtensionCacheMonitor>();
  auto cache = std::make_shared<ZELKExtensionCache>(platform, monitor);
  auto loader = std::make_shared<ZELKExtensionCacheManager>(platform, cache, monitor);
  auto communication = std::make_shared<ZELKPushCommunication>(platform, loader, monitor, cache);
  auto retrieve = std::make_shared<ZELKPushRetrieve>(platform);
  return std::make_shared<ZELKPushExtension>(platform, retrieve, communication);
}

}  // namespace zelk::faults
