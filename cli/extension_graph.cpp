/*
 * Wires the extension's objects together by hand and returns the entry object that owns the chain.
 * Each object takes the ones made before it, so the order of construction follows the
 * dependencies.
 */
#include "cli/extension_graph.h"

#include "zelkpush/cache/cache_manager.h"
#include "zelkpush/cache/cache_monitor.h"
#include "zelkpush/cache/extension_cache.h"
#include "zelkpush/communication/push_communication.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::cli {

// Every call makes new objects, so two calls share none of those built here. The one monitor goes
// to the cache, its loader and the communication builder, and the loader and builder also get the
// same cache.
std::shared_ptr<NotificationService> makeNotificationService(const Platform& platform) {
  auto monitor = std::make_shared<ZELKExtensionCacheMonitor>();
  auto cache = std::make_shared<ZELKExtensionCache>(platform, monitor);
  auto loader = std::make_shared<ZELKExtensionCacheManager>(platform, cache, monitor);
  auto communication = std::make_shared<ZELKPushCommunication>(platform, loader, monitor, cache);
  auto retrieve = std::make_shared<ZELKPushRetrieve>(platform);
  auto extension = std::make_shared<ZELKPushExtension>(platform, retrieve, communication);
  return std::make_shared<NotificationService>(extension);
}

}  // namespace zelk::cli
