// The show-event report that ends every request: one JSON POST to the push server telling it the
// push was shown (or intercepted as a repeat), logged to the extension log before it is sent and
// once more when sending fails.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "zelkpush/communication/push_communication.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/features/value_cleanup.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/pipeline/typed_access.h"
#include "zelkpush/platform/dispatch.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {

namespace {

constexpr const char* kShowEventPath = "/cloudpush/callback/ios/";

// The account match compares texts only: a number in the list, or a numeric local id, is not
// the same id as its decimal text.
bool listContainsId(const std::optional<Value>& list, const std::string& id) {
  if (!list || !list->is_array()) return false;
  return std::any_of(list->begin(), list->end(),
                     [&id](const Value& item) { return item.is_string() && item == id; });
}

bool isTextEqual(const std::optional<Value>& value, const std::string& text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

void mergeInto(Value& event, const std::optional<Value>& layer) {
  if (!layer || !layer->is_object()) return;
  for (const auto& [key, value] : layer->items()) event[key] = value;
}

// What the host block adds; a block that throws adds nothing rather than ending the request.
std::optional<Value> hostBlockParams(const ZELKPushExtension::ExtraParamBlock& block,
                                     const Value& payload) {
  if (!block) return std::nullopt;
  try {
    return block(payload);
  } catch (...) {
    return std::nullopt;
  }
}

std::string secondsText(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", seconds);
  return text;
}

}  // namespace

void ZELKPushExtension::trackPushShowEventWithPayload(const Value& payload) {
  URLRequest request;
  request.url = hostURLString().value_or("") + kShowEventPath + commonQueryString();
  request.method = "POST";
  request.headers.emplace_back("Content-Type", "application/json");
  request.timeoutInterval = platform_.timeouts.showEventRequest;

  const double now = platform_.device->now();
  const auto historicalIds = retrieve_ ? retrieve_->historicalUserIDs() : std::nullopt;
  const auto localId = retrieve_
                           ? retrieve_->appGroupObjectForKey(ZELKPushExtensionEncryptedUserIDKey)
                           : std::nullopt;

  const auto targetId = zelkpush_stringValueForKey(payload, "vopush_sec_target_uid");
  const bool isSelf =
      targetId && (listContainsId(historicalIds, *targetId) || isTextEqual(localId, *targetId));

  // The event, in layers; a later layer overwrites what an earlier one set.
  Value event = Value::object();
  mergeInto(event, commonParams());
  for (const char* key : {"rid64", "rid", "did", "aid", "group_id"}) {
    event[key] = zelkpush_integerValueForKey(payload, key, 0);
  }
  event["client_time"] = static_cast<std::int64_t>(now);
  event["vopush_sec_target_uid"] = targetId.value_or("");
  event["local_sec_uid"] = localId && !localId->is_null() ? *localId : Value("");  // as stored
  event["is_self"] = isSelf ? "1" : "0";
  event["real_filter"] = isReplaced() ? "1" : "0";
  mergeInto(event, revokeParams());
  mergeInto(event, hostBlockParams(extraParamBlock(), payload));
  if (payload.is_object() && payload.contains("vopush_event_extra")) {
    event["vopush_event_extra"] = payload.at("vopush_event_extra");
  }
  // A snapshot taken under the parameters' lock: a late writer lands wholly before or after it.
  mergeInto(event, extraEventParams());
  if (communication_ && platform_.device->systemVersionAtLeast(15)) {
    mergeInto(event, communication_->communicationParams());
  }
  event["event"] = isDeleted() ? "intercept" : "real_show";
  if (isRemoveOldReplacePush()) event["replace_push"] = "remove_old";

  // Empty text would give no log entry at all, so it is treated like no identifier.
  auto logIdentifier = zelkpush_stringValueForKey(event, "rid");
  if (!logIdentifier || logIdentifier->empty()) logIdentifier = platform_.device->uuidString();
  if (auto log = ZELKNSELog::initWithLogIdentifier(logIdentifier, retrieve_, platform_)) {
    log->setNSELogWithParams(event);
    log->flushLogToDisk();
  }

  // Values JSON cannot carry (plist data, broken text) are converted, so the event is always sent.
  Value body = Value::array();
  body.push_back(jsonRepresentableValue(event, platform_.limits.maxValueDepth));
  request.body = bytesFromString(body.dump(2, ' ', false, Value::error_handler_t::replace));

  // The completion may outlive this call (and this object): it holds only what it needs, and the
  // settings reader weakly, so a pending task keeps nothing alive.
  Platform logPlatform;
  logPlatform.files = platform_.files;
  logPlatform.device = platform_.device;
  auto done = std::make_shared<Semaphore>(0);
  platform_.transfer->dataTask(
      std::move(request),
      [weakRetrieve = std::weak_ptr<ZELKPushRetrieve>(retrieve_), logPlatform,
       firstIdentifier = *logIdentifier,
       done](std::optional<Bytes>, std::optional<URLResponse>, std::optional<NSError> error) {
        if (error) {
          if (auto retrieve = weakRetrieve.lock()) {
            auto log = ZELKNSELog::initWithLogIdentifier(logPlatform.device->uuidString(), retrieve,
                                                         logPlatform);
            if (log) {
              log->setNSELog(Value(firstIdentifier), "rid");
              log->setNSELog(Value(error->description()), "push_show_error");
              log->setNSELog(Value(secondsText(logPlatform.device->now())), "push_show_time");
              log->flushLogToDisk();
            }
          }
        }
        done->signal();
      });
  done->wait(announcedWait(platform_, WaitKind::kShowEvent, platform_.timeouts.showEventWait));
}

}  // namespace zelk
