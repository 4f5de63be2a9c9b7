// What a device makes of a push before any extension runs: whether it shows an alert, and if not
// what the push is (a background push, a badge or a sound alone, nothing), and whether a service
// extension is handed the push. The service host delivers by it and the tool's linter checks by
// it, so the two cannot disagree. Pure functions: any thread.
#pragma once

#include "zelkpush/base/value.h"
#include "zelkpush/platform/notification_content.h"

namespace zelk {

enum class PushPresentation {
  kAlert,       // a title, subtitle or body to show: a notification is shown
  kBackground,  // "content-available" 1 and no alert: the app is woken, nothing is shown
  kBadgeOnly,   // only a badge: the app icon's badge changes, nothing is shown
  kSoundOnly,   // only a sound: it plays, nothing is shown
  kNothing,     // no "aps" dictionary or nothing in it to show, play or badge
};

struct DeviceReading {
  PushPresentation presentation = PushPresentation::kNothing;
  // The push asks to be modified (its mutable-content flag is 1); a device hands it to the
  // service extension only when it also shows an alert.
  bool asksForModification = false;
  bool runsExtension = false;
};

// payload: the push as sent; content: the content the device built from it (the request's
// content, with localised texts already looked up).
DeviceReading readPush(const Value& payload, const UNNotificationContent& content);

// "alert", "background", "badge only", "sound only", "nothing": the presentation in words.
const char* presentationName(PushPresentation presentation);
// Why nothing is shown, in one sentence; empty for an alert.
const char* presentationReason(PushPresentation presentation);

}  // namespace zelk
