// The show-event report: the event built in layers, logged before it is sent and once more when
// sending fails.
#include "zelkpush/features/show_event.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/communication/push_communication.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/features/value_cleanup.h"
#include "zelkpush/platform/dispatch.h"
#include "zelkpush/settings/common_params.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {

namespace {

// Ids in the list compare as the signed-in id does: a number as its decimal text.
bool listContainsId(const std::optional<Value>& list, const std::string& id) {
  if (!list || !list->is_array()) return false;
  return std::any_of(list->begin(), list->end(),
                     [&id](const Value& item) { return accountIdText(item) == id; });
}

void mergeInto(Value& event, const std::optional<Value>& layer) {
  if (!layer || !layer->is_object()) return;
  for (const auto& [key, value] : layer->items()) event[key] = value;
}

// What the host block adds; a block that throws adds nothing rather than ending the request.
std::optional<Value> hostBlockParams(const ExtensionState::ExtraParamBlock& block,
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

void trackPushShowEventWithPayload(const ExtensionContext& context, const Value& payload) {
  const Platform& platform = context.platform;
  const ExtensionState& state = *context.state;
  const std::shared_ptr<ZELKPushRetrieve>& settings = context.retrieve;
  URLRequest request;
  request.url = context.serverURL(wire::kShowEventPath);
  request.method = "POST";
  request.headers.emplace_back("Content-Type", "application/json");
  request.timeoutInterval = platform.timeouts.showEventRequest;

  const double now = platform.device->now();
  // The shared settings read once: the ids and the common parameters come from one state.
  const ZELKPushRetrieve::Settings stored =
      settings ? settings->appGroupSettings() : ZELKPushRetrieve::Settings{};
  const auto historicalIds = stored.historicalUserIDs();
  const auto localId = stored.objectForKey(ZELKPushExtensionEncryptedUserIDKey);

  const auto targetId = stringAt(payload, wire::kTargetUid);
  const bool isSelf = targetId && (listContainsId(historicalIds, *targetId) ||
                                   stored.signedInAccountID() == *targetId);

  // The event, in layers; a later layer overwrites what an earlier one set.
  Value event = Value::object();
  mergeInto(event, commonParams(settings.get(), stored, platform.device.get()));
  for (const char* key : {wire::kRid64, wire::kRid, wire::kDid, wire::kAid, wire::kGroupId}) {
    event[key] = integerOr(payload, key, 0);
  }
  event[wire::kClientTime] = static_cast<std::int64_t>(now);
  event[wire::kTargetUid] = targetId.value_or("");
  event[wire::kLocalUid] = localId && !localId->is_null() ? *localId : Value("");  // as stored
  event[wire::kIsSelf] = isSelf ? "1" : "0";
  event[wire::kRealFilter] = state.isReplaced ? "1" : "0";
  mergeInto(event, state.revokeParams.get());
  mergeInto(event, hostBlockParams(state.extraParamBlock.get(), payload));
  if (payload.is_object() && payload.contains(wire::kEventExtra)) {
    event[wire::kEventExtra] = payload.at(wire::kEventExtra);
  }
  // A snapshot taken under the parameters' lock: a late writer lands wholly before or after it.
  mergeInto(event, state.extraEventParams());
  if (context.communication && platform.device->systemVersionAtLeast(15)) {
    mergeInto(event, context.communication->communicationParams());
  }
  event[wire::kEvent] = state.isDeleted ? "intercept" : "real_show";
  if (state.isRemoveOldReplacePush) event[wire::kReplacePush] = "remove_old";

  // Empty text would give no log entry at all, so it is treated like no identifier.
  auto logIdentifier = stringAt(event, wire::kRid);
  if (!logIdentifier || logIdentifier->empty()) logIdentifier = platform.device->uuidString();
  if (auto log = ZELKNSELog::initWithLogIdentifier(logIdentifier, settings, platform)) {
    log->setNSELogWithParams(event);
    // A request the platform ended leaves no entry: the extension writes nothing after the end.
    // The log is a diagnostic record: a failed flush must not stop the event.
    state.runWhileLive([&] { log->flushLogToDisk().ignore(); });
  }

  // Values JSON cannot carry (plist data, broken text) are converted, so the event is always sent.
  Value body = Value::array();
  body.push_back(jsonRepresentableValue(event, platform.limits.maxValueDepth));
  request.body = bytesFromString(body.dump(2, ' ', false, Value::error_handler_t::replace));

  // The completion may outlive this call (and this object): it holds only what it needs, and the
  // settings reader weakly, so a pending task keeps nothing alive.
  Platform logPlatform;
  logPlatform.files = platform.files;
  logPlatform.device = platform.device;
  auto done = std::make_shared<Semaphore>(0);
  // Sent only while the request lives; a failure that comes after its end (the platform cancels
  // what is under way) is not logged either.
  const bool sent = state.runWhileLive([&] {
    platform.transfer->dataTask(
        std::move(request),
        [weakRetrieve = std::weak_ptr<ZELKPushRetrieve>(settings), lifetime = state.request.get(),
         logPlatform, firstIdentifier = *logIdentifier,
         done](std::optional<Bytes>, std::optional<URLResponse>, std::optional<NSError> error) {
          if (error && !(lifetime && lifetime->ended())) {
            if (auto retrieve = weakRetrieve.lock()) {
              auto log = ZELKNSELog::initWithLogIdentifier(logPlatform.device->uuidString(),
                                                           retrieve, logPlatform);
              if (log) {
                log->setNSELog(Value(firstIdentifier), wire::kRid);
                log->setNSELog(Value(error->description()), "push_show_error");
                log->setNSELog(Value(secondsText(logPlatform.device->now())), "push_show_time");
                log->flushLogToDisk().ignore();  // a diagnostic record, best effort
              }
            }
          }
          done->signal();
        });
  });
  if (!sent) return;
  done->wait(announcedWait(platform, WaitKind::kShowEvent, platform.timeouts.showEventWait));
}

}  // namespace zelk
