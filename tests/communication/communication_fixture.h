// A fresh communication object graph for one test: a temporary home, the Linux file system and
// transfer service, a device at a chosen system version, a message-intent service (the recording
// fake or the Linux one), and a cache front, monitor and loader of their own.
#pragma once

#include <memory>
#include <string>

#include "tests/support/fake_intents.h"
#include "tests/support/temp_home.h"
#include "zelkpush/cache/cache_manager.h"
#include "zelkpush/cache/cache_monitor.h"
#include "zelkpush/cache/extension_cache.h"
#include "zelkpush/communication/push_communication.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/platform/linux/internal/curl_transfer.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"
#include "zelkpush/platform/linux/internal/linux_intents.h"

namespace zelk::test {

// Small PNG-looking bytes (the magic is all that matters here).
inline Bytes pngBytes(const std::string& tail) {
  return bytesFromString("\x89PNG\r\n\x1a\n" + tail);
}

struct CommunicationGraph {
  Platform platform;
  std::shared_ptr<FakeIntents> fakeIntents;    // set when built on the fake
  std::shared_ptr<LinuxIntents> linuxIntents;  // set when built on the Linux service
  std::shared_ptr<ZELKExtensionCacheMonitor> monitor;
  std::shared_ptr<ZELKExtensionCache> cache;
  std::shared_ptr<ZELKExtensionCacheManager> loader;
  std::shared_ptr<ZELKPushCommunication> builder;
};

enum class IntentService { kFake, kLinux };

inline CommunicationGraph makeCommunicationGraph(const std::string& home,
                                                 const std::string& systemVersion = "15.0",
                                                 IntentService service = IntentService::kFake) {
  CommunicationGraph graph;
  auto files = std::make_shared<LinuxFileSystem>();
  DeviceFacts facts;
  facts.systemVersion = systemVersion;
  graph.platform.files = files;
  graph.platform.device = std::make_shared<Device>(home, facts, files);
  graph.platform.transfer = std::make_shared<CurlTransfer>();
  if (service == IntentService::kFake) {
    graph.fakeIntents = std::make_shared<FakeIntents>();
    graph.platform.intents = graph.fakeIntents;
  } else {
    graph.linuxIntents = std::make_shared<LinuxIntents>(graph.platform.device, files);
    graph.platform.intents = graph.linuxIntents;
  }
  graph.platform.timeouts.avatarRequest = 3;
  graph.platform.timeouts.avatarWaitMargin = 0.5;
  zelk::ExtensionGraph whole = makeExtensionGraph(graph.platform);
  graph.monitor = whole.monitor;
  graph.cache = whole.cache;
  graph.loader = whole.loader;
  graph.builder = whole.communication;
  return graph;
}

// Runs the builder and returns what its completion received (it must be called exactly once).
inline UNNotificationContent build(ZELKPushCommunication& builder,
                                   const UNNotificationContent& content,
                                   const std::optional<Bytes>& placeholder = std::nullopt) {
  int calls = 0;
  UNNotificationContent delivered;
  builder.communicationNotificationContent(content, placeholder,
                                           [&](UNMutableNotificationContent received) {
                                             ++calls;
                                             delivered = std::move(received);
                                           });
  EXPECT_EQ(calls, 1);
  return delivered;
}

// A content whose payload carries the communication parameters.
inline UNNotificationContent messageContent(const Value& args) {
  UNNotificationContent content;
  content.title = "New message";
  content.body = "See you at eight";
  content.userInfo = {{"rid64", "77"}, {"apns_avatar_arg", args}};
  return content;
}

}  // namespace zelk::test
