// ZELKPushExtension: the process-wide object that runs notification requests through the fixed
// pipeline (de-duplication, replacement, sound, revoke, alert text, communication, attachment,
// show event), one request at a time: a second caller waits until the first request's show event
// is sent. The pipeline runs on the caller's thread, never the main queue; flags and the extra
// event parameters are written by platform completions on other threads, so they are atomics or
// guarded by a lock. The steps live in features/, one file and header each, and run on the
// extension's context; the operations below keep their names and forward to them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zelkpush/features/extension_state.h"
#include "zelkpush/features/payload_model.h"
#include "zelkpush/pipeline/request_gate.h"
#include "zelkpush/platform/notification_content.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/base/value.h"
#include "zelkpush/settings/common_params.h"

namespace zelk {

class ZELKPushRetrieve;
class ZELKPushCommunication;

class ZELKPushExtension : public std::enable_shared_from_this<ZELKPushExtension> {
 public:
  // content (or none), error (or none).
  using RequestCompletion =
      std::function<void(std::optional<UNNotificationContent>, std::optional<NSError>)>;
  // file URL (or none), error (or none), type-hint options (or none).
  using AttachmentCompletion =
      std::function<void(std::optional<std::string>, std::optional<NSError>, std::optional<Value>)>;
  using ExtraParamBlock = ExtensionState::ExtraParamBlock;

  ZELKPushExtension(Platform platform, std::shared_ptr<ZELKPushRetrieve> retrieve,
                    std::shared_ptr<ZELKPushCommunication> communication);
  // The process-wide instance on the default platform, created once.
  static std::shared_ptr<ZELKPushExtension> defaultManager();

  // --- The pipeline (pipeline/push_extension.cpp) ---
  void handleNotificationServiceRequest(const UNNotificationRequest& request,
                                        RequestCompletion completion);
  // The same for a request the platform may end early (its time ran out and it took the best
  // content so far): from the end on, no step starts, writes or sends anything, and the
  // completion is not called.
  void handleNotificationServiceRequest(const UNNotificationRequest& request,
                                        RequestCompletion completion,
                                        std::shared_ptr<RequestLifetime> lifetime);
  // Attachment download (pipeline/attachment_download.cpp).
  void downloadAttachmentWithURL(const std::string& url, AttachmentCompletion completion);

  // --- Steps (features/) ---
  void removeRepeatNotificationWithRid(const std::optional<std::string>& rid);
  std::optional<Value> pushRevokeWithPayload(const std::optional<Value>& payload);
  UNMutableNotificationContent replacePushContentWithContent(const UNNotificationContent& content);
  void checkPushCorrectness(const Value& payload);
  void attachCustomSoundWithContent(UNMutableNotificationContent& content);
  std::optional<UNNotificationSound> _getLocalCustomSound() const;
  void trackPushShowEventWithPayload(const Value& payload);

  // --- Common request parameters (settings/common_params.h) ---
  std::optional<std::string> hostURLString() const;
  void setHostURLString(std::optional<std::string> host);
  std::string commonQueryString() const;
  Value commonParams() const;

  // --- Configuration ---
  std::optional<std::string> appGroupKey() const;
  // Also points the shared settings at the group (and re-reads its settings file).
  void setAppGroupKey(const std::optional<std::string>& key);
  std::optional<Value> options() const;
  void setAttachmentOptions(std::optional<Value> options);
  std::optional<Bytes> placeholder() const;
  void setPlaceholder(std::optional<Bytes> placeholder);
  std::shared_ptr<const ZELKPushReplaceModel> defaultReplaceModel() const;
  void setDefaultReplaceModel(std::shared_ptr<const ZELKPushReplaceModel> model);
  ExtraParamBlock extraParamBlock() const;
  void setExtraParamBlock(ExtraParamBlock block);

  // --- Per-request outcome flags ---
  bool isReplaced() const { return context_.state->isReplaced; }
  void setIsReplaced(bool value) { context_.state->isReplaced = value; }
  bool isDeleted() const { return context_.state->isDeleted; }
  void setIsDeleted(bool value) { context_.state->isDeleted = value; }
  bool isRemoveOldReplacePush() const { return context_.state->isRemoveOldReplacePush; }
  void setIsRemoveOldReplacePush(bool value) { context_.state->isRemoveOldReplacePush = value; }
  std::optional<Value> revokeParams() const;
  void setRevokeParams(std::optional<Value> params);

  // --- Extra event parameters: guarded, so late writers never overlap the report's read ---
  Value extraEventParams() const;  // a snapshot
  // Through the guarded setter: an absent value leaves the key as it was.
  void setExtraEventParam(const std::string& key, const std::optional<Value>& value);
  void removeExtraEventParam(const std::string& key);

  const Platform& platform() const { return context_.platform; }
  const std::shared_ptr<ZELKPushRetrieve>& retrieve() const { return context_.retrieve; }
  const std::shared_ptr<ZELKPushCommunication>& communication() const {
    return context_.communication;
  }
  // The services and shared state the steps run on.
  const ExtensionContext& context() const { return context_; }

 private:
  // The request's attachment, or its end when there is none.
  void attachAndFinish(UNMutableNotificationContent content, const ZELKPushPayloadInfo& info,
                       RequestCompletion completion, RequestGate::Turn turn);
  // Sends the show event, lets the next request in, then calls the completion.
  void finishRequest(const UNNotificationContent& content, const std::optional<NSError>& error,
                     const RequestCompletion& completion, RequestGate::Turn turn);

  ExtensionContext context_;
  RequestGate requestGate_;
};

}  // namespace zelk
