// Every wait and request timeout of the Timeouts record, as the steps use them: a whole push
// through the service host and an avatar load, on a transfer that answers at once and records
// the timeout each request carries, and a wait observer that records the length of each wait.
// Nothing waits for long: every awaited answer arrives at once.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "tests/support/extension_graph.h"
#include "tests/support/scripted_transfer.h"
#include "tests/support/temp_home.h"
#include "zelkpush/cache/cache_manager.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/dispatch.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

using wire::kReplacePath;
using wire::kShowEventPath;
constexpr const char* kAvatarURL = "http://media.test/avatar.png";

// Answers every data task with 200 (the replacement answer: no replacement) and fails every
// download, each completion on the fake's own queue.
std::shared_ptr<testing::ScriptedTransfer> answeringTransfer() {
  return std::make_shared<testing::ScriptedTransfer>(
      [](const testing::ScriptedCall& call) {
        if (call.download) {
          return testing::ScriptedTransfer::failure(url_error::kCannotConnectToHost, "no server");
        }
        testing::ScriptedOutcome outcome;
        outcome.body = bytesFromString(call.url.find(kReplacePath) != std::string::npos
                                           ? R"({"message":"success","replace":false})"
                                           : "{}");
        outcome.response = URLResponse{};
        outcome.response->url = call.url;
        outcome.response->statusCode = 200;
        return outcome;
      },
      testing::ScriptedDelivery::kOnQueue);
}

// Each data request's timeout under its URL without the query.
std::map<std::string, std::vector<double>> requestTimeouts(
    const std::vector<testing::ScriptedCall>& calls) {
  std::map<std::string, std::vector<double>> timeouts;
  for (const auto& call : calls) {
    if (!call.download)
      timeouts[call.url.substr(0, call.url.find('?'))].push_back(call.timeoutInterval);
  }
  return timeouts;
}

class WaitRecorder {
 public:
  void add(WaitKind kind, double seconds) {
    std::lock_guard lock(mutex_);
    waits_[kind].push_back(seconds);
  }
  std::map<WaitKind, std::vector<double>> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<WaitKind, std::vector<double>> waits_;
};

struct Observed {
  std::map<WaitKind, std::vector<double>> waits;
  std::map<std::string, std::vector<double>> requestTimeouts;
};

// The lengths every step used, for one push that reaches every step with a bounded wait (a
// repeat check, a replacement for another account, a custom sound, the show event), the host's
// budget, and one avatar load.
Observed observeTimeouts(const std::string& home, const Timeouts& timeouts) {
  auto transfer = answeringTransfer();
  auto recorder = std::make_shared<WaitRecorder>();
  Platform platform =
      makeLinuxPlatform(LinuxPlatformOptions{home, DeviceFacts{}, timeouts, Limits{}});
  platform.transfer = transfer;
  platform.waitObserver = [recorder](WaitKind kind, double seconds) {
    recorder->add(kind, seconds);
  };
  auto defaults = platform.device->suiteDefaults(kZELKStoreAppGroup);
  EXPECT_TRUE(defaults->setObject(Value("http://push.test"), kZELKPushHostKey));
  EXPECT_TRUE(defaults->setObject(Value("me"), ZELKPushExtensionEncryptedUserIDKey));

  {
    testing::ExtensionGraph graph(platform);
    ServiceHost host(graph.platform, std::make_shared<NotificationService>(graph.extension));
    const Value payload = {{"aps", {{"alert", "hello"}, {"mutable-content", 1}}},
                           {"rid64", "1"},
                           {"vopush_sec_target_uid", "someone-else"},
                           {"sound_url", "http://media.test/ring.caf"}};
    const ServiceHostResult result = host.receive(payload, "request-1");
    EXPECT_TRUE(result.delivered);
    EXPECT_FALSE(result.expired);
    EXPECT_TRUE(host.waitForWorker(timeouts.serviceTimeBudget));

    auto monitor = std::make_shared<ZELKExtensionCacheMonitor>();
    auto cache = std::make_shared<ZELKExtensionCache>(platform, monitor);
    ZELKExtensionCacheManager loader(platform, cache, monitor);
    loader.loadCacheObjectWithURLString(kAvatarURL);
  }
  return Observed{recorder->waits(), requestTimeouts(transfer->calls())};
}

