// ServiceHost: building a request from an APNs payload, delivering without the extension, through
// the extension, and through time expiry when an attachment server never answers.
#include <gtest/gtest.h>

#include "tests/support/call_recorder.h"
#include "tests/support/extension_graph.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {
namespace {

using test::Fault;
using test::HttpTestServer;

using wire::kShowEventPath;

TEST(ServiceHostRequest, ContentComesFromAps) {
  struct Case {
    Value aps;
    std::string title, subtitle, body;
    std::optional<UNNotificationSound> sound;
    std::optional<std::int64_t> badge;
  };
  const Case cases[] = {
      {{{"alert", {{"title", "T"}, {"subtitle", "S"}, {"body", "B"}}},
        {"sound", "default"},
        {"badge", 3}},
       "T",
       "S",
       "B",
       UNNotificationSound::defaultSound(),
       3},
      {{{"alert", "just a body"}, {"sound", "bell.caf"}},
       "",
       "",
       "just a body",
       UNNotificationSound::soundNamed("bell.caf"),
       std::nullopt},
      {{{"sound", {{"critical", 1}, {"name", "alarm.caf"}, {"volume", 1.0}}}},
       "",
       "",
       "",
       UNNotificationSound::criticalSoundNamed("alarm.caf", 1.0),
       std::nullopt},
      {{{"sound", {{"critical", 1}, {"name", "default"}, {"volume", 7}}}},
       "",
       "",
       "",
       UNNotificationSound::defaultCriticalSound(1.0),
       std::nullopt},
      {{{"sound", {{"critical", 0}, {"name", "soft.caf"}, {"volume", 0.2}}}},
       "",
       "",
       "",
       UNNotificationSound::soundNamed("soft.caf"),
       std::nullopt},
      {{{"alert", 5}, {"sound", ""}, {"badge", "2"}}, "", "", "", std::nullopt, std::nullopt},
      {Value::object(), "", "", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aps.dump());
    const Value payload = {{"aps", c.aps}, {"rid64", "1"}};
    const UNNotificationRequest request = ServiceHost::requestFromPayload(payload, "id-1");
    EXPECT_EQ(request.identifier, "id-1");
    EXPECT_EQ(request.content.title, c.title);
    EXPECT_EQ(request.content.subtitle, c.subtitle);
    EXPECT_EQ(request.content.body, c.body);
    EXPECT_EQ(request.content.sound, c.sound);
    EXPECT_EQ(request.content.badge, c.badge);
    EXPECT_EQ(request.content.userInfo, payload);
  }
}

TEST(ServiceHostRequest, LocalisationKeysAreLookedUpAndFilled) {
  const StringsTable strings(
      std::map<std::string, std::string>{{"NEW_PHOTO_TITLE", "%@ shared a photo"},
                                         {"NEW_PHOTO_BODY", "%2$@ in %1$@"},
                                         {"SUB", "Album"}});
  struct Case {
    Value alert;
    std::string title, subtitle, body;
  };
  const Case cases[] = {
      {{{"title-loc-key", "NEW_PHOTO_TITLE"},
        {"title-loc-args", {"Ann"}},
        {"subtitle-loc-key", "SUB"},
        {"loc-key", "NEW_PHOTO_BODY"},
        {"loc-args", {"Hiking", "Summit.jpg"}}},
       "Ann shared a photo",
       "Album",
       "Summit.jpg in Hiking"},
      // A key the table lacks is its own format; numbers are arguments as their decimal text.
      {{{"loc-key", "%@ new messages"}, {"loc-args", {12}}}, "", "", "12 new messages"},
      // The key wins over the plain text; arguments of the wrong kind fill nothing.
      {{{"title", "plain"}, {"title-loc-key", "%@|%@"}, {"title-loc-args", {Value::object(), "b"}}},
       "|b",
       "",
       ""},
      // A key that is not text is ignored, and so are arguments that are not a list.
      {{{"body", "plain body"}, {"loc-key", 5}, {"title-loc-key", "T %@"}, {"title-loc-args", "x"}},
       "T ",
       "",
       "plain body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alert.dump());
    const Value payload = {{"aps", {{"alert", c.alert}}}};
    const UNNotificationContent content =
        ServiceHost::requestFromPayload(payload, "id", strings).content;
    EXPECT_EQ(content.title, c.title);
    EXPECT_EQ(content.subtitle, c.subtitle);
    EXPECT_EQ(content.body, c.body);
  }
}

TEST(ServiceHostRequest, ThreadCategoryLevelScoreAndTargetReachTheContent) {
  const Value aps = {{"alert", "x"},           {"thread-id", "chat-7"},
                     {"category", "MESSAGE"},  {"interruption-level", "time-sensitive"},
                     {"relevance-score", 0.4}, {"target-content-id", "window-2"}};
  const UNNotificationContent content =
      ServiceHost::requestFromPayload({{"aps", aps}}, "id").content;
  EXPECT_EQ(content.threadIdentifier, "chat-7");
  EXPECT_EQ(content.categoryIdentifier, "MESSAGE");
  EXPECT_EQ(content.interruptionLevel, UNNotificationInterruptionLevel::TimeSensitive);
  EXPECT_DOUBLE_EQ(content.relevanceScore, 0.4);
  EXPECT_EQ(content.targetContentIdentifier, "window-2");

  // What a device ignores leaves the defaults; a score outside 0 to 1 is clamped.
  const Value odd = {{"thread-id", 3},
                     {"category", Value::array()},
                     {"interruption-level", "Critical"},
                     {"relevance-score", 9},
                     {"target-content-id", nullptr}};
  const UNNotificationContent plain = ServiceHost::requestFromPayload({{"aps", odd}}, "id").content;
  EXPECT_EQ(plain.threadIdentifier, "");
  EXPECT_EQ(plain.categoryIdentifier, "");
  EXPECT_EQ(plain.interruptionLevel, UNNotificationInterruptionLevel::Active);
  EXPECT_DOUBLE_EQ(plain.relevanceScore, 1.0);
  EXPECT_FALSE(plain.targetContentIdentifier);
  for (const char* level : {"passive", "active", "critical"}) {
    const auto leveled =
        ServiceHost::requestFromPayload({{"aps", {{"interruption-level", level}}}}, "id").content;
    EXPECT_STREQ(interruptionLevelName(leveled.interruptionLevel), level);
  }
}

class ServiceHostTest : public testing::TempHomeTest {
 protected:
  ServiceHostTest() {
    EXPECT_TRUE(graph.platform.device->suiteDefaults(kZELKStoreAppGroup)
                    ->setObject(Value(server.url("")), kZELKPushHostKey));
    server.fault("GET", "/media/hang.png", Fault::kNeverAnswer);
  }

  // A budget no healthy push can miss, even on a busy machine; tests of the expiry shorten it.
  static Timeouts timeouts() {
    Timeouts timeouts = testing::shortTimeouts();
    timeouts.serviceTimeBudget = 30;
    return timeouts;
  }

  std::vector<UNNotification> delivered() {
    return graph.platform.notificationCenter->deliveredNotifications();
  }

  // The fixture's platform with another time budget.
  Platform withBudget(double seconds) const {
    Platform platform = graph.platform;
    platform.timeouts.serviceTimeBudget = seconds;
    return platform;
  }

  HttpTestServer server;
  testing::ExtensionGraph graph{home(), DeviceFacts{}, timeouts()};
  std::shared_ptr<NotificationService> service =
      std::make_shared<NotificationService>(graph.extension);
  ServiceHost host{graph.platform, service};
};

// An extension that takes each request and never delivers anything, not even on expiry.
class SilentEntry : public NotificationService {
 public:
  using NotificationService::NotificationService;
  void didReceiveNotificationRequest(const UNNotificationRequest&,
                                     ContentHandler handler) override {
    handlers.record(std::move(handler));
  }
  void serviceExtensionTimeWillExpire() override { expiryCalls.record(true); }

  testing::CallRecorder<ContentHandler> handlers;
  testing::CallRecorder<bool> expiryCalls;
};

TEST_F(ServiceHostTest, APushWithoutMutableContentIsShownAsItCame) {
  const Value payload = {{"aps", {{"alert", {{"title", "T"}, {"body", "B"}}}}},
                         {"new_alert", {{"title", "never applied"}}},
                         {"attachment", server.url("/media/photo.png")}};
  const ServiceHostResult result = host.receive(payload, "plain-1");

  EXPECT_TRUE(result.delivered);
  EXPECT_FALSE(result.expired);
  EXPECT_FALSE(result.error);
  ASSERT_TRUE(result.content);
  EXPECT_EQ(*result.content, ServiceHost::requestFromPayload(payload, "plain-1").content);
  EXPECT_TRUE(server.requests().empty());  // the extension never ran
  const auto list = delivered();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].request.identifier, "plain-1");
  EXPECT_EQ(list[0].request.content, *result.content);
}

