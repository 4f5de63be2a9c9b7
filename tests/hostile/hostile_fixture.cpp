/*
 * Builds a device home on disk with the extension wired up inside it, sends pushes through it and
 * records the file tree around it. A push goes either through the service host or straight into
 * the pipeline, and both ways give back the same kind of result for expectDelivered to check.
 * Tests take a snapshot before and after a push and compare the two with expectSameTree. The
 * loopback server's address is stored in the suite's defaults during construction, so a test that
 * overwrites that store has to use the direct way.
 */
#include "tests/hostile/hostile_fixture.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "tests/support/call_recorder.h"
#include "zelkpush/base/limits.h"
#include "zelkpush/communication/push_communication.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/pipeline/attachment_download.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::testing {

namespace fs = std::filesystem;

namespace {

Timeouts hostileTimeouts() {
  // Every server here answers at once: the budget (seconds above any healthy push, even on a busy
  // machine) runs out only on a fault.
  Timeouts timeouts = shortTimeouts();
  timeouts.serviceTimeBudget = 20;
  return timeouts;
}

// The slash added to the folder keeps siblings apart: "/h/tmp/a" is inside "/h/tmp", but "/h/tmp2"
// is not. Searching backwards from position 0 can match only at the start, which makes it a prefix
// test.
bool isInside(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

}  // namespace

// Members are initialised in the order the class declares them, so outer_ must stay declared
// before home_, whose path is built from it.
HostileTest::HostileTest() : timeouts_(hostileTimeouts()), home_(outer_ / "outer/home") {
  fs::create_directories(home_);
  platform = makeLinuxPlatform(LinuxPlatformOptions{home_, DeviceFacts{}, timeouts_, {}});
  // The whole extension, as the tool builds it, with a handle on the pipeline.
  ExtensionGraph graph = makeExtensionGraph(platform);
  // The graph is a local that ends with the constructor; this shared pointer keeps the pipeline
  // reachable for deliverToPipeline.
  extension = graph.extension;
  host = std::make_unique<ServiceHost>(platform, graph.service);
  EXPECT_TRUE(
      platform.device->suiteDefaults(kHostileGroup)->setObject(Value(server.url("")), "PushHost"));
  server.route("POST", kShowEventPath,
               test::Answer{.body = "{}", .contentType = "application/json"});
  server.route("POST", kReplacePath,
               test::Answer{.body = R"({"message":"success","replace":false})",
                            .contentType = "application/json"});
}

// The worker is given up to 10 seconds to finish while the server still answers. Only after this
// body are the members destroyed, in reverse order: the host first, the temporary folder after the
// server.
HostileTest::~HostileTest() {
  host->waitForWorker(10);
  server.stop();
}

std::string HostileTest::container() const {
  return *platform.device->containerPathForGroup(kHostileGroup);
}
std::string HostileTest::settingsFile() const {
  return appendPathComponent(container(), kZELKPushSettingsFileName);
}
std::string HostileTest::logFile() const {
  return appendPathComponent(container(), kZELKNSELogFileName);
}
std::string HostileTest::suiteDefaultsFile() const {
  return platform.device->suiteDefaults(kHostileGroup)->path();
}
std::string HostileTest::standardDefaultsFile() const {
  return platform.device->standardDefaults()->path();
}
std::string HostileTest::soundsFolder() const {
  return appendPathComponent(container(), "Library/Sounds");
}
std::string HostileTest::attachmentFolder() const {
  return appendPathComponent(platform.device->cachesDirectory(), kAttachmentDirectoryName);
}

// Keys are set at the top level and not merged deeper: an extra "rid64" stands beside "aps", while
// an extra "aps" replaces the whole default one, alert and "mutable-content" included. An extra
// that is no object adds nothing.
Value HostileTest::mutablePayload(Value extra) {
  Value payload = {{"aps", {{"alert", {{"title", "T"}, {"body", "B"}}}, {"mutable-content", 1}}}};
  if (extra.is_object()) {
    for (auto& [key, value] : extra.items()) payload[key] = value;
  }
  return payload;
}

// Waits for the worker even after the result is there, so that its late writes land before the
// caller's next snapshot. The counter is shared with deliverToPipeline, so no number is used twice
// within a test.
ServiceHostResult HostileTest::deliver(const Value& payload) {
  const std::string identifier = "hostile-" + std::to_string(++pushes_);
  ServiceHostResult result = host->receive(payload, identifier);
  EXPECT_TRUE(host->waitForWorker(10)) << "the extension's worker never returned";
  // Keeps the notification centre's store small: every push would read and rewrite it.
  platform.notificationCenter->removeDeliveredNotifications({identifier});
  return result;
}

ServiceHostResult HostileTest::deliverToPipeline(const Value& payload) {
  extension->setHostURLString(server.url(""));
  extension->setAppGroupKey(kHostileGroup);
  const std::string identifier = "pipeline-" + std::to_string(++pushes_);
  // Shared with the completion, which may outlive a failed wait.
  auto recorder = std::make_shared<CallRecorder<std::optional<UNNotificationContent>>>();
  extension->handleNotificationServiceRequest(
      ServiceHost::requestFromPayload(payload, identifier),
      [recorder](std::optional<UNNotificationContent> content, std::optional<NSError>) {
        recorder->record(std::move(content));
      });
  ServiceHostResult result;
  result.requestIdentifier = identifier;
  // Two optionals are nested here: the outer one is empty if the completion did not run within
  // three budgets (3 x 20 = 60 seconds), the inner one if it ran without a content. Either way
  // delivered ends up false.
  if (auto content = recorder->first(timeouts_.serviceTimeBudget * 3)) {
    result.delivered = content->has_value();
    result.content = *content;
  }
  EXPECT_TRUE(result.delivered) << "the pipeline never completed";
  return result;
}

TreeSnapshot HostileTest::snapshot() const {
  // The extension's own folders and files, and the platform's stores (notification centre,
  // message-intent donations, downloads under way): writes there are expected.
  std::vector<std::string> allowed = {
      platform.device->cachesDirectory(),
      soundsFolder(),
      soundsFolder() + ".lock",
      logFile(),
      logFile() + ".lock",
      appendPathComponent(home_, "Library/Preferences"),
      appendPathComponent(home_, "Library/Notifications"),
      appendPathComponent(home_, "Library/Intents"),
      appendPathComponent(home_, "tmp"),
  };
  // An unreadable log, kept aside (the newest copies).
  for (std::size_t number = 1; number <= kKeptAsideCopies; ++number) {
    allowed.push_back(keptAsidePath(logFile(), number));
  }
  TreeSnapshot tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(outer_.path(), error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    // The test runs in both directions. With "Library/Preferences" allowed, a file below it is
    // skipped, and so is "Library" itself as a folder on the way, but "Library/Other" is recorded.
    // The folders enclosing the home are skipped likewise, while a stray file beside them is
    // recorded.
    bool mayChange = false;
    for (const std::string& folder : allowed) mayChange = mayChange || isInside(path, folder);
    // Folders on the way to an allowed folder may be created on demand.
    for (const std::string& folder : allowed) mayChange = mayChange || isInside(folder, path);
    if (mayChange) continue;
    PathState state;
    // Looks at a link itself and not at its target. Only regular files get a size and a time; a
    // folder's time would change with any entry made in it, even an allowed one.
    const auto status = it->symlink_status();
    state.isDirectory = fs::is_directory(status);
    if (fs::is_regular_file(status)) {
      state.size = fs::file_size(it->path(), error);
      state.modified = fs::last_write_time(it->path(), error).time_since_epoch().count();
    }
    tree[path] = state;
  }
  return tree;
}

// Lists one level only, in no particular order. A folder that does not exist sets the error and
// gives an empty list instead of throwing.
std::vector<std::string> HostileTest::filesIn(const std::string& folder) const {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

void expectDelivered(const ServiceHostResult& result) {
  EXPECT_TRUE(result.delivered) << "no content was delivered";
  // The host shows an expired push as it came: that is no success of the extension's.
  EXPECT_FALSE(result.expired) << "the extension ran out of time";
  EXPECT_TRUE(result.content.has_value()) << "the delivered content is missing";
}

// The first pass finds added and changed paths, the second removed ones. EXPECT does not stop the
// function, so one run names every difference, and the lookup must be checked again before it is
// dereferenced.
void expectSameTree(const TreeSnapshot& before, const TreeSnapshot& after) {
  for (const auto& [path, state] : after) {
    auto found = before.find(path);
    EXPECT_TRUE(found != before.end()) << "written outside the extension's folders: " << path;
    if (found != before.end()) {
      EXPECT_TRUE(found->second == state) << "changed: " << path;
    }
  }
  for (const auto& [path, state] : before) {
    EXPECT_TRUE(after.count(path)) << "removed outside the extension's folders: " << path;
  }
}

}  // namespace zelk::testing
