// zelkpush delivered [--home DIR]: prints the notifications delivered on the simulated device,
// as JSON for scripts or as cards for a person at a terminal.
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/input/delivered_notifications.h"
#include "cli/input/device_options.h"
#include "cli/report/delivered_report.h"
#include "cli/report/output.h"
#include "cli/report/output_mode.h"

namespace zelk::cli {

namespace {

struct DeliveredOptions {
  DeviceOptions device;
  OutputMode output;
};

// Keeps a failed read apart from an empty list. No value gives status 1 with nothing on standard
// output; a list without notifications is still printed, and the status is 0.
int runDelivered(const DeliveredOptions& options, const Streams& io) {
  const std::optional<std::vector<UNNotification>> notifications =
      readDeliveredNotifications(options.device, io.err);
  if (!notifications) return kExitNotDelivered;
  if (printsHuman(options.output, io.out)) {
    printDeliveredCards(io.out, *notifications);
  } else {
    printJson(io.out, deliveredJson(*notifications));
  }
  return kExitDelivered;
}

}  // namespace

// The options live in a shared object because CLI11 keeps references to its fields and writes them
// during the parse, long after this function has returned. The action's copy of the pointer keeps
// them alive until it runs.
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
