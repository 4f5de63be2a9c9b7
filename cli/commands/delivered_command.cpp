// zelkpush delivered [--home DIR]: prints the notifications delivered on the simulated device,
// as JSON for scripts or as cards for a person at a terminal.
#include <memory>
#include <ostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/input/device_options.h"
#include "cli/report/notification_card.h"
#include "cli/report/output.h"
#include "cli/report/output_mode.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"
#include "zelkpush/platform/linux/internal/linux_notification_center.h"

namespace zelk::cli {

namespace {

struct DeliveredOptions {
  DeviceOptions device;
  OutputMode output;
};

void printCards(std::ostream& out, const std::vector<UNNotification>& notifications) {
  if (notifications.empty()) {
    out << "no notifications delivered\n";
    return;
  }
  for (const UNNotification& notification : notifications) {
    CardDetails details;
    details.heading = formatTimestamp(notification.date) + " · " + notification.request.identifier;
    out << renderCard(notification.request.content, details, "") << "\n";
  }
  out << notifications.size() << " delivered, oldest first\n";
}

int runDelivered(const DeliveredOptions& options, const Streams& io) {
  // Read straight from the store, creating nothing: a mistyped --home must not become a device.
  const std::string home = options.device.homePath();
  const LinuxNotificationCenter center(std::make_shared<LinuxFileSystem>(home),
                                       appendPathComponent(home, "Library/Notifications"),
                                       [] { return 0.0; });
  std::optional<std::vector<UNNotification>> notifications;
  if (options.device.homeExists()) {
    notifications = center.readStore();
  } else {
    io.err << "zelkpush: no simulated device at " << home << " (nothing has run there)\n";
    notifications.emplace();
  }
  if (!notifications) {
    io.err << "zelkpush: cannot read the delivered notifications in " << center.storePath()
           << " (not a list of notifications)\n";
    return kExitNotDelivered;
  }
  if (printsHuman(options.output, io.out)) {
    printCards(io.out, *notifications);
  } else {
    printJson(io.out, deliveredToJson(*notifications));
  }
  return kExitDelivered;
}

}  // namespace

Command addDeliveredCommand(CLI::App& app, const Streams& io) {
  auto options = std::make_shared<DeliveredOptions>();
  CLI::App* command =
      app.add_subcommand("delivered", "Print the delivered notifications, oldest first");
  addHomeOption(*command, options->device);
  addOutputOptions(*command, options->output);
  command->footer(
      "Example:\n  zelkpush delivered\n  zelkpush delivered --json | jq '.[].content.title'");
  return {command, [options, io] { return runDelivered(*options, io); }};
}

}  // namespace zelk::cli
