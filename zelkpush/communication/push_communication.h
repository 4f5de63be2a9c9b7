// ZELKPushCommunication: turns a message push into a communication notification (sender, group,
// avatar through the extension cache) from system version 15.0 on, and keeps the latest push's
// cache metrics for the show event. Runs on the pipeline's thread; one request at a time (the
// metrics dictionary has a lock so a reader on another thread never sees it half written).
// It must live in a std::shared_ptr: it hands itself to the cache loader as a weak delegate.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zelkpush/cache/extension_cache.h"
#include "zelkpush/communication/communication_info.h"
#include "zelkpush/platform/intents.h"
#include "zelkpush/platform/notification_content.h"
#include "zelkpush/base/object.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/base/value.h"

namespace zelk {

class ZELKExtensionCacheManager;
class ZELKExtensionCacheMonitor;
class ZELKExtensionCache;

class ZELKPushCommunication : public ZELKExtensionCacheDelegate,
                              public std::enable_shared_from_this<ZELKPushCommunication> {
 public:
  using Completion = std::function<void(UNMutableNotificationContent)>;

  ZELKPushCommunication(Platform platform, std::shared_ptr<ZELKExtensionCacheManager> loader,
                        std::shared_ptr<ZELKExtensionCacheMonitor> monitor,
                        std::shared_ptr<ZELKExtensionCache> cache);
  // The process-wide builder on the default platform and the shared cache objects.
  static std::shared_ptr<ZELKPushCommunication> sharedInstance();

  // Calls the completion exactly once, on this thread, before returning (when one is given);
  // without a completion it does nothing at all. When requestEnded turns true during the avatar's
  // wait, nothing is donated or written and the content comes back as it was.
  void communicationNotificationContent(const UNNotificationContent& content,
                                        const std::optional<Bytes>& placeholder,
                                        const Completion& complete,
                                        const std::function<bool()>& requestEnded = {});

  // The avatar from the cache or a download; else the placeholder image (none for absent or
  // empty placeholder bytes). Copies the monitor's entries into communicationParams.
  INImagePtr qx_getImageWithUrlString(const std::optional<std::string>& urlString,
                                      const std::optional<Bytes>& placeholder);
  // The sender person: handles (phone, then e-mail), name (display name, else the title),
  // contact identifier (given, else phone, else e-mail), nickname, image.
  INPerson qx_getSendPersonWithCommunication(const ZELKPushCommunicationInfo& communication,
                                             const UNNotificationContent& content,
                                             INImagePtr image) const;

  // Cache delegate: an INImage made from the stored bytes.
  ObjectPtr zelk_cacheObjectFromData(const Bytes& data) override;

  // Offered to the embedding code; nothing in the extension calls them.
  void trimDiskCache();
  void setEnableMonitor(bool enable);

  Value communicationParams() const;  // a snapshot
  void setCommunicationParams(Value params);

 private:
  void copyMonitorEntries();

  Platform platform_;
  std::shared_ptr<ZELKExtensionCacheManager> loader_;
  std::shared_ptr<ZELKExtensionCacheMonitor> monitor_;
  std::shared_ptr<ZELKExtensionCache> cache_;
  mutable std::mutex mutex_;
  Value communicationParams_ = Value::object();
};

}  // namespace zelk
