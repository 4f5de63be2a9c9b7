// zelkpush run [options] PAYLOAD: runs one push through the extension on the simulated device and
// prints what became of it. The payload is checked before anything touches the home.
#include <memory>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/device_options.h"
#include "cli/extension_graph.h"
#include "cli/output.h"
#include "cli/payload_check.h"
#include "cli/payload_input.h"
#include "cli/preview_page.h"
#include "cli/progress.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/linux/service_host.h"

namespace zelk::cli {

namespace {

struct RunOptions {
  DeviceOptions device;
  std::string payload;
  std::string requestIdentifier;  // empty: a new UUID
  std::string preview;            // empty: no preview page
  std::string strings;            // empty: no strings table, every localisation key as is
};

// What `zelkpush check` would say about the payload, one line each on standard error, so a run
// that shows something unexpected says why.
void printFindings(const Value& payload, const Platform& platform, std::ostream& err) {
  PayloadCheckOptions options;
  options.limits = platform.limits;
  for (const PayloadFinding& finding : checkPayload(payload, options)) {
    err << "zelkpush: check: " << severityName(finding.severity) << ": "
        << (finding.path.empty() ? "(payload)" : finding.path) << ": " << finding.message << "\n";
  }
}

StringsTable readStrings(const std::string& path, const Limits& limits) {
  if (path.empty()) return {};
  std::string error;
  std::optional<StringsTable> table =
      StringsTable::fromFile(path, static_cast<std::size_t>(limits.maxStringsFileBytes), &error);
  if (!table) throw UsageError(error);
  return std::move(*table);
}

int runPush(const RunOptions& options, const Streams& io) {
  const Value payload = readPayload(options.payload, io.in);
  checkPreviewPath(options.preview);
  StringsTable strings = readStrings(options.strings, options.device.platformOptions().limits);

  // Progress on standard error while a step waits; a fresh extension on this device's platform,
  // so every call honours its own --home (the singletons are bound to the first platform).
  auto progress = std::make_shared<ProgressReporter>(io.err);
  const Platform platform =
      withProgress(makeLinuxPlatform(options.device.platformOptions()), progress);
  configureDefaultPlatform(platform);
  const std::string identifier =
      options.requestIdentifier.empty() ? platform.device->uuidString() : options.requestIdentifier;

  printFindings(payload, platform, io.err);
  progress->expectPush(payload, platform.timeouts);
  ServiceHost host(platform, makeNotificationService(platform));
  host.setStringsTable(std::move(strings));
  const ServiceHostResult result = host.receive(payload, identifier);
  // The request is over: nothing still under way may keep the tool running.
  platform.transfer->cancelAll();
  progress->stop();

  printJson(io.out, runResultToJson(result));
  if (!options.preview.empty()) writePreview(options.preview, result, platform, io.err);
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
  command->add_option("--preview", options->preview,
                      "Also write an HTML page showing the notification as a lock screen would");
  command->add_option("--strings", options->strings,
                      "The app's strings table for localised alerts: a Localizable.strings "
                      "file, a property list or a JSON object");
  command->add_option("PAYLOAD", options->payload, "APNs payload: a JSON file, or - for stdin")
      ->required();
  command->footer(
      "Example:\n  zelkpush run examples/payloads/plain.json\n"
      "  zelkpush run --preview push.html --home /tmp/zelk-device "
      "examples/payloads/attachment.json");
  return {command, [options, io] { return runPush(*options, io); }};
}

}  // namespace zelk::cli
