// Interim definitions of the feature steps, so the pipeline links and runs before the features
// land. Each leaves the content as it is. One block per step: whoever lands a step deletes its
// block here (and this file once it is empty).
#include "zelkpush/pipeline/push_extension.h"

namespace zelk {

// ---- INTERIM: de-duplication (features: revoke and de-duplication) ----
void ZELKPushExtension::removeRepeatNotificationWithRid(const std::optional<std::string>& /*rid*/) {
  setIsDeleted(false);
}
// ---- END INTERIM: de-duplication ----

// ---- INTERIM: revoke (features: revoke and de-duplication) ----
std::optional<Value> ZELKPushExtension::pushRevokeWithPayload(const std::optional<Value>& payload) {
  setRevokeParams(std::nullopt);
  return payload;
}
// ---- END INTERIM: revoke ----

// ---- INTERIM: replacement (features: push replacement) ----
UNMutableNotificationContent ZELKPushExtension::replacePushContentWithContent(
    const UNNotificationContent& content) {
  setIsReplaced(false);
  setIsRemoveOldReplacePush(false);
  return content;
}

void ZELKPushExtension::checkPushCorrectness(const Value& /*payload*/) {}
// ---- END INTERIM: replacement ----

// ---- INTERIM: custom sound (features: custom sound) ----
void ZELKPushExtension::attachCustomSoundWithContent(UNMutableNotificationContent& /*content*/) {
  removeExtraEventParam("ring_errno");
}

std::optional<UNNotificationSound> ZELKPushExtension::_getLocalCustomSound() const {
  return std::nullopt;
}
// ---- END INTERIM: custom sound ----

// ---- INTERIM: show-event report (features: show event) ----
void ZELKPushExtension::trackPushShowEventWithPayload(const Value& /*payload*/) {}
// ---- END INTERIM: show-event report ----

}  // namespace zelk
