// The composition root, and the process-wide shared instances of the classes it wires (they are
// defined here, above every class, so each layer's own files never reach for the default
// platform's graph).
#include "zelkpush/entry/extension_graph.h"

#include <utility>

#include "zelkpush/cache/cache_manager.h"
#include "zelkpush/cache/cache_monitor.h"
#include "zelkpush/cache/extension_cache.h"
#include "zelkpush/communication/push_communication.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {

namespace {

ExtensionGraph buildGraph(Platform platform, CommunicationParts parts,
                          std::shared_ptr<ZELKExtensionCacheMonitor> monitor) {
  ExtensionGraph graph;
  graph.platform = std::move(platform);
  if (parts == CommunicationParts::kWithAvatarCache) {
    graph.monitor = std::move(monitor);
    graph.cache = std::make_shared<ZELKExtensionCache>(graph.platform, graph.monitor);
    graph.loader =
        std::make_shared<ZELKExtensionCacheManager>(graph.platform, graph.cache, graph.monitor);
  }
  if (parts != CommunicationParts::kNone) {
    graph.communication = std::make_shared<ZELKPushCommunication>(graph.platform, graph.loader,
                                                                  graph.monitor, graph.cache);
  }
  graph.retrieve = std::make_shared<ZELKPushRetrieve>(graph.platform);
  graph.extension =
      std::make_shared<ZELKPushExtension>(graph.platform, graph.retrieve, graph.communication);
  return graph;
}

}  // namespace

ExtensionGraph makeExtensionGraph(Platform platform, CommunicationParts parts) {
  ExtensionGraph graph =
      buildGraph(std::move(platform), parts, std::make_shared<ZELKExtensionCacheMonitor>());
  graph.service = std::make_shared<NotificationService>(graph.extension);
  return graph;
}

const ExtensionGraph& defaultExtensionGraph() {
  // Nothing here touches the disk or starts a thread: asking for one shared instance may build
  // them all. The monitor is the process-wide one the host reads.
  static const ExtensionGraph graph =
      buildGraph(defaultPlatform(), CommunicationParts::kWithAvatarCache,
                 ZELKExtensionCacheMonitor::sharedMonitor());
  return graph;
}

std::shared_ptr<ZELKExtensionCache> ZELKExtensionCache::sharedCache() {
  return defaultExtensionGraph().cache;
}

std::shared_ptr<ZELKExtensionCacheManager> ZELKExtensionCacheManager::sharedManager() {
  return defaultExtensionGraph().loader;
}

std::shared_ptr<ZELKPushCommunication> ZELKPushCommunication::sharedInstance() {
  return defaultExtensionGraph().communication;
}

std::shared_ptr<ZELKPushRetrieve> ZELKPushRetrieve::sharedRetrieve() {
  return defaultExtensionGraph().retrieve;
}

std::shared_ptr<ZELKPushExtension> ZELKPushExtension::defaultManager() {
  return defaultExtensionGraph().extension;
}

}  // namespace zelk
