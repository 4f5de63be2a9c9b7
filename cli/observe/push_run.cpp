#include "cli/observe/push_run.h"

#include <chrono>
#include <memory>
#include <optional>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/input/device_options.h"
#include "cli/input/payload_check.h"
#include "cli/input/payload_input.h"
#include "cli/mock/run_mock.h"
#include "cli/observe/progress.h"
#include "cli/observe/run_recorder.h"
#include "cli/report/output.h"
#include "cli/report/output_mode.h"
#include "cli/report/preview_page.h"
#include "cli/report/run_report.h"
#include "zelkpush/base/file_name.h"
#include "zelkpush/base/property_list.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/features/custom_sound.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"
#include "zelkpush/platform/linux/linux_platform_hooks.h"
#include "zelkpush/platform/strings_file.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::cli {

namespace {

// The extension log as the run left it, and whether the host switched it on.
void readLog(const Platform& platform, RunObservation& run) {
  const std::string group = appGroupOf(platform);
  const auto defaults = platform.device->suiteDefaults(group);
  run.logEnabled = defaults && defaults->stringForKey(ZELKPushEnableNSELogKey) == "enable";
  const auto container = platform.device->containerPathForGroup(group);
  run.logPath = appendPathComponent(container.value_or(""), kZELKNSELogFileName);
  if (!container) return;  // a group without a container keeps no log
  // The device's store of the log: the extension's flush left what it wrote there, so a log
  // written in this run is not parsed a second time.
  const Result<Value> read = platform.device->propertyListStore(run.logPath)->read();
  if (read && read->is_object()) run.log = read.value();
}

// What `zelkpush check` would say about the payload, one line each on standard error, so a run
// that shows something unexpected says why; the same findings go into the JSON.
std::vector<PayloadFinding> printFindings(const Value& payload, const Platform& platform,
                                          std::ostream& err) {
  PayloadCheckOptions options;
  options.limits = platform.limits;
  std::vector<PayloadFinding> findings = checkPayload(payload, options);
  for (const PayloadFinding& finding : findings) {
    err << "zelkpush: check: " << severityName(finding.severity) << ": "
        << (finding.path.empty() ? "(payload)" : finding.path) << ": " << finding.message << "\n";
  }
  return findings;
}

// Where the device looks for the delivered named sound, and what the run left there.
void readSoundPlace(const Platform& platform, RunObservation& run) {
  const auto container = platform.device->containerPathForGroup(appGroupOf(platform));
  if (!container) return;
  run.soundsFolder = appendPathComponent(*container, kSoundsFolderName);
  run.soundsFolderExists = platform.files->isDirectory(run.soundsFolder);
  const auto& content = run.result.content;
  if (content && content->sound && content->sound->kind != UNNotificationSound::Kind::Default &&
      isPlainFileName(content->sound->name)) {
    run.soundFileExists = regularFileExists(
        *platform.files, appendPathComponent(run.soundsFolder, content->sound->name));
  }
}

// The pipeline passes "attachmentURL is nil" with every push that has none: no error happened.
Value resultJson(const ServiceHostResult& result) {
  Value json = runResultToJson(result);
  if (result.error && result.error->localizedDescription == "attachmentURL is nil") {
    json["error"] = nullptr;
  }
  return json;
}

StringsTable readStrings(const std::string& path, const Limits& limits) {
  if (path.empty()) return {};
  Result<StringsTable> table = readStringsFile(
      LinuxFileSystem(), path, static_cast<std::size_t>(limits.maxStringsFileBytes));
  if (!table) throw UsageError(table.status().reason());
  return std::move(table).value();
}

}  // namespace