TEST_F(ServiceHostTest, AMutablePushRunsThroughTheExtension) {
  const Value payload = {
      {"aps", {{"alert", {{"title", "T"}, {"body", "B"}}}, {"mutable-content", 1}}},
      {"rid64", "42"},
      {"new_alert", {{"content", "Replaced body"}}}};
  const ServiceHostResult result = host.receive(payload, "mutable-1");

  EXPECT_EQ(result.requestIdentifier, "mutable-1");
  EXPECT_TRUE(result.delivered);
  EXPECT_FALSE(result.expired);
  ASSERT_TRUE(result.content);
  EXPECT_EQ(result.content->title, "T");
  EXPECT_EQ(result.content->body, "Replaced body");
  EXPECT_EQ(result.error, (NSError{NSURLErrorDomain, 0, "attachmentURL is nil"}));
  EXPECT_EQ(server.requests(kShowEventPath).size(), 1u);
  EXPECT_TRUE(host.waitForWorker(10));
  const auto list = delivered();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].request.identifier, "mutable-1");
  EXPECT_EQ(list[0].request.content, *result.content);
}

// The attachment server never answers: the budget runs out and the content as pushed is shown,
// once, even after the download is cancelled and the pipeline completes late.
TEST_F(ServiceHostTest, AnAttachmentServerThatNeverAnswersEndsThroughExpiry) {
  const Value payload = {
      {"aps", {{"alert", {{"title", "T"}, {"body", "B"}}}, {"mutable-content", 1}}},
      {"rid64", "43"},
      {"new_alert", {{"title", "Late title"}}},
      {"attachment", server.url("/media/hang.png")}};
  ServiceHost hurriedHost{withBudget(1), service};
  const ServiceHostResult result = hurriedHost.receive(payload, "expiring-1");

  EXPECT_TRUE(result.delivered);
  EXPECT_TRUE(result.expired);
  EXPECT_FALSE(result.error);
  ASSERT_TRUE(result.content);
  EXPECT_EQ(*result.content, ServiceHost::requestFromPayload(payload, "expiring-1").content);
  ASSERT_EQ(delivered().size(), 1u);

  // The host cancelled the download when the time ran out; the request is over, so its pipeline
  // leaves without a report or a completion. The next push gets its turn once it has left.
  EXPECT_TRUE(hurriedHost.waitForWorker(10));
  ServiceHost nextHost{withBudget(30), service};
  const Value next = {{"aps", {{"alert", "next"}, {"mutable-content", 1}}}, {"rid64", "44"}};
  EXPECT_FALSE(nextHost.receive(next, "next-1").expired);
  EXPECT_EQ(server.requests(kShowEventPath).size(), 1u);  // the next push's only
  const auto list = delivered();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].request.content.title, "T");
}