// Each wait and request timeout at the value given, and in the step it belongs to.
void expectUsedWhereTheyBelong(const Observed& observed, double deduplication,
                               double oldReplacedRemoval, double replacementAnswer,
                               double replacementRequest, double sound, double showEvent,
                               double showEventRequest, double avatarWait, double avatarRequest,
                               double serviceBudget) {
  using Lengths = std::vector<double>;
  auto waitsOf = [&](WaitKind kind) {
    const auto it = observed.waits.find(kind);
    return it == observed.waits.end() ? Lengths{} : it->second;
  };
  auto timeoutsOf = [&](const std::string& url) {
    const auto it = observed.requestTimeouts.find(url);
    return it == observed.requestTimeouts.end() ? Lengths{} : it->second;
  };
  EXPECT_EQ(waitsOf(WaitKind::kDeduplication), Lengths{deduplication});
  EXPECT_EQ(waitsOf(WaitKind::kOldReplacedRemoval), Lengths{oldReplacedRemoval});
  EXPECT_EQ(waitsOf(WaitKind::kReplacementAnswer), Lengths{replacementAnswer});
  EXPECT_EQ(waitsOf(WaitKind::kSoundDownload), Lengths{sound});
  EXPECT_EQ(waitsOf(WaitKind::kShowEvent), Lengths{showEvent});
  EXPECT_EQ(waitsOf(WaitKind::kAvatarDownload), Lengths{avatarWait});
  EXPECT_EQ(waitsOf(WaitKind::kServiceBudget), Lengths{serviceBudget});
  const std::string host = "http://push.test";
  EXPECT_EQ(timeoutsOf(host + kReplacePath), Lengths{replacementRequest});
  EXPECT_EQ(timeoutsOf(host + kShowEventPath), Lengths{showEventRequest});
  EXPECT_EQ(timeoutsOf(kAvatarURL), Lengths{avatarRequest});
}

class TimeoutsTest : public testing::TempHomeTest {};

TEST_F(TimeoutsTest, TheDefaultsAreWhatEveryStepUses) {
  const Observed observed = observeTimeouts(home(), Timeouts{});
  expectUsedWhereTheyBelong(observed, /*deduplication=*/2, /*oldReplacedRemoval=*/2,
                            /*replacementAnswer=*/10, /*replacementRequest=*/9, /*sound=*/6,
                            /*showEvent=*/6, /*showEventRequest=*/5, /*avatarWait=*/10,
                            /*avatarRequest=*/9, /*serviceBudget=*/30);
}

// With every field distinct, a step that used another step's field would show it.
TEST_F(TimeoutsTest, EachStepUsesItsOwnField) {
  Timeouts timeouts;
  timeouts.deduplicationWait = 2.1;
  timeouts.removeOldReplaceWait = 2.2;
  timeouts.replaceWait = 10.3;
  timeouts.replaceRequest = 9.4;
  timeouts.soundWait = 6.5;
  timeouts.showEventWait = 6.6;
  timeouts.showEventRequest = 5.7;
  timeouts.avatarRequest = 9.8;
  timeouts.avatarWaitMargin = 1.5;
  timeouts.serviceTimeBudget = 30.1;
  const Observed observed = observeTimeouts(home(), timeouts);
  expectUsedWhereTheyBelong(observed, 2.1, 2.2, 10.3, 9.4, 6.5, 6.6, 5.7, 9.8 + 1.5, 9.8, 30.1);
}

}  // namespace
}  // namespace zelk
