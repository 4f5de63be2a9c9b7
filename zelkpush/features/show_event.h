// The show-event report that ends every request: one JSON POST to the push server telling it the
// push was shown (or intercepted as a repeat), logged to the extension log. Called on the
// pipeline's thread; it waits at most the show-event wait.
#pragma once

#include "zelkpush/features/extension_state.h"
#include "zelkpush/base/value.h"

namespace zelk {

void trackPushShowEventWithPayload(const ExtensionContext& context, const Value& payload);

}  // namespace zelk
