// ZELKPushCommunication: turns a message push into a communication notification (sender, group,
// avatar through the extension cache) from system version 15.0 on, and keeps the latest push's
// cache metrics for the show event. Runs on the pipeline's thread; one request at a time.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "zelkpush/platform/notification_content.h"
#include "zelkpush/platform/object.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/value.h"

namespace zelk {

class ZELKExtensionCacheManager;
class ZELKExtensionCacheMonitor;
class ZELKExtensionCache;

class ZELKPushCommunication : public std::enable_shared_from_this<ZELKPushCommunication> {
 public:
  using Completion = std::function<void(UNMutableNotificationContent)>;

  ZELKPushCommunication(Platform platform, std::shared_ptr<ZELKExtensionCacheManager> loader,
                        std::shared_ptr<ZELKExtensionCacheMonitor> monitor,
                        std::shared_ptr<ZELKExtensionCache> cache);
  static std::shared_ptr<ZELKPushCommunication> sharedInstance();

  // Calls the completion exactly once, on this thread, before returning (when one is given).
  void communicationNotificationContent(const UNNotificationContent& content,
                                        const std::optional<Bytes>& placeholder,
                                        const Completion& complete);

  Value communicationParams() const;  // a snapshot
  void setCommunicationParams(Value params);

 private:
  Platform platform_;
  std::shared_ptr<ZELKExtensionCacheManager> loader_;
  std::shared_ptr<ZELKExtensionCacheMonitor> monitor_;
  std::shared_ptr<ZELKExtensionCache> cache_;
  mutable std::mutex mutex_;
  Value communicationParams_ = Value::object();
};

}  // namespace zelk
