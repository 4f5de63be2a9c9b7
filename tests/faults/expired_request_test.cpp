// A request whose time ran out has ended for the platform: it showed the best content so far and
// stops the extension. Whatever step the request was in, its late pipeline must then change
// nothing: no de-duplication (which would remove the very notification just shown), no revoke
// entry consumed, no sound or avatar stored, no donation, no log entry and no show event. Each
// case holds one server request of the real extension until the budget has run out, then lets
// it go and waits for the worker to finish.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/whole_extension.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {
namespace {

using test::Answer;
using test::HttpTestServer;
using test::RecordedRequest;

// Holds every request of a route until released; released for good when the test ends.
class Latch {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    open_.wait(lock, [this] { return released_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    open_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  bool released_ = false;
};

const char* const kGroup = kZELKStoreAppGroup;

class ExpiredRequestTest : public ::testing::Test {
 protected:
  ExpiredRequestTest() {
    server.route("POST", wire::kReplacePath,
                 Answer{.body = R"({"message":"success","replace":true,"replace_title":"Late"})",
                        .contentType = "application/json"});
    server.route("POST", wire::kShowEventPath, Answer{.body = "{}"});
    server.route("GET", "/media/sound.caf", Answer{.body = "sound", .contentType = "audio/x-caf"});
    server.route("GET", "/media/avatar.png", Answer{.body = "png", .contentType = "image/png"});
    server.route("GET", "/media/picture.png", Answer{.body = "png", .contentType = "image/png"});

    // The budget only has to outlast the steps before the held one, which answer at once.
    Timeouts timeouts;
    timeouts.serviceTimeBudget = 3;
    platform = makeLinuxPlatform(LinuxPlatformOptions{home.path(), {}, timeouts, {}});
    const auto defaults = platform.device->suiteDefaults(kGroup);
    EXPECT_TRUE(defaults->setObject(Value(server.url("")), kZELKPushHostKey));
    EXPECT_TRUE(defaults->setObject(Value("enable"), ZELKPushEnableNSELogKey));
    EXPECT_TRUE(defaults->setObject(Value("me"), ZELKPushExtensionEncryptedUserIDKey));
    service = std::make_shared<NotificationService>(faults::makeWholeExtension(platform));
  }

  ~ExpiredRequestTest() override {
    latch.release();
    server.stop();
  }

  // Every request of the route waits at the latch before it is answered.
  void hold(const std::string& method, const std::string& path, Answer answer) {
    server.route(method, path, [this, answer](const RecordedRequest&) {
      latch.wait();
      return answer;
    });
  }

  std::string container() const { return *platform.device->containerPathForGroup(kGroup); }
  std::size_t logEntries() const {
    const auto log = readPropertyListDictionary(
        *platform.files, appendPathComponent(container(), kZELKNSELogFileName));
    return log ? log->size() : 0;
  }
  std::vector<std::string> deliveredIdentifiers() const {
    std::vector<std::string> identifiers;
    for (const auto& notification : platform.notificationCenter->deliveredNotifications()) {
      identifiers.push_back(notification.request.identifier);
    }
    return identifiers;
  }
  bool exists(const std::string& relative) const {
    return platform.files->fileExists(home / relative);
  }

  testing::TempHome home;
  HttpTestServer server;
  Latch latch;
  Platform platform;
  std::shared_ptr<NotificationService> service;
};

Value pushWith(Value fields) {
  Value payload = {{"aps", {{"alert", {{"title", "As sent"}}}, {"mutable-content", 1}}},
                   {"rid64", "111"},
                   {"rid", "9"}};
  for (const auto& [key, value] : fields.items()) payload[key] = value;
  return payload;
}

// One case: the route held, and what the push carries to meet it.
struct HeldStep {
  const char* name;
  const char* method;
  const char* path;
  const char* field;  // the payload field naming the held URL ("" for the push server's routes)
};

class HeldStepTest : public ExpiredRequestTest, public ::testing::WithParamInterface<HeldStep> {};

Value fieldsFor(const HeldStep& step, const std::string& url) {
  const std::string field = step.field;
  if (field.empty()) {
    return {{"vopush_sec_target_uid", "someone-else"}, {"vopush_need_filter_uid", "1"}};
  }
  if (field == "apns_avatar_arg") {
    return {{field,
             {{"is_communication", true},
              {"display_name", "Ann"},
              {"email", "ann@example.com"},
              {"direction", "incoming"},
              {"avatar_url", url}}}};
  }
  return {{field, url}};
}

TEST_P(HeldStepTest, TheLatePipelineChangesNothingOnceTheTimeRanOut) {
  const HeldStep& step = GetParam();
  hold(step.method, step.path, Answer{.body = "{}", .contentType = "application/json"});
  ServiceHost host(platform, service);
  const ServiceHostResult shown =
      host.receive(pushWith(fieldsFor(step, server.url(step.path))), "shown");
  ASSERT_TRUE(shown.expired);
  ASSERT_TRUE(server.waitForRequests(1)) << "the held step was never reached";
  latch.release();
  ASSERT_TRUE(host.waitForWorker(60));

  // The notification the platform showed stays, as it was shown.
  EXPECT_EQ(deliveredIdentifiers(), std::vector<std::string>{"shown"});
  EXPECT_EQ(shown.content->title, "As sent");
  // Nothing was sent, stored or logged after the end.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(logEntries(), 0u);
  EXPECT_FALSE(exists("AppGroups/" + std::string(kGroup) + "/Library/Sounds/sound.caf"));
  EXPECT_FALSE(exists("Library/Intents/donations.jsonl"));
  for (const char* folder : {"Library/Caches/CommunicationAvatars", "Library/Caches/attachments"}) {
    EXPECT_TRUE(platform.files->contentsOfDirectory(home / folder)
                    .value_or(std::vector<std::string>{})
                    .empty())
        << folder;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, HeldStepTest,
    ::testing::Values(HeldStep{"replacement", "POST", wire::kReplacePath, ""},
                      HeldStep{"sound", "GET", "/media/sound.caf", "sound_url"},
                      HeldStep{"avatar", "GET", "/media/avatar.png", "apns_avatar_arg"},
                      HeldStep{"attachment", "GET", "/media/picture.png", "attachment"}),
    [](const auto& param) { return std::string(param.param.name); });

// The show event is the last step: it went out (and its log entry was written) before the end;
// the end cancels it, and that failure is not logged as a second entry.
TEST_F(ExpiredRequestTest, AShowEventUnderWayIsNotLoggedAgainAfterTheEnd) {
  hold("POST", wire::kShowEventPath, Answer{.body = "{}"});
  ServiceHost host(platform, service);
  ASSERT_TRUE(host.receive(pushWith(Value::object()), "shown").expired);
  ASSERT_TRUE(server.waitForRequests(1));
  latch.release();
  ASSERT_TRUE(host.waitForWorker(60));
  EXPECT_EQ(deliveredIdentifiers(), std::vector<std::string>{"shown"});
  EXPECT_EQ(logEntries(), 1u);
}

// A second push that waits at the request gate while the first sits in a slow step can run out
// of time before it gets its turn. When the turn comes it must not run at all: its de-duplication
// would remove the notification just shown for it (same rid64), and its revoke step would consume
// the entry that waits for it.
TEST_F(ExpiredRequestTest, APushWhoseTimeRanOutAtTheGateDoesNotRunWhenItsTurnComes) {
  ASSERT_TRUE(platform.device->standardDefaults()->setObject(
      Value::array({Value{{"revoke_id", "222"}, {"ts", 0}, {"aps", {{"alert", "revoked"}}}}}),
      wire::kRevokeListKey));
  hold("POST", wire::kReplacePath, Answer{.body = "{}", .contentType = "application/json"});

  // The first push has time enough; it sits in its replacement exchange (a 10 s wait) while the
  // second, with 3 s, runs out of time at the gate.
  Platform patient = platform;
  patient.timeouts.serviceTimeBudget = 60;
  ServiceHost first(patient, service);
  ServiceHostResult firstShown;
  std::thread firstPush([&] {
    firstShown = first.receive(
        pushWith({{"vopush_sec_target_uid", "someone-else"}, {"vopush_need_filter_uid", "1"}}),
        "first");
  });
  ASSERT_TRUE(server.waitForRequests(1));
  ServiceHost second(platform, service);
  const ServiceHostResult secondShown = second.receive(pushWith({{"rid64", "222"}}), "second");
  latch.release();
  firstPush.join();
  ASSERT_TRUE(first.waitForWorker(60));
  ASSERT_TRUE(second.waitForWorker(60));

  EXPECT_FALSE(firstShown.expired);
  EXPECT_TRUE(secondShown.expired);
  // The second was shown when its time ran out, the first when it finished.
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"second", "first"}));
  const auto revokes = platform.device->standardDefaults()->objectForKey(wire::kRevokeListKey);
  ASSERT_TRUE(revokes);
  EXPECT_EQ(revokes->size(), 1u);
  // Only the first push, which finished in time, was reported and logged.
  EXPECT_EQ(server.requests(wire::kShowEventPath).size(), 1u);
  EXPECT_EQ(logEntries(), 1u);
}

}  // namespace
}  // namespace zelk
