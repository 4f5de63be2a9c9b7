// Interim ZELKPushCommunication, so the pipeline links and runs before the communication builder
// lands: the builder hands back the content unchanged. The communication builder replaces this
// whole file.
#include <utility>

#include "zelkpush/communication/push_communication.h"

namespace zelk {

// ---- INTERIM: communication builder (communication: builder) ----
ZELKPushCommunication::ZELKPushCommunication(Platform platform,
                                             std::shared_ptr<ZELKExtensionCacheManager> loader,
                                             std::shared_ptr<ZELKExtensionCacheMonitor> monitor,
                                             std::shared_ptr<ZELKExtensionCache> cache)
    : platform_(std::move(platform)),
      loader_(std::move(loader)),
      monitor_(std::move(monitor)),
      cache_(std::move(cache)) {}

std::shared_ptr<ZELKPushCommunication> ZELKPushCommunication::sharedInstance() {
  static const std::shared_ptr<ZELKPushCommunication> instance =
      std::make_shared<ZELKPushCommunication>(defaultPlatform(), nullptr, nullptr, nullptr);
  return instance;
}

void ZELKPushCommunication::communicationNotificationContent(
    const UNNotificationContent& content, const std::optional<Bytes>& /*placeholder*/,
    const Completion& complete) {
  if (complete) complete(content);
}

Value ZELKPushCommunication::communicationParams() const {
  std::lock_guard lock(mutex_);
  return communicationParams_;
}

void ZELKPushCommunication::setCommunicationParams(Value params) {
  std::lock_guard lock(mutex_);
  communicationParams_ = std::move(params);
}
// ---- END INTERIM: communication builder ----

}  // namespace zelk
