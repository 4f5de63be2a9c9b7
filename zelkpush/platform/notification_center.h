// The notification centre: the list of delivered notifications. Any thread may call; the
// completion of getDeliveredNotifications runs once, on a thread of the centre, never the caller's,
// and is lent the list for the length of the call (what it keeps afterwards, it copies).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zelkpush/base/status.h"
#include "zelkpush/platform/notification_content.h"

namespace zelk {

class NotificationCenter {
 public:
  using DeliveredCompletion = std::function<void(const std::vector<UNNotification>&)>;
  virtual ~NotificationCenter() = default;
  virtual void getDeliveredNotifications(DeliveredCompletion completion) = 0;
  // No result is awaited or reported.
  virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;
  // The host adds what the content handler received, in delivery order. A failure says why
  // the list could not be kept (its lock, its write).
  virtual Status addDeliveredNotification(const UNNotificationRequest& request) = 0;
  // Synchronous list, for the host and the tool.
  virtual std::vector<UNNotification> deliveredNotifications() const = 0;
};

}  // namespace zelk
