// The composition root: builds the whole extension on one platform (settings reader, avatar
// cache with its monitor and loader, communication builder, push extension, entry) and returns
// every object it made, so the tool, tests, fuzz targets and benchmarks wire it in one place.
// The process-wide singletons are the graph on the default platform, made once.
// Build on one thread; the objects are then as thread-safe as their classes.
#pragma once

#include <memory>

#include "zelkpush/platform/platform.h"

namespace zelk {

class ZELKExtensionCacheMonitor;
class ZELKExtensionCache;
class ZELKExtensionCacheManager;
class ZELKPushCommunication;
class ZELKPushRetrieve;
class ZELKPushExtension;
class NotificationService;

// How much of the communication step a graph gets.
enum class CommunicationParts {
  kWithAvatarCache,     // the builder with the two-level avatar cache (as a device runs it)
  kWithoutAvatarCache,  // the builder alone: avatars are never fetched
  kNone,                // no builder: the communication step is skipped
};

struct ExtensionGraph {
  Platform platform;
  std::shared_ptr<ZELKExtensionCacheMonitor> monitor;    // null without the avatar cache
  std::shared_ptr<ZELKExtensionCache> cache;             // null without the avatar cache
  std::shared_ptr<ZELKExtensionCacheManager> loader;     // null without the avatar cache
  std::shared_ptr<ZELKPushCommunication> communication;  // null for kNone
  std::shared_ptr<ZELKPushRetrieve> retrieve;
  std::shared_ptr<ZELKPushExtension> extension;
  std::shared_ptr<NotificationService> service;  // null in the default graph (see below)
};

ExtensionGraph makeExtensionGraph(Platform platform,
                                  CommunicationParts parts = CommunicationParts::kWithAvatarCache);

// The graph on the default platform behind every class's shared instance (sharedCache,
// sharedManager, sharedInstance, sharedRetrieve, defaultManager); made on first use and never
// destroyed. It holds no service: each default-constructed NotificationService is its own.
const ExtensionGraph& defaultExtensionGraph();

}  // namespace zelk
