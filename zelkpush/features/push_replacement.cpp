// Push replacement: a push addressed to another account than the one signed in is put to the push
// server, which decides whether and how it is disguised (replacement title, body, image and open
// URL); without a server replacement a host-configured default model may apply. Earlier replaced
// notifications are removed first, so at most the newest replaced one stays visible.
//
// Threads: the step runs on the pipeline's thread and waits; the server answer is applied on the
// main queue, the delivered-notification list arrives on a notification-centre thread. Both hand
// their effects over through a BoundedWait, so an answer that arrives after the wait ended changes
// neither the returned content nor the flags.

#include "zelkpush/features/push_replacement.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelkpush/base/internal/json_text.h"
#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/platform/bounded_wait.h"
#include "zelkpush/platform/url_text.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {

namespace {

constexpr const char* kReplacedMarkerValue = "replaced";

// The text form of a stored setting: text as is, a number as its decimal text; other kinds (or
// nothing) count as absent.
std::optional<std::string> settingText(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number() || value->is_boolean()) return numberDescription(*value);
  return std::nullopt;
}

std::optional<std::string> sharedSetting(const ExtensionContext& context, const char* key) {
  if (!context.retrieve) return std::nullopt;
  return settingText(context.retrieve->appGroupObjectForKey(key));
}

// The form body of the replacement request: field names, order and fixed values as the push
// server expects them; each value encoded on its own.
std::string replaceRequestBody(const ExtensionContext& context, const Value& payload,
                               const std::string& target) {
  const std::vector<std::pair<const char*, std::string>> fields = {
      {wire::kTargetUid, target},
      {wire::replacement::kTargetDid, stringOr(payload, wire::kDid, "")},
      {wire::kLocalUid, sharedSetting(context, ZELKPushExtensionEncryptedUserIDKey).value_or("")},
      {wire::replacement::kSendSdk, "13"},
      {wire::replacement::kToken,
       sharedSetting(context, ZELKPushExtensionDeviceTokenKey).value_or("")},
      {wire::kRid64, stringOr(payload, wire::kRid64, "")},
      {wire::replacement::kUidUpdateTime,
       sharedSetting(context, ZELKPushExtensionLocalUIDFlagKey).value_or("")},
      {wire::common::kDeviceBrand, "Apple"},
  };
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += name;
    body += '=';
    // Everything but the unreserved characters is encoded: "&", "=" and "+" inside a value stay
    // inside it; a space becomes %20, which every form decoder reads back as a space.
    body += percentEncoded(value);
  }
  return body;
}

URLRequest replaceRequest(const ExtensionContext& context, const Value& payload,
                          const std::string& target) {
  URLRequest request;
  request.url = context.serverURL(wire::kReplacePath);
  request.method = "POST";
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = bytesFromString(replaceRequestBody(context, payload, target));
  request.timeoutInterval = context.platform.timeouts.replaceRequest;
  return request;
}

// The target of a push meant for another account, or none when the push needs no replacement
// request (no target, or the target is the account signed in here).
std::optional<std::string> foreignTarget(const ExtensionContext& context, const Value& payload) {
  auto target = stringAt(payload, wire::kTargetUid);
  if (!target || target->empty()) return std::nullopt;
  if (context.retrieve && context.retrieve->signedInAccountID() == *target) return std::nullopt;
  return target;
}

// What a replacement writes into the payload: each absent text becomes "".
struct Replacement {
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> imageURL;
  std::optional<std::string> openURL;
};

Replacement replacementFromAnswer(const Value& answer) {
  return {stringAt(answer, wire::replacement::kTitle),
          stringAt(answer, wire::replacement::kContent),
          stringAt(answer, wire::replacement::kImageURL),
          stringAt(answer, wire::replacement::kOpenURL)};
}

Replacement replacementFromModel(const ZELKPushReplaceModel& model) {
  return {model.title, model.content, model.imageURLString, model.openURLString};
}

void applyReplacement(Value& payload, const Replacement& replacement, bool removeAvatar) {
  setIfPresent(payload, wire::kNewAlert,
               Value{{"title", replacement.title.value_or("")},
                     {"content", replacement.content.value_or("")}});
  setIfPresent(payload, wire::kAttachment, Value(replacement.imageURL.value_or("")));
  setIfPresent(payload, wire::kOpenURL, Value(replacement.openURL.value_or("")));
  // A replaced push must not show the real sender's avatar.
  if (removeAvatar) payload.erase(wire::kAvatarArgs);
}

// The server's answer as a dictionary; a body that is no JSON object (or nests deeper than the
// depth limit, which is refused while it is parsed) yields no keys.
Value answerDictionary(const std::optional<Bytes>& data, std::size_t maxDepth) {
  if (!data) return Value::object();
  const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  std::optional<Value> answer = parseJsonValue(text, maxDepth);
  if (!answer || !answer->is_object()) return Value::object();
  return std::move(*answer);
}

// The decision of the answer handler: whether the push counts as replaced and what, if anything,
// is written into the payload.
struct AnswerDecision {
  bool isReplaced = false;
  std::optional<Replacement> replacement;
};

