// Push replacement: a push addressed to another account than the one signed in is put to the push
// server, which decides whether and how it is disguised; without a server replacement the host's
// default replace model may apply. Called on the pipeline's thread, one request at a time.
#pragma once

#include "zelkpush/features/extension_state.h"
#include "zelkpush/platform/notification_content.h"
#include "zelkpush/base/value.h"

namespace zelk {

// The content as the push server (or the default model) wants it shown; sets the state's
// isReplaced and isRemoveOldReplacePush.
UNMutableNotificationContent replacePushContentWithContent(const ExtensionContext& context,
                                                           const UNNotificationContent& content);
// Removes delivered notifications shown in replaced form (waiting at most its wait).
void removeOldReplacePush(const ExtensionContext& context);
// Sends the replacement request of a push meant for another account and waits for the answer
// without applying it.
void checkPushCorrectness(const ExtensionContext& context, const Value& payload);

}  // namespace zelk
