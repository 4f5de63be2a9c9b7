// NotificationService: the extension's principal class. For each request it chooses the app group,
// reads the push host, configures ZELKPushExtension and starts its pipeline; on time expiry it
// delivers the best content so far. The host calls it from its own threads; the best content and
// the handler are guarded so the completion and the expiry never race, and the handler runs at
// most once per request. Create it with std::make_shared: the pipeline's completion holds it
// weakly and delivers nothing once it is gone.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "zelkpush/platform/notification_content.h"
#include "zelkpush/platform/request_lifetime.h"

namespace zelk {

class ZELKPushExtension;

// Fixed values of the entry.
inline constexpr const char* kZELKInHouseMarker = "inhouse";
inline constexpr const char* kZELKInHouseAppGroup = "group.com.zelk.push.inhouse";
inline constexpr const char* kZELKStoreAppGroup = "group.com.zelk.push";
inline constexpr const char* kZELKDefaultPushHost = "https://push.zelk.example";
inline constexpr const char* kZELKPushHostKey = "PushHost";

class NotificationService : public std::enable_shared_from_this<NotificationService> {
 public:
  using ContentHandler = std::function<void(const UNNotificationContent&)>;

  explicit NotificationService(std::shared_ptr<ZELKPushExtension> extension);
  NotificationService();  // on ZELKPushExtension::defaultManager()
  virtual ~NotificationService() = default;
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // Virtual as the platform's extension base class is: a host must cope with any extension,
  // including one that never calls its handler.
  virtual void didReceiveNotificationRequest(const UNNotificationRequest& request,
                                             ContentHandler handler);
  virtual void serviceExtensionTimeWillExpire();

  std::optional<UNNotificationContent> bestAttemptContent() const;
  // The error the pipeline passed with the current request's content (none before it completed).
  // The content is delivered all the same; hosts may show the error.
  std::optional<NSError> pipelineError() const;

 private:
  std::shared_ptr<ZELKPushExtension> extension_;
  mutable std::mutex mutex_;
  ContentHandler contentHandler_;
  std::optional<UNNotificationContent> bestAttemptContent_;
  std::optional<NSError> pipelineError_;
  // The current request: it ends when its handler is called (by the pipeline, or on expiry).
  std::shared_ptr<RequestLifetime> request_;
};

}  // namespace zelk
