// ZELKPushExtension: construction, the operations that forward to the steps and to the shared
// state, and the request pipeline. The steps live in features/, the attachment download in
// attachment_download.cpp, the common request parameters in settings/common_params.cpp.
#include "zelkpush/pipeline/push_extension.h"

#include <utility>

#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/communication/push_communication.h"
#include "zelkpush/features/custom_sound.h"
#include "zelkpush/features/push_replacement.h"
#include "zelkpush/features/revoke_and_deduplication.h"
#include "zelkpush/features/show_event.h"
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
    : context_{std::move(platform), std::move(retrieve), std::move(communication)} {}

// --- Steps: each lives in its feature's file ---

void ZELKPushExtension::removeRepeatNotificationWithRid(const std::optional<std::string>& rid) {
  zelk::removeRepeatNotificationWithRid(context_, rid);
}

std::optional<Value> ZELKPushExtension::pushRevokeWithPayload(const std::optional<Value>& payload) {
  return zelk::pushRevokeWithPayload(context_, payload);
}

UNMutableNotificationContent ZELKPushExtension::replacePushContentWithContent(
    const UNNotificationContent& content) {
  return zelk::replacePushContentWithContent(context_, content);
}

void ZELKPushExtension::checkPushCorrectness(const Value& payload) {
  zelk::checkPushCorrectness(context_, payload);
}

void ZELKPushExtension::attachCustomSoundWithContent(UNMutableNotificationContent& content) {
  zelk::attachCustomSoundWithContent(context_, content);
}

std::optional<UNNotificationSound> ZELKPushExtension::_getLocalCustomSound() const {
  return localCustomSound(*context_.state);
}

void ZELKPushExtension::trackPushShowEventWithPayload(const Value& payload) {
  zelk::trackPushShowEventWithPayload(context_, payload);
}

// --- Common request parameters ---

std::optional<std::string> ZELKPushExtension::hostURLString() const {
  return context_.state->hostURLString.get();
}

void ZELKPushExtension::setHostURLString(std::optional<std::string> host) {
  context_.state->hostURLString.set(std::move(host));
}

std::string ZELKPushExtension::commonQueryString() const {
  return zelk::commonQueryString(context_.retrieve.get(), context_.platform.device.get());
}

Value ZELKPushExtension::commonParams() const {
  return zelk::commonParams(context_.retrieve.get(), context_.platform.device.get());
}

// --- Configuration ---

std::optional<std::string> ZELKPushExtension::appGroupKey() const {
  return context_.state->appGroupKey.get();
}

void ZELKPushExtension::setAppGroupKey(const std::optional<std::string>& key) {
  context_.state->appGroupKey.set(key);
  // Outside the state's lock: the reader takes its own and touches the disk.
  if (context_.retrieve) context_.retrieve->setAppGroupsIdentifier(key);
}

std::optional<Value> ZELKPushExtension::options() const {
  return context_.state->options.get();
}

void ZELKPushExtension::setAttachmentOptions(std::optional<Value> options) {
  context_.state->options.set(std::move(options));
}

std::optional<Bytes> ZELKPushExtension::placeholder() const {
  return context_.state->placeholder.get();
}

void ZELKPushExtension::setPlaceholder(std::optional<Bytes> placeholder) {
  context_.state->placeholder.set(std::move(placeholder));
}

std::shared_ptr<const ZELKPushReplaceModel> ZELKPushExtension::defaultReplaceModel() const {
  return context_.state->defaultReplaceModel.get();
}

void ZELKPushExtension::setDefaultReplaceModel(std::shared_ptr<const ZELKPushReplaceModel> model) {
  context_.state->defaultReplaceModel.set(std::move(model));
}

ZELKPushExtension::ExtraParamBlock ZELKPushExtension::extraParamBlock() const {
  return context_.state->extraParamBlock.get();
}

void ZELKPushExtension::setExtraParamBlock(ExtraParamBlock block) {
  context_.state->extraParamBlock.set(std::move(block));
}

std::optional<Value> ZELKPushExtension::revokeParams() const {
  return context_.state->revokeParams.get();
}

void ZELKPushExtension::setRevokeParams(std::optional<Value> params) {
  context_.state->revokeParams.set(std::move(params));
}

// --- Extra event parameters ---

Value ZELKPushExtension::extraEventParams() const {
  return context_.state->extraEventParams();
}

void ZELKPushExtension::setExtraEventParam(const std::string& key,
                                           const std::optional<Value>& value) {
  context_.state->setExtraEventParam(key, value);
}

void ZELKPushExtension::removeExtraEventParam(const std::string& key) {
  context_.state->removeExtraEventParam(key);
}

// --- The pipeline ---

void ZELKPushExtension::handleNotificationServiceRequest(const UNNotificationRequest& request,
                                                         RequestCompletion completion) {
  handleNotificationServiceRequest(request, std::move(completion), nullptr);
}

