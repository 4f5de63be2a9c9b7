// zelkpush delivered [--home DIR]: prints the notifications delivered on the simulated device,
// as JSON for scripts or as cards for a person at a terminal.
#include <ctime>
#include <memory>
#include <ostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/device_options.h"
#include "cli/notification_card.h"
#include "cli/output.h"
#include "cli/output_mode.h"

namespace zelk::cli {

namespace {

struct DeliveredOptions {
  DeviceOptions device;
  OutputMode output;
};

// The cast drops the fraction, so 1.9 becomes second 1. The result is in the time zone of the
// process, and localtime_r fills a local record instead of the shared one that localtime uses. The
// format gives 19 characters for a four-digit year, which fits the 32-byte buffer.
std::string localTime(double seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Nothing is sorted here: the closing line's "oldest first" holds only as long as the caller
// passes the list in that order. An empty list gets one sentence and no count.
void printCards(std::ostream& out, const std::vector<UNNotification>& notifications) {
  if (notifications.empty()) {
    out << "no notifications delivered\n";
    return;
  }
  for (const UNNotification& notification : notifications) {
    CardDetails details;
    details.heading = localTime(notification.date) + " · " + notification.request.identifier;
    out << renderCard(notification.request.content, details, "") << "\n";
  }
  out << notifications.size() << " delivered, oldest first\n";
}

}  // namespace

Command addDeliveredCommand(CLI::App& app, const Streams& io) {
  // Shared with the callback, because the parser writes into these fields after this function has
  // returned.
  auto options = std::make_shared<DeliveredOptions>();
  CLI::App* command =
      app.add_subcommand("delivered", "Print the delivered notifications, oldest first");
  addHomeOption(*command, options->device);
  addOutputOptions(*command, options->output);
  command->footer(
      "Example:\n  zelkpush delivered\n  zelkpush delivered --json | jq '.[].content.title'");
  return {command, [options, io] {
            // Built inside the callback, since the home is known only after the command line has
            // been parsed.
            const Platform platform = makeLinuxPlatform(options->device.platformOptions());
            const auto notifications = platform.notificationCenter->deliveredNotifications();
            if (printsHuman(options->output, io.out)) {
              printCards(io.out, notifications);
            } else {
              printJson(io.out, deliveredToJson(notifications));
            }
            return kExitDelivered;
          }};
}

}  // namespace zelk::cli
