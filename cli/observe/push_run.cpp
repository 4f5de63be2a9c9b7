#include "cli/observe/push_run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/input/device_options.h"
#include "cli/input/payload_check.h"
#include "cli/input/payload_input.h"
#include "cli/mock/push_host_redirect.h"
#include "cli/mock/run_mock.h"
#include "cli/observe/progress.h"
#include "cli/observe/run_recorder.h"
#include "cli/report/output.h"
#include "cli/report/output_mode.h"
#include "cli/report/preview_page.h"
#include "cli/report/run_report.h"
#include "zelkpush/base/file_name.h"
#include "zelkpush/base/property_list.h"
#include "zelkpush/base/wire.h"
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

// The extension log's entry for this push as the run left it, and whether the host switched the
// log on.
void readLog(const Platform& platform, RunObservation& run) {
  const std::string group = appGroupOf(platform);
  const auto defaults = platform.device->suiteDefaults(group);
  run.logEnabled = defaults && defaults->stringForKey(ZELKPushEnableNSELogKey) == "enable";
  const auto container = platform.device->containerPathForGroup(group);
  run.logPath = appendPathComponent(container.value_or(""), kZELKNSELogFileName);
  if (!container) return;  // a group without a container keeps no log
  // Only the entry of the event the extension sent is reported: the rest of the log (earlier
  // pushes) is not copied out. The device's store of the log: the extension's flush left what
  // it wrote there, so a log written in this run is not parsed a second time.
  const auto rid = sentEventText(run, wire::kRid);
  if (!rid) return;
  if (auto entry = platform.device->propertyListStore(run.logPath)->objectForKey(*rid)) {
    run.log[*rid] = std::move(*entry);
  }
}

