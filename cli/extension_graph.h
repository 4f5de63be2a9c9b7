// A whole extension built on one platform from the classes' public constructors: the entry, the
// push extension, its settings reader, the communication builder and the avatar cache with its
// loader and monitor. Unlike the process-wide singletons (made once, on the first platform), a
// fresh graph serves any home, so one process can run several simulated devices in turn.
// Build and use from one thread at a time.
#pragma once

#include <memory>

#include "zelkpush/platform/platform.h"

namespace zelk {
class NotificationService;
}

namespace zelk::cli {

std::shared_ptr<NotificationService> makeNotificationService(const Platform& platform);

}  // namespace zelk::cli
