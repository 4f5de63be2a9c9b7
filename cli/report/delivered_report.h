// What `zelkpush delivered` prints for people: one card per delivered notification, with its
// time and identifier, oldest first. Pure apart from writing to the stream; one thread.
#pragma once

#include <iosfwd>
#include <vector>

#include "zelkpush/platform/notification_content.h"

namespace zelk::cli {

void printDeliveredCards(std::ostream& out, const std::vector<UNNotification>& notifications);

}  // namespace zelk::cli
