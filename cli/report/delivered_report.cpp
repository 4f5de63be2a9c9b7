/*
 * Lists delivered notifications as text cards or as a JSON array. Both functions keep the order of
 * the vector they get and sort nothing, so the caller must pass it oldest first for the closing
 * line to hold.
 */
#include "cli/report/delivered_report.h"

#include <ostream>

#include "cli/report/id_text.h"
#include "cli/report/notification_card.h"
#include "cli/report/output.h"

namespace zelk::cli {

void printDeliveredCards(std::ostream& out, const std::vector<UNNotification>& notifications) {
  if (notifications.empty()) {
    out << "no notifications delivered\n";
    return;
  }
  for (const UNNotification& notification : notifications) {
    CardDetails details;
    details.heading = formatTimestamp(notification.date) + " · " + notification.request.identifier;
    // An empty indent puts the card at the left edge. The card ends with its own line break, so
    // this one leaves a blank line after it.
    out << renderCard(notification.request.content, details, "") << "\n";
  }
  out << notifications.size() << " delivered, oldest first\n";
}

Value deliveredJson(const std::vector<UNNotification>& notifications) {
  Value list = Value::array();
  for (const UNNotification& notification : notifications) {
    const UNNotificationContent& content = notification.request.content;
    list.push_back(Value{{"identifier", notification.request.identifier},
                         {"date", dateText(notification.date)},
                         {"content", contentToJson(content)},
                         {"id_strings", idTexts(content.userInfo)}});
  }
  return list;
}

}  // namespace zelk::cli
