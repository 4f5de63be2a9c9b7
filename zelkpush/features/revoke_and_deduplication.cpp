// De-duplication and revoke: the delivered list and the remembered revoke pushes.
#include "zelkpush/features/revoke_and_deduplication.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/features/value_cleanup.h"
#include "zelkpush/platform/bounded_wait.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {

namespace {

// A remembered revoke push is dropped once an ordinary push is a day or more newer than it.
constexpr std::int64_t kRevokeLifetimeSeconds = 86400;

// True when the entry stamped entryTs is still kept for a push stamped pushTs. The difference is
// taken exactly: a wrapped 64-bit subtraction would turn a huge gap into the wrong sign.
bool withinLifetime(std::int64_t pushTs, std::int64_t entryTs) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(pushTs, entryTs, &difference)) return pushTs < 0;
  return difference < kRevokeLifetimeSeconds;
}

// Payloads and stored entries are read as dictionaries; anything else reads as an empty one.
const Value& asDictionary(const Value& value) {
  static const Value empty = Value::object();
  return value.is_object() ? value : empty;
}

Value revokeParamsFor(const Value& payload, const std::string& revokeId) {
  return Value{
      {wire::kFromRuleId, revokeId},   {wire::kToRuleId, revokeId},
      {wire::kFromPushChannel, "iOS"}, {wire::kToPushChannel, "iOS"},
      {wire::kWithdrawType, 2},        {wire::kFromGroupId, integerOr(payload, wire::kGroupId, 0)}};
}

}  // namespace

void removeRepeatNotificationWithRid(const ExtensionContext& context,
                                     const std::optional<std::string>& rid) {
  const Platform& platform = context.platform;
  context.state->isDeleted = false;
  if (!rid) return;

  auto wait = std::make_shared<BoundedWait>();
  // The completion runs on a thread of the centre: it must not own the centre. It acts only while
  // this step still waits (the hand-over runs its work under a lock): a
  // late answer would set the flag of the next request, and could remove a notification delivered
  // since under a reused request identifier.
  std::weak_ptr<NotificationCenter> weakCenter = platform.notificationCenter;
  platform.notificationCenter->getDeliveredNotifications(
      [state = context.state, wait, weakCenter, rid = *rid](const std::vector<UNNotification>& delivered) {
        std::vector<std::string> identifiers;
        for (const auto& notification : delivered) {
          const auto deliveredRid = stringAt(notification.request.content.userInfo, wire::kRid64);
          if (deliveredRid == rid) identifiers.push_back(notification.request.identifier);
        }
        wait->complete([&] {
          auto center = weakCenter.lock();
          if (identifiers.empty() || !center) return;
          state->runWhileLive([&] {
            center->removeDeliveredNotifications(identifiers);
            state->isDeleted = true;
          });
        });
      });
  wait->waitAndClose(
      announcedWait(platform, WaitKind::kDeduplication, platform.timeouts.deduplicationWait));
}

std::optional<Value> pushRevokeWithPayload(const ExtensionContext& context,
                                           const std::optional<Value>& payload) {
  if (!payload) return std::nullopt;
  const Platform& platform = context.platform;
  context.state->revokeParams.set(std::nullopt);

  const Value& fields = asDictionary(*payload);
  const auto revokeId = stringAt(fields, wire::kRevokeId);
  auto defaults = platform.device->standardDefaults();

  if (revokeId) {
    // The store holds property-list values only: the payload is kept without its nulls rather
    // than refused, so the revoke still takes effect when the withdrawn push arrives.
    // It sits two levels down in the store (the store's dictionary, the list), and the whole
    // store must stay within the depth limit to be read back.
    const std::size_t maxDepth = platform.limits.maxValueDepth;
    const Value entry = propertyListStorableValue(*payload, maxDepth > 2 ? maxDepth - 2 : 0)
                            .value_or(Value::object());
    // One locked read-modify-write: another extension process appending or consuming at the
    // same time never loses this entry, nor this push its.
    context.state->runWhileLive([&] {
      const Status stored = defaults->updateDictionary([&](Value& store) {
        Value& list = store[wire::kRevokeListKey];
        if (!list.is_array()) list = Value::array();
        list.push_back(entry);
        return true;
      });
      // An entry not stored leaves the list as it was: the withdrawing push then shows as it
      // comes. The extension has no one to tell; a watching file system has recorded why.
      stored.ignore();
    });
    context.state->revokeParams.set(revokeParamsFor(fields, *revokeId));
    return payload;
  }

  const auto rid = stringAt(fields, wire::kRid64);
  const auto ts = integerOr(fields, wire::kTimestamp, 0);
  Value result = *payload;
  // A request the platform already ended consumes no entry: the withdrawn push it stood for was
  // shown as it came, and the entry still waits for it.
  context.state->runWhileLive([&] {
    const Status written = defaults->updateDictionary([&](Value& store) {
      const auto stored = store.find(wire::kRevokeListKey);
      // Nothing to consume or expire: the store is not written.
      if (stored == store.end() || !stored->is_array() || stored->empty()) return false;
      Value survivors = Value::array();
      for (const auto& entry : *stored) {
        const auto entryRevokeId = stringAt(asDictionary(entry), wire::kRevokeId);
        if (entryRevokeId && rid && *entryRevokeId == *rid) {
          result = entry;
        } else if (withinLifetime(ts, integerOr(asDictionary(entry), wire::kTimestamp, 0))) {
          survivors.push_back(entry);
        }
      }
      if (!survivors.empty()) {
        *stored = std::move(survivors);
      } else {
        store.erase(stored);
      }
      return true;
    });
    // Not written, the consumed entry stays until it expires; the push still shows what was
    // found. A watching file system has recorded why.
    written.ignore();
  });
  return result;
}

}  // namespace zelk
