/*
 * Sorts a push into one presentation from two sources: the flags come from the raw payload's
 * "aps", the texts, badge and sound from the content built from it. readPush picks the first kind
 * that fits, and the two functions after it put that kind into words. No state is kept between
 * calls.
 */
#include "zelkpush/host/device_model.h"

#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"

namespace zelk {

namespace {

// The pointer leads into the payload, so it must not outlive it.
const Value* apsOf(const Value& payload) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find("aps");
  return it != payload.end() && it->is_object() ? &*it : nullptr;
}

// A flag of "aps" read as a whole number, as the extension reads its own numbers.
bool flagIsOne(const Value& aps, const char* key) {
  return integerOr(aps, key) == 1;
}

}  // namespace

DeviceReading readPush(const Value& payload, const UNNotificationContent& content) {
  DeviceReading reading;
  const Value* aps = apsOf(payload);
  if (!aps) return reading;
  // Set before the kind is known: a push with this flag but no text keeps it true while
  // runsExtension stays false.
  reading.asksForModification = flagIsOne(*aps, wire::aps::kMutableContent);
  if (!content.title.empty() || !content.subtitle.empty() || !content.body.empty()) {
    reading.presentation = PushPresentation::kAlert;
    reading.runsExtension = reading.asksForModification;
  } else if (flagIsOne(*aps, wire::aps::kContentAvailable)) {
    // Tested before badge and sound, so "content-available" 1 with badge 3 and no text is a
    // background push.
    reading.presentation = PushPresentation::kBackground;
  } else if (content.badge) {
    // Presence counts, not the value: badge 0 lands here, and so does a badge sent with a sound.
    reading.presentation = PushPresentation::kBadgeOnly;
  } else if (content.sound) {
    reading.presentation = PushPresentation::kSoundOnly;
  }
  return reading;
}

const char* presentationName(PushPresentation presentation) {
  switch (presentation) {
    case PushPresentation::kAlert:
      return "alert";
    case PushPresentation::kBackground:
      return "background";
    case PushPresentation::kBadgeOnly:
      return "badge only";
    case PushPresentation::kSoundOnly:
      return "sound only";
    case PushPresentation::kNothing:
      break;
  }
  return "nothing";
}

const char* presentationReason(PushPresentation presentation) {
  switch (presentation) {
    case PushPresentation::kAlert:
      return "";
    case PushPresentation::kBackground:
      return "a background push (\"content-available\" without an alert) wakes the app and shows "
             "nothing";
    case PushPresentation::kBadgeOnly:
      return "a push with only a badge changes the app icon's badge and shows nothing";
    case PushPresentation::kSoundOnly:
      return "a push with only a sound plays it and shows nothing";
    case PushPresentation::kNothing:
      break;
  }
  // Also said of a payload without "aps": it has no title either, and the linter names the
  // missing "aps" on its own.
  return "the push has no title, subtitle or body as text to show (nor a badge, a sound or "
         "\"content-available\")";
}

}  // namespace zelk
