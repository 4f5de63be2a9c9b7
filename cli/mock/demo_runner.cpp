#include "cli/mock/demo_runner.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/mock/demo_media.h"
#include "cli/mock/demo_story.h"
#include "cli/mock/mock_server_module.h"
#include "cli/observe/progress.h"
#include "cli/report/notification_card.h"
#include "cli/report/output.h"
#include "cli/report/preview_page.h"
#include "mock_server/push_server.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/temporary_folder.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::cli {

namespace {

namespace fs = std::filesystem;

// Where the demo keeps its own files inside the home.
struct DemoPaths {
  std::string home;
  std::string demo;      // <home>/demo
  std::string media;     // what the mock server serves
  std::string requests;  // the mock server's request lines
  std::string previews;  // one HTML page per push
};

// What happened to one push.
struct DemoOutcome {
  // Points into the story vector in DemoRunner::run, which must stay alive and unchanged while the
  // outcomes are used.
  const DemoPush* push = nullptr;
  std::string identifier;
  ServiceHostResult result;
  std::vector<UNNotification> removed;
  std::vector<Value> requests;  // what the mock server got while the push ran
  std::optional<Value> showEvent;
  std::string preview;
};

// Returns the home to use: a new temporary folder when none was given, or else the given one,
// which must be missing or empty so that the demo does not mix with existing files.
std::string makeHome(const DemoOptions& options) {
  if (options.home.empty()) {
    auto folder = makeTemporaryFolder("zelkpush-demo");
    if (!folder) throw UsageError("cannot create a temporary home");
    return *folder;
  }
  std::error_code code;
  if (fs::exists(options.home, code) && !fs::is_empty(options.home, code)) {
    throw UsageError("the demo needs an empty home, and " + options.home +
                     " holds files (leave --home out for a fresh temporary one)");
  }
  fs::create_directories(options.home, code);
  if (code) throw UsageError("cannot create the home " + options.home + ": " + code.message());
  // Made absolute because the path is printed in commands that may be run from another folder.
  return fs::absolute(options.home).string();
}

DemoPaths preparePaths(const std::string& home) {
  DemoPaths paths{home, home + "/demo", home + "/demo/media", home + "/demo/mock-requests.jsonl",
                  home + "/demo/previews"};
  std::string error;
  // Written before startServer runs, which hands this folder to the mock server as the one to
  // serve from.
  if (!writeDemoMedia(paths.media, &error)) throw UsageError(error);
  fs::create_directories(paths.previews);
  return paths;
}

// What the host application writes into the app group before any push arrives.
Value hostSettings(const std::string& pushHost, const DemoAccounts& accounts) {
  // Built from its arguments alone, so the settings that startDevice stores can be built again for
  // the introduction and the JSON result.
  return Value{{kZELKPushHostKey, pushHost},
               {ZELKPushExtensionEncryptedUserIDKey, accounts.signedIn},
               {ZELKPushExtensionDeviceIDKey, accounts.deviceID},
               {ZELKPushExtensionAppIDKey, accounts.appID},
               {ZELKPushExtensionDeviceTokenKey, accounts.deviceToken},
               {ZELKPushExtensionLanguageKey, "en"},
               {ZELKPushEnableNSELogKey, "enable"}};
}

std::set<std::string> identifiersOf(const std::vector<UNNotification>& notifications) {
  std::set<std::string> identifiers;
  for (const auto& notification : notifications)
    identifiers.insert(notification.request.identifier);
  return identifiers;
}

class DemoRunner {
 public:
  DemoRunner(const DemoOptions& options, const Streams& io)
      : options_(options), io_(io), human_(!options.json) {}

