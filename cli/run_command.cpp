// zelkpush run [options] PAYLOAD: runs one push through the extension on the simulated device and
// prints what became of it. The payload is checked before anything touches the home.
#include <memory>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/device_options.h"
#include "cli/output.h"
#include "cli/payload_input.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/linux/service_host.h"

namespace zelk::cli {

namespace {

struct RunOptions {
  DeviceOptions device;
  std::string payload;
  std::string requestIdentifier;  // empty: a new UUID
};

int runPush(const RunOptions& options, const Streams& io) {
  const Value payload = readPayload(options.payload, io.in);

  configureDefaultPlatform(makeLinuxPlatform(options.device.platformOptions()));
  const Platform& platform = defaultPlatform();
  const std::string identifier =
      options.requestIdentifier.empty() ? platform.device->uuidString() : options.requestIdentifier;

  ServiceHost host(platform, std::make_shared<NotificationService>());
  const ServiceHostResult result = host.receive(payload, identifier);
  // The request is over: nothing still under way may keep the tool running.
  platform.transfer->cancelAll();

  printJson(io.out, runResultToJson(result));
  return result.delivered ? kExitDelivered : kExitNotDelivered;
}

}  // namespace

Command addRunCommand(CLI::App& app, const Streams& io) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* command = app.add_subcommand(
      "run", "Run one push through the extension and print what the user would see");
  addHomeOption(*command, options->device);
  addDeviceOptions(*command, options->device);
  command->add_option("--request-id", options->requestIdentifier,
                      "Identifier of the notification request (default: a new UUID)");
  command->add_option("PAYLOAD", options->payload, "APNs payload: a JSON file, or - for stdin")
      ->required();
  return {command, [options, io] { return runPush(*options, io); }};
}

}  // namespace zelk::cli
