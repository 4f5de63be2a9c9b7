// NotificationService: configures the push extension for each request and delivers its content
// through the platform's handler, or the best content so far when the time runs out.
#include "zelkpush/entry/notification_service.h"

#include <utility>

#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {

namespace {

std::string appGroupForBundle(const std::optional<std::string>& bundleIdentifier) {
  if (bundleIdentifier && bundleIdentifier->find(kZELKInHouseMarker) != std::string::npos) {
    return kZELKInHouseAppGroup;
  }
  return kZELKStoreAppGroup;
}

// The "PushHost" shared setting, used as given; the default push host without one.
std::string pushHostForGroup(const Platform& platform, const std::string& group) {
  if (platform.device) {
    if (std::shared_ptr<UserDefaults> defaults = platform.device->suiteDefaults(group)) {
      if (std::optional<std::string> host = defaults->stringForKey(kZELKPushHostKey)) return *host;
    }
  }
  return kZELKDefaultPushHost;
}

}  // namespace

NotificationService::NotificationService(std::shared_ptr<ZELKPushExtension> extension)
    : extension_(std::move(extension)) {}

NotificationService::NotificationService()
    : NotificationService(ZELKPushExtension::defaultManager()) {}

void NotificationService::didReceiveNotificationRequest(const UNNotificationRequest& request,
                                                        ContentHandler handler) {
  // A payload nested past the depth limit is not read at all (copying or printing it would
  // recurse once per level): the content is handed back as it came, without a copy.
  const std::size_t maxDepth = extension_->platform().limits.maxValueDepth;
  if (!isWithinDepth(request.content.userInfo, maxDepth)) {
    {
      std::lock_guard lock(mutex_);
      contentHandler_ = nullptr;
      bestAttemptContent_.reset();
      pipelineError_ = payloadTooDeepError(maxDepth);
      request_ = std::make_shared<RequestLifetime>();
      request_->end();
    }
    if (handler) handler(request.content);
    return;
  }

  auto lifetime = std::make_shared<RequestLifetime>();
  {
    std::lock_guard lock(mutex_);
    contentHandler_ = handler;
    bestAttemptContent_ = request.content;
    pipelineError_.reset();
    request_ = lifetime;
  }

  const Platform& platform = extension_->platform();
  const std::string group =
      appGroupForBundle(platform.device ? platform.device->facts().bundleIdentifier : std::nullopt);
  extension_->setHostURLString(pushHostForGroup(platform, group));
  extension_->setAppGroupKey(group);
  Value displayOptions = Value::object();
  displayOptions[UNNotificationAttachmentOptionsThumbnailHiddenKey] = false;
  extension_->setAttachmentOptions(std::move(displayOptions));

  std::weak_ptr<NotificationService> weakSelf = weak_from_this();
  // Once the content is handed over on expiry the platform stops the extension: the pipeline
  // still under way then writes and sends nothing more.
  extension_->handleNotificationServiceRequest(
      request,
      [weakSelf, handler = std::move(handler), lifetime](
          std::optional<UNNotificationContent> content, std::optional<NSError> error) {
        std::shared_ptr<NotificationService> self = weakSelf.lock();
        if (!self) return;
        bool deliver = false;
        {
          std::lock_guard lock(self->mutex_);
          // A completion of an earlier request must not overwrite the current request's state.
          if (self->request_ == lifetime) {
            self->bestAttemptContent_ = content;
            self->pipelineError_ = error;
          }
          deliver = content && handler && lifetime->end();
        }
        // The error is not shown: a content that comes with one is delivered all the same.
        if (deliver) handler(*content);
      },
      lifetime);
}

void NotificationService::serviceExtensionTimeWillExpire() {
  ContentHandler handler;
  std::optional<UNNotificationContent> content;
  {
    std::lock_guard lock(mutex_);
    // The request ends here even when there is nothing to hand over: the platform then shows the
    // push as it came, and stops the extension all the same.
    if (!request_ || !request_->end()) return;  // none, or already delivered
    if (!contentHandler_ || !bestAttemptContent_) return;
    handler = contentHandler_;
    content = bestAttemptContent_;
  }
  handler(*content);
}

std::optional<UNNotificationContent> NotificationService::bestAttemptContent() const {
  std::lock_guard lock(mutex_);
  return bestAttemptContent_;
}

std::optional<NSError> NotificationService::pipelineError() const {
  std::lock_guard lock(mutex_);
  return pipelineError_;
}

}  // namespace zelk