  int run() {
    paths_ = preparePaths(makeHome(options_));
    startServer();
    startDevice();
    printIntroduction();
    const double now = platform_.device->now();
    const auto story =
        demoStory({server_->mediaURL("hills.png"), server_->mediaURL("chime.wav"),
                   server_->mediaURL("avatar-ann.png"), server_->stallURL("video-from-ben.mp4")},
                  accounts_, now, options_.stallBudget);
    std::vector<DemoOutcome> outcomes;
    for (std::size_t i = 0; i < story.size(); ++i) {
      outcomes.push_back(runPush(story[i], i + 1));
      if (human_) printOutcome(outcomes.back(), i + 1);
    }
    reporter_->stop();
    // The server waits for a kept-alive client to leave before it stops.
    platform_.transfer->closeConnections();
    server_->stop();
    if (human_) {
      printWhereThingsAre();
    } else {
      printJson(io_.out, toJson(outcomes));
    }
    for (const auto& outcome : outcomes) {
      if (!outcome.result.delivered) return kExitNotDelivered;
    }
    return kExitDelivered;
  }

 private:
  // Sets the answers, the media folder and the request log before start, so the first request
  // already finds them in place.
  void startServer() {
    mock::MockPushServerOptions serverOptions;
    serverOptions.mediaDirectory = paths_.media;
    std::string error;
    serverOptions.answers = *mock::MockAnswers::fromValue(demoAnswers(accounts_), &error);
    server_ = makeMockPushServer(serverOptions);
    requestLines_.open(paths_.requests);
    server_->setRequestStream(&requestLines_);
    if (!server_->start(&error)) throw UsageError(error);
  }

  // Builds the simulated device and stores the host's settings before the extension graph is made,
  // so the extension finds them from its first push on.
  void startDevice() {
    LinuxPlatformOptions platformOptions;
    platformOptions.home = paths_.home;
    reporter_ = std::make_shared<ProgressReporter>(io_.err);
    platform_ = withProgress(makeLinuxPlatform(platformOptions), reporter_);
    // The demo's extension is a graph of its own on this platform; should anything still reach
    // for the process-wide default, it finds this device rather than the user's real home.
    configureDefaultPlatform(platform_);
    group_ = kZELKStoreAppGroup;
    auto defaults = platform_.device->suiteDefaults(group_);
    const Value settings = hostSettings(server_->baseURL(), accounts_);
    for (const auto& [key, value] : settings.items()) {
      if (const Status stored = defaults->setObject(value, key); !stored) {
        throw UsageError("cannot store the demo's setting " + key + ": " + stored.reason());
      }
    }
    container_ = platform_.device->containerPathForGroup(group_).value_or("");
    service_ = makeExtensionGraph(platform_).service;
  }

  // Sends one push and works out its effects by comparison: the delivered notifications, the
  // request count and the show event count are noted first, and the records are read again once
  // the worker is done.
  DemoOutcome runPush(const DemoPush& push, std::size_t number) {
    DemoOutcome outcome;
    outcome.push = &push;
    outcome.identifier = "demo-" + std::to_string(number) + "-" + push.name;
    // A copy, so a push with its own time budget does not change the budget of the next one.
    Platform platform = platform_;
    if (push.timeBudget) platform.timeouts.serviceTimeBudget = *push.timeBudget;
    const auto before = platform.notificationCenter->deliveredNotifications();
    const std::size_t firstRequest = server_->requestCount();
    const std::size_t showEventsBefore = server_->showEvents().size();

    reporter_->expectPush(push.payload, platform.timeouts);
    ServiceHost host(platform, service_);
    outcome.result = host.receive(push.payload, outcome.identifier);
    // The push is over: the host has cancelled a transfer still under way (the attachment that
    // never comes), and the extension leaves its request, show event included, before the next
    // push arrives. A request whose time ran out sends no show event at all.
    host.waitForWorker(platform.timeouts.showEventWait + 2);
    if (!outcome.result.expired) {
      // With 3 show events before the push, this asks for a total of 4. The server's records are
      // read below, so the event has to be in before that.
      server_->waitForRequests(showEventsBefore + 1, 2, mock::kShowEventRecord);
    }

    const auto after = identifiersOf(platform.notificationCenter->deliveredNotifications());
    // Before minus after: with a and b delivered before, and b and c after, a is the one removed.
    // New notifications are not looked at here.
    for (const auto& notification : before) {
      if (!after.count(notification.request.identifier)) outcome.removed.push_back(notification);
    }
    // Starts at the count noted before the push, so requests of earlier pushes are left out.
    outcome.requests = server_->requestsSince(firstRequest);
    for (const auto& record : outcome.requests) {
      // The kind is tested first, so the show_event field is looked up just in show event records.
      // If several match, the last one stays.
      if (record["kind"] == mock::kShowEventRecord && record["show_event"].is_array() &&
          !record["show_event"].empty()) {
        outcome.showEvent = record["show_event"][0];
      }
    }
    outcome.preview = paths_.previews + "/" + outcome.identifier + ".html";
    writePreviewPage(outcome.preview,
                     previewPage({outcome.result, "Zelk", container_ + "/Library/Sounds",
                                  platform.device->now()}),
                     nullptr);
    return outcome;
  }

