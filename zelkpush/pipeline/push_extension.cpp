// ZELKPushExtension: construction, configuration, the extra event parameters and the request
// pipeline. The feature steps live in features/, the attachment download in
// attachment_download.cpp, the common request parameters in settings/common_params.cpp.
#include "zelkpush/pipeline/push_extension.h"

#include <utility>

#include "zelkpush/communication/push_communication.h"
#include "zelkpush/pipeline/typed_access.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {

namespace {

// The identifier every attachment made from the payload's "attachment" carries.
constexpr const char* kAttachmentIdentifier = "identifier";

NSError pipelineError(std::string description) {
  return NSError{NSURLErrorDomain, 0, std::move(description)};
}

// Merges the received type-hint options with the configured options; configured entries win.
Value attachmentOptions(const std::optional<Value>& typeHint, const std::optional<Value>& options) {
  Value merged = Value::object();
  for (const auto* source : {&typeHint, &options}) {
    if (*source && (*source)->is_object() && !(*source)->empty()) {
      for (const auto& [key, value] : (*source)->items()) merged[key] = value;
    }
  }
  return merged;
}

}  // namespace

ZELKPushExtension::ZELKPushExtension(Platform platform, std::shared_ptr<ZELKPushRetrieve> retrieve,
                                     std::shared_ptr<ZELKPushCommunication> communication)
    : platform_(std::move(platform)),
      retrieve_(std::move(retrieve)),
      communication_(std::move(communication)) {}

std::shared_ptr<ZELKPushExtension> ZELKPushExtension::defaultManager() {
  static const std::shared_ptr<ZELKPushExtension> instance =
      std::make_shared<ZELKPushExtension>(defaultPlatform(), ZELKPushRetrieve::sharedRetrieve(),
                                          ZELKPushCommunication::sharedInstance());
  return instance;
}

// --- Configuration ---

std::optional<std::string> ZELKPushExtension::appGroupKey() const {
  std::lock_guard lock(mutex_);
  return appGroupKey_;
}

void ZELKPushExtension::setAppGroupKey(const std::optional<std::string>& key) {
  {
    std::lock_guard lock(mutex_);
    appGroupKey_ = key;
  }
  // Outside our lock: the reader takes its own and touches the disk.
  if (retrieve_) retrieve_->setAppGroupsIdentifier(key);
}

std::optional<Value> ZELKPushExtension::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void ZELKPushExtension::setAttachmentOptions(std::optional<Value> options) {
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
}

std::optional<Bytes> ZELKPushExtension::placeholder() const {
  std::lock_guard lock(mutex_);
  return placeholder_;
}

void ZELKPushExtension::setPlaceholder(std::optional<Bytes> placeholder) {
  std::lock_guard lock(mutex_);
  placeholder_ = std::move(placeholder);
}

std::shared_ptr<const ZELKPushReplaceModel> ZELKPushExtension::defaultReplaceModel() const {
  std::lock_guard lock(mutex_);
  return defaultReplaceModel_;
}

void ZELKPushExtension::setDefaultReplaceModel(std::shared_ptr<const ZELKPushReplaceModel> model) {
  std::lock_guard lock(mutex_);
  defaultReplaceModel_ = std::move(model);
}

ZELKPushExtension::ExtraParamBlock ZELKPushExtension::extraParamBlock() const {
  std::lock_guard lock(mutex_);
  return extraParamBlock_;
}

void ZELKPushExtension::setExtraParamBlock(ExtraParamBlock block) {
  std::lock_guard lock(mutex_);
  extraParamBlock_ = std::move(block);
}

std::optional<Value> ZELKPushExtension::revokeParams() const {
  std::lock_guard lock(mutex_);
  return revokeParams_;
}

void ZELKPushExtension::setRevokeParams(std::optional<Value> params) {
  std::lock_guard lock(mutex_);
  revokeParams_ = std::move(params);
}

// --- Extra event parameters ---

Value ZELKPushExtension::extraEventParams() const {
  std::lock_guard lock(mutex_);
  return extraEventParams_;
}

void ZELKPushExtension::setExtraEventParam(const std::string& key,
                                           const std::optional<Value>& value) {
  std::lock_guard lock(mutex_);
  zelkpush_setObject(extraEventParams_, key, value);
}

