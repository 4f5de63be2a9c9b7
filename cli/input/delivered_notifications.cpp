/*
 * Reads a device's stored notifications through a notification centre built directly on the home
 * folder, without making a whole platform. The result keeps two cases apart: an empty list for a
 * missing device, and no value for a store that could not be read. Both are explained on the error
 * stream.
 */
#include "cli/input/delivered_notifications.h"

#include <memory>
#include <ostream>

#include "zelkpush/platform/linux/internal/linux_file_system.h"
#include "zelkpush/platform/linux/internal/linux_notification_center.h"

namespace zelk::cli {

std::optional<std::vector<UNNotification>> readDeliveredNotifications(const DeviceOptions& device,
                                                                      std::ostream& err) {
  // Read straight from the store, creating nothing: a mistyped --home must not become a device.
  const std::string home = device.homePath();
  const LinuxNotificationCenter center(std::make_shared<LinuxFileSystem>(home),
                                       appendPathComponent(home, "Library/Notifications"),
                                       [] { return 0.0; });
  std::optional<std::vector<UNNotification>> notifications;
  if (device.homeExists()) {
    notifications = center.readStore();
  } else {
    err << "zelkpush: no simulated device at " << home << " (nothing has run there)\n";
    // Makes an empty list rather than leaving the optional unset, so a missing device does not
    // also trigger the unreadable-store message below.
    notifications.emplace();
  }
  if (!notifications) {
    err << "zelkpush: cannot read the delivered notifications in " << center.storePath()
        << " (not a list of notifications)\n";
  }
  return notifications;
}

}  // namespace zelk::cli
