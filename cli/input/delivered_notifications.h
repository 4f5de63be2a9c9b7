// The notifications delivered on a simulated device, read straight from the notification
// centre's store under the home, creating nothing: a mistyped --home must not become a device.
// One thread.
#pragma once

#include <iosfwd>
#include <optional>
#include <vector>

#include "cli/input/device_options.h"
#include "zelkpush/platform/notification_content.h"

namespace zelk::cli {

// Oldest first. A missing device reads as none delivered (said on `err`); none when the store
// cannot be read (said on `err`).
std::optional<std::vector<UNNotification>> readDeliveredNotifications(const DeviceOptions& device,
                                                                      std::ostream& err);

}  // namespace zelk::cli