  void printIntroduction() {
    if (!human_) return;
    auto& out = io_.out;
    out << "zelkpush demo: real pushes through the notification service extension\n\n"
        << "  simulated device   " << paths_.home << " (system iOS 17.0, bundle "
        << *platform_.device->facts().bundleIdentifier << ")\n"
        << "  mock push server   " << server_->baseURL() << " (loopback only, no network)\n"
        << "  host app settings  written to the app group " << group_ << ":\n";
    const Value settings = hostSettings(server_->baseURL(), accounts_);
    for (const auto& [key, value] : settings.items()) {
      out << "      " << key << " = " << value.get<std::string>() << "\n";
    }
    out << "\n";
  }

  void printExchange(const Value& record) {
    auto& out = io_.out;
    const Value& form = record["form"];
    out << "   → the extension asked " << mock::kReplacePath << ": target "
        << form.value(wire::kTargetUid, "") << ", signed in " << form.value(wire::kLocalUid, "")
        << ", rid64 " << form.value(wire::kRid64, "") << "\n"
        << "   ← the server answered " << record["answer"].dump() << "\n";
  }

  // Joins the listed fields that the event has, in the order of kKeys and with two spaces between
  // them, like "a=x  b=7". Strings print without quotes, other kinds as JSON.
  static std::string eventSummary(const Value& event) {
    static const char* kKeys[] = {wire::kEvent,         wire::kRid64,           wire::kIsSelf,
                                  wire::kRealFilter,    wire::kReplacePush,     wire::kWithdrawType,
                                  wire::kFromRuleId,    wire::kAttachmentErrno, wire::kRingErrno,
                                  wire::kCacheLocation, wire::kMetric,          wire::kUpdateError};
    std::string text;
    for (const char* key : kKeys) {
      auto found = event.find(key);
      if (found == event.end()) continue;
      text += std::string(text.empty() ? "" : "  ") + key + "=" +
              (found->is_string() ? found->get<std::string>() : found->dump());
    }
    return text;
  }

  void printOutcome(const DemoOutcome& outcome, std::size_t number) {
    auto& out = io_.out;
    const DemoPush& push = *outcome.push;
    // Fills the heading line up with dashes: a heading of 20 bytes gets 40, one of 60 or more gets
    // 2.
    out << "── " << number << ". " << push.heading << " "
        << std::string(push.heading.size() < 60 ? 60 - push.heading.size() : 2, '-') << "\n";
    for (const auto& line : wrapText(push.explanation, 92)) out << "   " << line << "\n";
    for (const auto& line : wrapText("expect: " + push.expect, 92)) out << "   " << line << "\n";
    for (const auto& record : outcome.requests) {
      if (record["kind"] == mock::kReplaceRecord) printExchange(record);
    }
    if (!outcome.result.delivered || !outcome.result.content) {
      out << "   nothing was delivered\n";
    } else {
      CardDetails details;
      details.heading = "Zelk · " + outcome.identifier +
                        (outcome.result.expired ? " · shown when the time ran out" : "");
      for (const auto& removed : outcome.removed) {
        details.notes.emplace_back(
            "removed", removed.request.identifier + " (\"" + removed.request.content.title + "\")");
      }
      if (const auto note = pipelineErrorNote(outcome.result.error)) {
        details.notes.emplace_back("extension", *note);
      }
      out << renderCard(*outcome.result.content, details, "   ");
    }
    // Three endings are told apart: an event arrived, none is due because the time ran out, or
    // none arrived although the push did not expire.
    if (outcome.showEvent) {
      out << "   show event received: " << eventSummary(*outcome.showEvent) << "\n";
      if (options_.verbose) out << "   " << outcome.showEvent->dump() << "\n";
    } else if (outcome.result.expired) {
      out << "   no show event: the time ran out, and the system stops the extension then\n";
    } else {
      out << "   no show event reached the server\n";
    }
    out << "   preview: " << outcome.preview << "\n\n";
    // Flushed here so the text is visible before the next push starts its waits.
    out.flush();
  }

