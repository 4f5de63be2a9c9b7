// What `zelkpush delivered` prints: for people one card per delivered notification, with its
// time and identifier, oldest first; for scripts the same list as JSON. Pure apart from writing
// to the stream; one thread.
#pragma once

#include <iosfwd>
#include <vector>

#include "zelkpush/base/value.h"
#include "zelkpush/platform/notification_content.h"

namespace zelk::cli {

void printDeliveredCards(std::ostream& out, const std::vector<UNNotification>& notifications);

// [{"identifier", "date" (ISO 8601, UTC), "content", "id_strings"}], oldest first; "id_strings"
// holds the push's 64-bit ids from its payload as text (see id_text.h).
Value deliveredJson(const std::vector<UNNotification>& notifications);

}  // namespace zelk::cli