AnswerDecision decideAnswer(const std::optional<Bytes>& data, const std::optional<NSError>& error,
                            const Value& payload, const ZELKPushReplaceModel* model,
                            std::size_t maxDepth) {
  auto withModel = [&]() -> AnswerDecision {
    if (!model) return {};
    return {true, replacementFromModel(*model)};
  };
  // No answer at all (transport error): the host's default model, when it set one.
  if (error) return withModel();
  // A push that does not ask to be filtered is shown as it came, whatever the server said.
  if (stringAt(payload, wire::kNeedFilterUid) != "1") return {};
  Value answer = answerDictionary(data, maxDepth);
  bool success = stringAt(answer, wire::replacement::kMessage) == wire::replacement::kSuccess;
  if (success && boolOr(answer, wire::replacement::kReplace)) {
    return {true, replacementFromAnswer(answer)};  // the server's own replacement
  }
  // The server declined, or its answer was no success: the default model, when there is one.
  return withModel();
}

// What the waiting step and the answer handler share. The payload is written only inside
// wait.complete(), that is while the step still waits; afterwards only the step reads it.
struct ReplaceExchange {
  BoundedWait wait;
  Value payload;
};

}  // namespace

UNMutableNotificationContent replacePushContentWithContent(const ExtensionContext& context,
                                                           const UNNotificationContent& content) {
  const Platform& platform = context.platform;
  context.state->isReplaced = false;
  context.state->isRemoveOldReplacePush = false;

  UNMutableNotificationContent result = content;
  auto exchange = std::make_shared<ReplaceExchange>();
  exchange->payload = content.userInfo.is_object() ? content.userInfo : Value::object();

  auto target = foreignTarget(context, exchange->payload);
  if (!target) return result;

  removeOldReplacePush(context);
  if (context.state->requestEnded()) return result;

  URLRequest request = replaceRequest(context, exchange->payload, *target);
  std::weak_ptr<ExtensionState> weakState = context.state;
  std::shared_ptr<SerialQueue> mainQueue = platform.mainQueue;
  bool removeAvatar = platform.device && platform.device->systemVersionAtLeast(15);

  // The answer handler: decides on the main queue, then applies the decision only while the
  // step still waits.
  const std::size_t maxDepth = platform.limits.maxValueDepth;
  auto handleAnswer = [weakState, exchange, removeAvatar, maxDepth](std::optional<Bytes> data,
                                                                    std::optional<NSError> error) {
    auto state = weakState.lock();
    if (!state) {
      exchange->wait.complete();
      return;
    }
    auto model = state->defaultReplaceModel.get();
    exchange->wait.complete([&] {
      AnswerDecision decision = decideAnswer(data, error, exchange->payload, model.get(), maxDepth);
      state->isReplaced = decision.isReplaced;
      if (decision.replacement) {
        applyReplacement(exchange->payload, *decision.replacement, removeAvatar);
      }
    });
  };

  platform.transfer->dataTask(
      std::move(request),
      [mainQueue, handleAnswer](std::optional<Bytes> data, std::optional<URLResponse>,
                                std::optional<NSError> error) {
        auto work = [handleAnswer, data = std::move(data), error = std::move(error)] {
          handleAnswer(data, error);
        };
        if (mainQueue) {
          mainQueue->async(std::move(work));
        } else {
          work();
        }
      });

  exchange->wait.waitAndClose(
      announcedWait(platform, WaitKind::kReplacementAnswer, platform.timeouts.replaceWait));

  // From here on no answer can touch the payload: the hand-over is closed.
  if (context.state->isReplaced) exchange->payload[wire::kReplacedMarker] = kReplacedMarkerValue;
  result.userInfo = exchange->payload;
  return result;
}

void removeOldReplacePush(const ExtensionContext& context) {
  const Platform& platform = context.platform;
  auto wait = std::make_shared<BoundedWait>();
  std::weak_ptr<ExtensionState> weakState = context.state;
  // The completion runs on a thread of the centre: it must not own the centre.
  std::weak_ptr<NotificationCenter> weakCenter = platform.notificationCenter;

  platform.notificationCenter->getDeliveredNotifications(
      [wait, weakState, weakCenter](const std::vector<UNNotification>& delivered) {
        std::vector<std::string> identifiers;
        for (const auto& notification : delivered) {
          auto marker = stringAt(notification.request.content.userInfo, wire::kReplacedMarker);
          if (marker && !marker->empty()) identifiers.push_back(notification.request.identifier);
        }
        // A list that arrives after the wait ended removes nothing: the flag could no longer
        // silence this push, and the next replaced push removes them anyway.
        wait->complete([&] {
          auto center = weakCenter.lock();
          auto state = weakState.lock();
          if (identifiers.empty() || !center || !state) return;
          state->runWhileLive([&] {
            center->removeDeliveredNotifications(identifiers);
            state->isRemoveOldReplacePush = true;
          });
        });
      });

  wait->waitAndClose(announcedWait(platform, WaitKind::kOldReplacedRemoval,
                                   platform.timeouts.removeOldReplaceWait));
}

void checkPushCorrectness(const ExtensionContext& context, const Value& payload) {
  const Platform& platform = context.platform;
  context.state->isReplaced = false;
  const Value dictionary = payload.is_object() ? payload : Value::object();
  auto target = foreignTarget(context, dictionary);
  if (!target) return;

  auto wait = std::make_shared<BoundedWait>();
  platform.transfer->dataTask(replaceRequest(context, dictionary, *target),
                              [wait](std::optional<Bytes>, std::optional<URLResponse>,
                                     std::optional<NSError>) { wait->complete(); });
  wait->waitAndClose(
      announcedWait(platform, WaitKind::kReplacementAnswer, platform.timeouts.replaceWait));
}

}  // namespace zelk