// What `zelkpush check` would say about the payload, one line each on standard error, so a run
// that shows something unexpected says why (when `err` is given); the same findings go into
// the JSON.
std::vector<PayloadFinding> findingsOf(const Value& payload, const Platform& platform,
                                       std::ostream* err) {
  PayloadCheckOptions options;
  options.limits = platform.limits;
  std::vector<PayloadFinding> findings = checkPayload(payload, options);
  for (const PayloadFinding& finding : findings) {
    if (!err) break;
    *err << "zelkpush: check: " << severityName(finding.severity) << ": "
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

RunDevice::RunDevice(const RunOptions& options, const Streams& io, bool stepProgress)
    : options_(options), io_(io), platformOptions_(options.device.platformOptions()) {
  platformOptions_.limits.maxPayloadBytes = options.maxPayloadBytes;
  strings_ = readStrings(options.strings, platformOptions_.limits);
  options.device.prepareHome();
  if (options.mock) mock_.emplace(options.mockAnswers);

  // Pushes are watched from outside the extension: their transfers, notification-centre calls
  // and failed file writes become the report. Progress goes to standard error while a step
  // waits. A fresh extension on this device's platform, so every call honours its own --home
  // (the singletons are bound to the first platform).
  recorder_ = std::make_shared<RunRecorder>();
  LinuxPlatformHooks hooks;
  hooks.wrapFiles = recorder_->fileWatcher();
  if (mock_) hooks.connectTo = mock_->connectTo();
  platform_ = recorder_->watch(makeLinuxPlatform(platformOptions_, hooks));
  if (mock_) {
    platform_ = mock_->redirectPushHost(platform_, pushHostOf(platform_));
    // The steps name where each request went; the server's own line only when asked for.
    if (options.verbose) {
      io.err << "zelkpush: mock push server on " << mock_->baseURL() << " (push host and "
             << kSampleMediaHost << " served there for this run)\n";
    }
  }
  if (!options.pushHost.empty()) {
    platform_ = withPushHostRedirect(platform_, pushHostOf(platform_), options.pushHost);
  }
  if (stepProgress) {
    progress_ = std::make_shared<ProgressReporter>(io.err);
    platform_ = withProgress(platform_, progress_);
  }
  configureDefaultPlatform(platform_);
  host_ = std::make_unique<ServiceHost>(platform_, makeExtensionGraph(platform_).service);
  host_->setStringsTable(strings_);
}

RunDevice::~RunDevice() = default;

PayloadLimits RunDevice::payloadLimits() const {
  return payloadLimitsOf(options_);
}

PushReport RunDevice::push(const Value& payload, const std::string& requestIdentifier,
                           std::ostream* findingsTo) {
  recorder_->beginPush();
  if (mock_) mock_->forgetRequests();
  const std::string identifier =
      requestIdentifier.empty() ? platform_.device->uuidString() : requestIdentifier;

  PushReport report;
  RunObservation& run = report.run;
  run.payload = payload;
  run.timeouts = platform_.timeouts;
  run.communicationSupported = platform_.device->systemVersionAtLeast(15, 0);

  report.findings = findingsOf(payload, platform_, findingsTo);
  run.strings = strings_;
  run.stringsGiven = !options_.strings.empty();
  run.sampleMediaHost = kSampleMediaHost;
  if (mock_) run.mappedMediaHost = kSampleMediaHost;
  if (progress_) progress_->expectPush(payload, platform_.timeouts);
  const auto start = std::chrono::steady_clock::now();
  run.result = host_->receive(payload, identifier);
  run.extensionRan = run.result.ranExtension;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The request is over: nothing still under way may keep the tool running, or reach into the
  // next push.
  platform_.transfer->cancelAll();
  if (progress_) progress_->stop();
  // A cancelled transfer ends soon after: then it tells whether its request went out.
  recorder_->waitForTransfers(std::chrono::seconds(2));

  run.transfers = recorder_->transfers();
  run.centerCalls = recorder_->centerCalls();
  run.before = recorder_->listedNotifications();
  run.fileFailures = recorder_->fileFailures();
  // Each unreadable store the run kept aside is named on standard error too, from this thread
  // (the extension's threads may keep one aside while progress is printed).
  for (const FileFailure& failure : run.fileFailures) {
    if (failure.operation == "keep aside") {
      io_.err << "zelkpush: " << failure.path << ": " << failure.reason << "\n";
    }
  }
  run.writtenFiles = recorder_->writtenFiles();
  run.revokeStorePath = platform_.device->standardDefaults()->path();
  readLog(platform_, run);
  readSoundPlace(platform_, run);
  report.steps = runStepsJson(run);
  report.waits = runWaitsJson(run);
  return report;
}

Value pushJson(const PushReport& report) {
  Value json = resultJson(report.run.result);
  json["steps"] = report.steps;
  json["waits"] = report.waits;
  json["file_errors"] = fileErrorsJson(report.run);
  json["findings"] = Value::array();
  for (const PayloadFinding& finding : report.findings)
    json["findings"].push_back(findingToJson(finding));
  return json;
}

PayloadLimits payloadLimitsOf(const RunOptions& options) {
  const Limits limits = options.device.platformOptions().limits;
  return {limits.maxValueDepth, {options.maxPayloadBytes, false, limits.maxPayloadWhitespaceBytes}};
}

int runPush(const RunOptions& options, const Streams& io) {
  const Value payload = readPayload(options.payload, io.in, payloadLimitsOf(options));
  checkPreviewPath(options.preview);
  RunDevice device(options, io, true);
  const bool human = printsHuman(options.output, io.out);
  const PushReport report = device.push(payload, options.requestIdentifier, &io.err);

  if (human) {
    io.out << renderRunReport(report.run, report.steps, report.waits, options.verbose);
    io.out.flush();
  } else {
    printJson(io.out, pushJson(report));
  }
  if (!options.preview.empty()) {
    writePreview(options.preview, report.run.result, device.platform(), io.err, report.steps);
  }
  return report.run.result.delivered ? kExitDelivered : kExitNotDelivered;
}

}  // namespace zelk::cli