int runPush(const RunOptions& options, const Streams& io) {
  LinuxPlatformOptions platformOptions = options.device.platformOptions();
  platformOptions.limits.maxPayloadBytes = options.maxPayloadBytes;
  const Limits& limits = platformOptions.limits;
  const Value payload = readPayload(
      options.payload, io.in,
      {limits.maxValueDepth, {limits.maxPayloadBytes, false, limits.maxPayloadWhitespaceBytes}});
  checkPreviewPath(options.preview);
  StringsTable strings = readStrings(options.strings, platformOptions.limits);
  options.device.prepareHome();
  const bool human = printsHuman(options.output, io.out);

  std::optional<RunMock> mock;
  if (options.mock) mock.emplace(options.mockAnswers);

  // The run is watched from outside the extension: its transfers, notification-centre calls and
  // failed file writes become the report. Progress goes to standard error while a step waits. A
  // fresh extension on this device's platform, so every call honours its own --home (the
  // singletons are bound to the first platform).
  auto recorder = std::make_shared<RunRecorder>();
  LinuxPlatformHooks hooks;
  hooks.wrapFiles = recorder->fileWatcher();
  if (mock) hooks.connectTo = mock->connectTo();
  Platform platform = recorder->watch(makeLinuxPlatform(platformOptions, hooks));
  if (mock) {
    platform = mock->redirectPushHost(platform, pushHostOf(platform));
    // The steps name where each request went; the server's own line only when asked for.
    if (options.verbose) {
      io.err << "zelkpush: mock push server on " << mock->baseURL() << " (push host and "
             << kSampleMediaHost << " served there for this run)\n";
    }
  }
  auto progress = std::make_shared<ProgressReporter>(io.err);
  platform = withProgress(platform, progress);
  configureDefaultPlatform(platform);
  const std::string identifier =
      options.requestIdentifier.empty() ? platform.device->uuidString() : options.requestIdentifier;

  RunObservation run;
  run.payload = payload;
  run.timeouts = platform.timeouts;
  run.communicationSupported = platform.device->systemVersionAtLeast(15, 0);

  const std::vector<PayloadFinding> findings = printFindings(payload, platform, io.err);
  run.strings = strings;
  run.stringsGiven = !options.strings.empty();
  run.sampleMediaHost = kSampleMediaHost;
  if (mock) run.mappedMediaHost = kSampleMediaHost;
  progress->expectPush(payload, platform.timeouts);
  const auto start = std::chrono::steady_clock::now();
  ServiceHost host(platform, makeExtensionGraph(platform).service);
  host.setStringsTable(std::move(strings));
  run.result = host.receive(payload, identifier);
  run.extensionRan = run.result.ranExtension;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The request is over: nothing still under way may keep the tool running.
  platform.transfer->cancelAll();
  progress->stop();
  // A cancelled transfer ends soon after: then it tells whether its request went out.
  recorder->waitForTransfers(std::chrono::seconds(2));

  run.transfers = recorder->transfers();
  run.centerCalls = recorder->centerCalls();
  run.before = recorder->listedNotifications();
  run.fileFailures = recorder->fileFailures();
  // Each unreadable store the run kept aside is named on standard error too, from this thread
  // (the extension's threads may keep one aside while progress is printed).
  for (const FileFailure& failure : run.fileFailures) {
    if (failure.operation == "keep aside") {
      io.err << "zelkpush: " << failure.path << ": " << failure.reason << "\n";
    }
  }
  run.writtenFiles = recorder->writtenFiles();
  run.revokeStorePath = platform.device->standardDefaults()->path();
  readLog(platform, run);
  readSoundPlace(platform, run);
  const Value steps = runStepsJson(run);
  const Value waits = runWaitsJson(run);

  if (human) {
    io.out << renderRunReport(run, steps, waits, options.verbose);
    io.out.flush();
  } else {
    Value json = resultJson(run.result);
    json["steps"] = steps;
    json["waits"] = waits;
    json["file_errors"] = fileErrorsJson(run);
    json["findings"] = Value::array();
    for (const PayloadFinding& finding : findings)
      json["findings"].push_back(findingToJson(finding));
    printJson(io.out, json);
  }
  if (!options.preview.empty()) {
    writePreview(options.preview, run.result, platform, io.err, steps);
  }
  return run.result.delivered ? kExitDelivered : kExitNotDelivered;
}

}  // namespace zelk::cli
