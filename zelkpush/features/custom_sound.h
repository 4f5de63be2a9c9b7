// Custom sound: a push may name its own sound by URL ("sound_url"), reused from or downloaded into
// the app group's sounds folder. Called on the pipeline's thread, one request at a time; the
// fallback sound may be asked for from any thread.
#pragma once

#include <optional>

#include "zelkpush/features/extension_state.h"
#include "zelkpush/platform/notification_content.h"

namespace zelk {

// The app group container's folder that holds downloaded sounds, where a device looks for a
// sound named by a push.
inline constexpr const char* kSoundsFolderName = "Library/Sounds";

// Points the content's sound at the push's own sound, or at the fallback, and records the
// outcome as "ring_errno" in the state's extra event parameters.
void attachCustomSoundWithContent(const ExtensionContext& context,
                                  UNMutableNotificationContent& content);
// The fallback: the default replace model's sound ("default" is the default sound), if any.
std::optional<UNNotificationSound> localCustomSound(const ExtensionState& state);

}  // namespace zelk
