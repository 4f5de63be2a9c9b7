// Interim definitions of the feature steps, so the pipeline links and runs before the features
// land. Each leaves the content as it is. One block per step: whoever lands a step deletes its
// block here (and this file once it is empty).
#include "zelkpush/pipeline/push_extension.h"

namespace zelk {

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

}  // namespace zelk
