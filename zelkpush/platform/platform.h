// The platform boundary in one bundle: the services the extension takes from its host (transfer,
// files, the device and its stores, the notification centre, the main queue) and the one record
// of waits. A bundle is a cheap copy of shared pointers; its services are thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "zelkpush/platform/device.h"
#include "zelkpush/platform/dispatch.h"
#include "zelkpush/platform/file_system.h"
#include "zelkpush/base/limits.h"
#include "zelkpush/platform/notification_center.h"
#include "zelkpush/platform/transfer.h"

namespace zelk {

class IntentPlatform;

// Every wait and request timeout, in seconds; tests shorten them. The defaults keep a request
// well inside the time the system grants an extension: 2 s for each notification-centre query,
// 10 s for the replacement answer (its request times out after 9 s), 6 s for the sound download
// and for the show event (whose request times out after 5 s), and 9 s plus a 1 s margin for an
// avatar download.
struct Timeouts {
  double deduplicationWait = 2;     // delivered notifications with the same push id
  double removeOldReplaceWait = 2;  // delivered notifications shown in replaced form
  double replaceWait = 10;          // the replacement answer
  double replaceRequest = 9;        // the replacement request's own timeout
  double soundWait = 6;             // the custom sound download
  double showEventWait = 6;         // the show event, before the completion
  double showEventRequest = 5;      // the show-event request's own timeout
  double avatarRequest = 9;         // the avatar request's timeout; the wait adds the margin
  double avatarWaitMargin = 1;
  double serviceTimeBudget = 30;  // what the host grants one request
};

// The bounded waits of a request, by what they wait for.
enum class WaitKind {
  kDeduplication,       // deduplicationWait
  kOldReplacedRemoval,  // removeOldReplaceWait
  kReplacementAnswer,   // replaceWait
  kSoundDownload,       // soundWait
  kShowEvent,           // showEventWait
  kAvatarDownload,      // avatarRequest + avatarWaitMargin
  kServiceBudget,       // serviceTimeBudget
};

// Told of each bounded wait as it starts, with its length in seconds; empty in normal use.
// Tests set it to check which Timeouts field every wait uses without waiting that long.
using WaitObserver = std::function<void(WaitKind kind, double seconds)>;

struct Platform {
  std::shared_ptr<FileSystem> files;
  std::shared_ptr<Transfer> transfer;
  std::shared_ptr<Device> device;
  std::shared_ptr<NotificationCenter> notificationCenter;
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<IntentPlatform> intents;  // message intents (communication notifications)
  Timeouts timeouts;
  Limits limits;
  WaitObserver waitObserver;
};

// The length of a bounded wait, told to the platform's wait observer first.
inline double announcedWait(const Platform& platform, WaitKind kind, double seconds) {
  if (platform.waitObserver) platform.waitObserver(kind, seconds);
  return seconds;
}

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