  // The printed commands carry --home, so they open this device and not the default one.
  void printWhereThingsAre() {
    auto& out = io_.out;
    const std::string home = " --home " + paths_.home;
    out << "Where things are (the home is kept; remove it when done):\n"
        << "  home (the whole device)      " << paths_.home << "\n"
        << "  delivered notifications      " << paths_.home << "/Library/Notifications"
        << "   zelkpush delivered" << home << "\n"
        << "  extension log                " << container_ << "/" << kZELKNSELogFileName
        << "   zelkpush log" << home << "\n"
        << "  shared settings              " << container_ << "/Library/Preferences/" << group_
        << ".plist   zelkpush settings list" << home << "\n"
        << "  attachments                  " << platform_.device->cachesDirectory()
        << "/attachments\n"
        << "  sounds                       " << container_ << "/Library/Sounds\n"
        << "  previews (open in a browser) " << paths_.previews << "\n"
        << "  mock server requests         " << paths_.requests << "\n"
        << "  media it served              " << paths_.media << "\n";
  }

  // Builds one object for the whole run, with the pushes in story order. A push without a show
  // event gets null in that field, and the removed list holds identifiers alone.
  Value toJson(const std::vector<DemoOutcome>& outcomes) const {
    Value pushes = Value::array();
    for (const auto& outcome : outcomes) {
      Value removed = Value::array();
      for (const auto& notification : outcome.removed) {
        removed.push_back(notification.request.identifier);
      }
      pushes.push_back(Value{{"name", outcome.push->name},
                             {"heading", outcome.push->heading},
                             {"payload", outcome.push->payload},
                             {"result", runResultToJson(outcome.result)},
                             {"removed", removed},
                             {"server_requests", outcome.requests},
                             {"show_event", outcome.showEvent ? *outcome.showEvent : Value()},
                             {"preview", outcome.preview}});
    }
    return Value{{"home", paths_.home},
                 {"server", server_->baseURL()},
                 {"app_group", group_},
                 {"settings", hostSettings(server_->baseURL(), accounts_)},
                 {"log", container_ + "/" + kZELKNSELogFileName},
                 {"requests_file", paths_.requests},
                 {"pushes", pushes}};
  }

  // References, not copies: the caller's options and streams must outlive the runner. In runDemo
  // they do, as the runner is a temporary used within one statement.
  const DemoOptions& options_;
  const Streams& io_;
  bool human_;
  DemoAccounts accounts_;
  DemoPaths paths_;
  // Declared before server_ and so destroyed after it, because the server is given a pointer to
  // this stream.
  std::ofstream requestLines_;
  std::unique_ptr<mock::PushServer> server_;
  std::shared_ptr<ProgressReporter> reporter_;
  Platform platform_;
  std::string group_;
  std::string container_;
  std::shared_ptr<NotificationService> service_;
};

}  // namespace

int runDemo(const DemoOptions& options, const Streams& io) {
  return DemoRunner(options, io).run();
}

}  // namespace zelk::cli
