// The steps about pushes that refer to other pushes: de-duplication (an earlier delivered
// notification with the same "rid64" gives way to the new one) and revoke (a revoke push is
// remembered; the push it withdrew, arriving later, is shown with the revoke push's payload).
// Called on the pipeline's thread, one request at a time.
#pragma once

#include <optional>
#include <string>

#include "zelkpush/features/extension_state.h"
#include "zelkpush/base/value.h"

namespace zelk {

// Removes delivered notifications carrying the same push id (waiting at most the
// de-duplication wait) and sets the state's isDeleted when it removed any.
void removeRepeatNotificationWithRid(const ExtensionContext& context,
                                     const std::optional<std::string>& rid);
// Remembers a revoke push, or swaps in the payload of the revoke push that withdrew this one;
// sets or clears the state's revoke parameters.
std::optional<Value> pushRevokeWithPayload(const ExtensionContext& context,
                                           const std::optional<Value>& payload);

}  // namespace zelk
