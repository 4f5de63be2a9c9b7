// zelkpush delivered [--home DIR]: prints the notifications delivered on the simulated device.
#include <memory>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/device_options.h"
#include "cli/output.h"

namespace zelk::cli {

Command addDeliveredCommand(CLI::App& app, const Streams& io) {
  auto options = std::make_shared<DeviceOptions>();
  CLI::App* command =
      app.add_subcommand("delivered", "Print the delivered notifications, oldest first");
  addHomeOption(*command, *options);
  return {command, [options, io] {
            const Platform platform = makeLinuxPlatform(options->platformOptions());
            printJson(io.out,
                      deliveredToJson(platform.notificationCenter->deliveredNotifications()));
            return kExitDelivered;
          }};
}

}  // namespace zelk::cli
