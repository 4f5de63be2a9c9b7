// The platform boundary in one bundle: the services the extension takes from its host (transfer,
// files, the device and its stores, the notification centre, the main queue) and the one record
// of waits. A bundle is a cheap copy of shared pointers; its services are thread-safe.
#pragma once

#include <memory>
#include <string>

#include "zelkpush/platform/device.h"
#include "zelkpush/platform/dispatch.h"
#include "zelkpush/platform/file_system.h"
#include "zelkpush/platform/limits.h"
#include "zelkpush/platform/notification_center.h"
#include "zelkpush/platform/transfer.h"

namespace zelk {

class IntentPlatform;

// Every wait and request timeout, in seconds. The defaults are the system's documented values;
// tests shorten them.
struct Timeouts {
  double deduplicationWait = 2;
  double removeOldReplaceWait = 2;
  double replaceWait = 10;
  double replaceRequest = 9;
  double soundWait = 6;
  double showEventWait = 6;
  double showEventRequest = 5;
  double avatarRequest = 9;
  double avatarWaitMargin = 1;
  double serviceTimeBudget = 30;  // what the host grants one request
};

struct Platform {
  std::shared_ptr<FileSystem> files;
  std::shared_ptr<Transfer> transfer;
  std::shared_ptr<Device> device;
  std::shared_ptr<NotificationCenter> notificationCenter;
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<IntentPlatform> intents;  // message intents (communication notifications)
  Timeouts timeouts;
  Limits limits;
};

// Options for the real Linux platform.
struct LinuxPlatformOptions {
  std::string home;  // empty: $ZELKPUSH_HOME, else ~/.local/share/zelkpush
  DeviceFacts facts;
  Timeouts timeouts;
  Limits limits;
};

// Builds the real platform on Linux (libcurl, the file system under the home, ...).
Platform makeLinuxPlatform(const LinuxPlatformOptions& options);

// The process-wide default platform behind the singletons' class operations. The tool configures
// it before the first request; otherwise the first use builds it with default options. Both are
// thread-safe; a configuration arriving after the first use is ignored (the singletons already
// hold the platform they were built on).
void configureDefaultPlatform(Platform platform);
const Platform& defaultPlatform();

// The default home: $ZELKPUSH_HOME, else ~/.local/share/zelkpush.
std::string defaultHomeDirectory();

}  // namespace zelk