// Whatever the budget, an extension that delivers nothing leaves the push shown as it came,
// reported as expired; a handler called after that changes nothing.
TEST_F(ServiceHostTest, AnExtensionThatNeverDeliversHasThePushShownAsItCame) {
  for (const double budget : {0.0, 0.05}) {
    SCOPED_TRACE(budget);
    auto entry = std::make_shared<SilentEntry>(graph.extension);
    ServiceHost silentHost{withBudget(budget), entry};
    const std::string identifier = "silent-" + std::to_string(budget);
    const Value payload = {
        {"aps", {{"alert", {{"title", "T"}, {"body", "B"}}}, {"mutable-content", 1}}},
        {"rid64", "44"}};
    const std::size_t shownBefore = delivered().size();

    const ServiceHostResult result = silentHost.receive(payload, identifier);

    EXPECT_TRUE(result.delivered);
    EXPECT_TRUE(result.expired);
    EXPECT_FALSE(result.error);
    const UNNotificationContent asPushed =
        ServiceHost::requestFromPayload(payload, identifier).content;
    ASSERT_TRUE(result.content);
    EXPECT_EQ(*result.content, asPushed);
    EXPECT_EQ(entry->expiryCalls.count(), 1u);
    auto list = delivered();
    ASSERT_EQ(list.size(), shownBefore + 1);
    EXPECT_EQ(list.back().request.identifier, identifier);
    EXPECT_EQ(list.back().request.content, asPushed);

    // The extension delivers after all, too late: nothing more is shown.
    const std::optional<NotificationService::ContentHandler> handler = entry->handlers.first();
    ASSERT_TRUE(handler);
    UNNotificationContent late = asPushed;
    late.title = "Too late";
    (*handler)(late);
    EXPECT_TRUE(silentHost.waitForWorker(10));
    list = delivered();
    ASSERT_EQ(list.size(), shownBefore + 1);
    EXPECT_EQ(list.back().request.content, asPushed);
  }
}