void ZELKPushExtension::removeExtraEventParam(const std::string& key) {
  std::lock_guard lock(mutex_);
  extraEventParams_.erase(key);
}

// --- The pipeline ---

void ZELKPushExtension::handleNotificationServiceRequest(const UNNotificationRequest& request,
                                                         RequestCompletion completion) {
  // The flags and extra event parameters below belong to one request until its show event.
  RequestGate::Turn turn = requestGate_.enter();

  // De-duplication by the push id.
  const std::optional<std::string> rid =
      zelkpush_stringValueForKey(request.content.userInfo, "rid64");
  removeRepeatNotificationWithRid(rid);

  // Replacement; its result is the working content from here on.
  UNMutableNotificationContent content = replacePushContentWithContent(request.content);

  // Sound: a push that stands in for earlier notifications is shown silently.
  if (isDeleted() || isRemoveOldReplacePush()) {
    content.sound.reset();
  } else {
    attachCustomSoundWithContent(content);
  }

  // Revoke may swap in the payload of the revoke push.
  std::optional<Value> payload = pushRevokeWithPayload(content.userInfo);
  content.userInfo = (payload && payload->is_object()) ? std::move(*payload) : Value::object();

  // Replacement title and body from "new_alert".
  const ZELKPushPayloadInfo info = ZELKPushPayloadInfo::payloadInfoWithDictionary(content.userInfo);
  if (info.alertInfo()) {
    if (info.alertInfo()->title) content.title = *info.alertInfo()->title;
    if (info.alertInfo()->content) content.body = *info.alertInfo()->content;
  }

  // Communication notification, from system version 15.0 on.
  if (platform_.device && platform_.device->systemVersionAtLeast(15, 0) && communication_) {
    UNMutableNotificationContent fresh = content;
    const UNNotificationContent snapshot = fresh;
    communication_->communicationNotificationContent(
        snapshot, placeholder(),
        [&fresh](UNMutableNotificationContent built) { fresh = std::move(built); });
    content = std::move(fresh);
  }

  // Attachment, or the end of the request.
  if (!info.attachmentURL()) {
    finishRequest(content, pipelineError("attachmentURL is nil"), completion, std::move(turn));
    return;
  }
  auto self = shared_from_this();
  downloadAttachmentWithURL(
      *info.attachmentURL(),
      [self, content = std::move(content), completion = std::move(completion),
       turn = std::move(turn)](std::optional<std::string> fileURL, std::optional<NSError> error,
                               std::optional<Value> typeHint) mutable {
        // The download or the move failed.
        if (!fileURL) {
          const std::string description = error && !error->localizedDescription.empty()
                                              ? error->localizedDescription
                                              : std::string("download attachment error");
          const NSError failure = pipelineError(description);
          self->setExtraEventParam("attachment_errno", Value(failure.description()));
          self->finishRequest(content, failure, completion, std::move(turn));
          return;
        }
        // A file arrived: it becomes the one attachment, unless the platform rejects it.
        NSError creationError;  // stays empty unless creation reports an error
        const Value options = attachmentOptions(typeHint, self->options());
        std::optional<UNNotificationAttachment> attachment =
            UNNotificationAttachment::attachmentWithIdentifier(kAttachmentIdentifier, *fileURL,
                                                               options, &creationError);
        const bool reportedError = !creationError.domain.empty();
        if (!attachment || reportedError) {
          // Nothing refers to a refused file: it must not pile up in the caches folder.
          self->platform().files->removeItem(*fileURL);
          if (reportedError) {
            self->setExtraEventParam("attachment_errno", Value(creationError.description()));
          }
          self->finishRequest(content,
                              reportedError ? std::optional<NSError>(creationError) : std::nullopt,
                              completion, std::move(turn));
          return;
        }
        content.attachments = {std::move(*attachment)};
        self->setExtraEventParam("attachment_errno", Value(0));
        self->finishRequest(content, std::nullopt, completion, std::move(turn));
      });
}

void ZELKPushExtension::finishRequest(const UNNotificationContent& content,
                                      const std::optional<NSError>& error,
                                      const RequestCompletion& completion, RequestGate::Turn turn) {
  // The show event always precedes the completion.
  trackPushShowEventWithPayload(content.userInfo);
  // The request's shared state has been reported: the next request may start while the
  // completion delivers this one.
  turn.reset();
  if (completion) completion(content, error);
}

}  // namespace zelk