void ZELKPushExtension::handleNotificationServiceRequest(
    const UNNotificationRequest& request, RequestCompletion completion,
    std::shared_ptr<RequestLifetime> lifetime) {
  // The flags and extra event parameters below belong to one request until its show event.
  RequestGate::Turn turn = requestGate_.enter();
  context_.state->request.set(std::move(lifetime));
  // A request may have ended while it waited at the gate, or in any step below: the platform
  // showed a content for it and stopped the extension, so the rest is not run.
  const auto ended = [this] { return context_.state->requestEnded(); };
  if (ended()) return;

  // De-duplication by the push id.
  const std::optional<std::string> rid = stringAt(request.content.userInfo, wire::kRid64);
  removeRepeatNotificationWithRid(rid);
  if (ended()) return;

  // Replacement; its result is the working content from here on.
  UNMutableNotificationContent content = replacePushContentWithContent(request.content);
  if (ended()) return;

  // Sound: a push that stands in for earlier notifications is shown silently.
  if (isDeleted() || isRemoveOldReplacePush()) {
    content.sound.reset();
  } else {
    attachCustomSoundWithContent(content);
  }
  if (ended()) return;

  // Revoke may swap in the payload of the revoke push.
  std::optional<Value> payload = pushRevokeWithPayload(content.userInfo);
  content.userInfo = (payload && payload->is_object()) ? std::move(*payload) : Value::object();
  if (ended()) return;

  // Replacement title and body from "new_alert".
  const ZELKPushPayloadInfo info = ZELKPushPayloadInfo::payloadInfoWithDictionary(content.userInfo);
  if (info.alertInfo()) {
    if (info.alertInfo()->title) content.title = *info.alertInfo()->title;
    if (info.alertInfo()->content) content.body = *info.alertInfo()->content;
  }

  // Communication notification, from system version 15.0 on.
  if (platform().device && platform().device->systemVersionAtLeast(15, 0) && communication()) {
    UNMutableNotificationContent fresh = content;
    const UNNotificationContent snapshot = fresh;
    communication()->communicationNotificationContent(
        snapshot, placeholder(),
        [&fresh](UNMutableNotificationContent built) { fresh = std::move(built); }, ended);
    content = std::move(fresh);
  }
  if (ended()) return;

  attachAndFinish(std::move(content), info, std::move(completion), std::move(turn));
}

void ZELKPushExtension::attachAndFinish(UNMutableNotificationContent content,
                                        const ZELKPushPayloadInfo& info,
                                        RequestCompletion completion, RequestGate::Turn turn) {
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
        // The request ended while the file was on its way: nothing refers to the file.
        if (self->context_.state->requestEnded()) {
          // Left behind, the file goes with the caches folder's clean-up.
          if (fileURL) self->platform().files->removeItem(*fileURL).ignore();
          return;
        }
        // The download or the move failed.
        if (!fileURL) {
          const std::string description = error && !error->localizedDescription.empty()
                                              ? error->localizedDescription
                                              : std::string("download attachment error");
          const NSError failure = pipelineError(description);
          self->setExtraEventParam(wire::kAttachmentErrno, Value(failure.description()));
          self->finishRequest(content, failure, completion, std::move(turn));
          return;
        }
        // A file arrived: it becomes the one attachment, unless the platform rejects it.
        NSError creationError;  // stays empty unless creation reports an error
        const Value options = attachmentOptions(typeHint, self->options());
        std::optional<UNNotificationAttachment> attachment =
            UNNotificationAttachment::attachmentWithIdentifier(
                *self->platform().files, kAttachmentIdentifier, *fileURL, options, &creationError);
        const bool reportedError = !creationError.domain.empty();
        if (!attachment || reportedError) {
          // Nothing refers to a refused file: it must not pile up in the caches folder.
          self->platform().files->removeItem(*fileURL).ignore();  // else the clean-up takes it
          if (reportedError) {
            self->setExtraEventParam(wire::kAttachmentErrno, Value(creationError.description()));
          }
          self->finishRequest(content,
                              reportedError ? std::optional<NSError>(creationError) : std::nullopt,
                              completion, std::move(turn));
          return;
        }
        content.attachments = {std::move(*attachment)};
        self->setExtraEventParam(wire::kAttachmentErrno, Value(0));
        self->finishRequest(content, std::nullopt, completion, std::move(turn));
      });
}

void ZELKPushExtension::finishRequest(const UNNotificationContent& content,
                                      const std::optional<NSError>& error,
                                      const RequestCompletion& completion, RequestGate::Turn turn) {
  // The show event always precedes the completion. A request the platform ended meanwhile
  // reports nothing and delivers nothing: the platform has shown its content already.
  if (context_.state->requestEnded()) return;
  trackPushShowEventWithPayload(content.userInfo);
  // This request's lifetime, taken before the turn goes: the next request sets its own on the
  // shared state as soon as it enters.
  const std::shared_ptr<RequestLifetime> lifetime = context_.state->request.get();
  // The request's shared state has been reported: the next request may start while the
  // completion delivers this one.
  turn.reset();
  if (completion && !(lifetime && lifetime->ended())) completion(content, error);
}

}  // namespace zelk