// A budget of zero ends before the real extension can deliver (its report never gets an
// answer and waits a minute for one): every push is still shown as it came and reported as
// expired, whether the expiry call found the request already taken or not.
TEST_F(ServiceHostTest, AZeroBudgetShowsEveryPushAsItCame) {
  server.fault("POST", kShowEventPath, Fault::kNeverAnswer);
  Timeouts patient = testing::shortTimeouts();
  patient.showEventRequest = 60;
  patient.showEventWait = 60;
  patient.serviceTimeBudget = 0;
  testing::ExtensionGraph patientGraph{homePath("patient"), DeviceFacts{}, patient};
  EXPECT_TRUE(patientGraph.platform.device->suiteDefaults(kZELKStoreAppGroup)
                  ->setObject(Value(server.url("")), kZELKPushHostKey));
  ServiceHost hurriedHost{patientGraph.platform,
                          std::make_shared<NotificationService>(patientGraph.extension)};
  constexpr int kPushes = 10;
  for (int i = 0; i < kPushes; ++i) {
    const std::string identifier = "zero-" + std::to_string(i);
    const Value payload = {
        {"aps", {{"alert", {{"title", "T"}, {"body", identifier}}}, {"mutable-content", 1}}},
        {"rid64", std::to_string(100 + i)},
        {"new_alert", {{"title", "Never in time"}}}};
    const ServiceHostResult result = hurriedHost.receive(payload, identifier);
    SCOPED_TRACE(identifier);
    EXPECT_TRUE(result.delivered);
    EXPECT_TRUE(result.expired);
    ASSERT_TRUE(result.content);
    EXPECT_EQ(*result.content, ServiceHost::requestFromPayload(payload, identifier).content);
  }
  // The unanswered reports end with the server; the pipelines then finish late, and what they
  // made is never shown.
  server.stop();
  EXPECT_TRUE(hurriedHost.waitForWorker(30));
  for (const UNNotification& shown :
       patientGraph.platform.notificationCenter->deliveredNotifications()) {
    EXPECT_EQ(shown.request.content.title, "T");
  }
}

TEST_F(ServiceHostTest, SuccessiveRequestsAreDeliveredInOrder) {
  for (const char* id : {"a", "b", "c"}) {
    host.receive({{"aps", {{"alert", id}, {"mutable-content", 1}}}, {"rid64", id}}, id);
  }
  const auto list = delivered();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].request.identifier, "a");
  EXPECT_EQ(list[1].request.identifier, "b");
  EXPECT_EQ(list[2].request.identifier, "c");
  EXPECT_EQ(list[2].request.content.body, "c");
}

}  // namespace
}  // namespace zelk
