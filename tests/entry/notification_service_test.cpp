// NotificationService: the app-group and push-host choice, delivery through the content handler,
// time expiry, and a completion that outlives the service.
#include <gtest/gtest.h>

#include "tests/support/call_recorder.h"
#include "tests/support/extension_graph.h"
#include "tests/support/http_test_server.h"
#include "tests/support/scripted_transfer.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {
namespace {

using test::Answer;
using test::Fault;
using test::HttpTestServer;

using wire::kShowEventPath;

// Fails every task at once, so a test that must keep the default (unreachable) push host never
// reaches the outside network; the fake records the URLs it was asked for.
std::shared_ptr<testing::ScriptedTransfer> refusingTransfer() {
  return std::make_shared<testing::ScriptedTransfer>([](const testing::ScriptedCall&) {
    return testing::ScriptedTransfer::failure(url_error::kCannotFindHost, "refused by the test");
  });
}

UNNotificationRequest requestWith(Value payload) {
  UNNotificationRequest request;
  request.identifier = "request-1";
  request.content.title = "Title";
  request.content.body = "Body";
  request.content.userInfo = std::move(payload);
  return request;
}

class NotificationServiceTest : public testing::TempHomeTest {
 protected:
  // A graph whose store group sends its requests to the loopback server.
  std::unique_ptr<testing::ExtensionGraph> graphWithServer(DeviceFacts facts = {}) {
    auto graph = std::make_unique<testing::ExtensionGraph>(home(), std::move(facts));
    for (const char* group : {kZELKStoreAppGroup, kZELKInHouseAppGroup}) {
      EXPECT_TRUE(graph->platform.device->suiteDefaults(group)->setObject(Value(server.url("")),
                                                                          kZELKPushHostKey));
    }
    return graph;
  }

  HttpTestServer server;
  testing::CallRecorder<UNNotificationContent> shown;
  NotificationService::ContentHandler handler = [this](const UNNotificationContent& content) {
    shown.record(content);
  };
};

TEST_F(NotificationServiceTest, TheBundleIdentifierChoosesTheAppGroup) {
  struct Case {
    std::optional<std::string> bundleIdentifier;
    std::string group;
  };
  const Case cases[] = {
      {"com.zelk.app.inhouse.notification-service", kZELKInHouseAppGroup},
      {"inhouse", kZELKInHouseAppGroup},
      {"com.zelk.app.notification-service", kZELKStoreAppGroup},
      {"com.zelk.app.INHOUSE", kZELKStoreAppGroup},
      {std::nullopt, kZELKStoreAppGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundleIdentifier.value_or("(none)"));
    DeviceFacts facts;
    facts.bundleIdentifier = c.bundleIdentifier;
    auto graph = graphWithServer(facts);
    auto service = std::make_shared<NotificationService>(graph->extension);
    service->didReceiveNotificationRequest(requestWith({{"rid64", "1"}}), handler);
    EXPECT_EQ(graph->extension->appGroupKey(), c.group);
    EXPECT_EQ(graph->retrieve->appGroupsIdentifier(), c.group);
  }
}

TEST_F(NotificationServiceTest, PushHostComesFromTheGroupsSharedDefaultsUnchecked) {
  for (const std::string& host : {std::string("http://127.0.0.1:9"), std::string("")}) {
    Platform platform = makeLinuxPlatform(
        LinuxPlatformOptions{home(), DeviceFacts{}, testing::shortTimeouts(), {}});
    EXPECT_TRUE(
        platform.device->suiteDefaults(kZELKStoreAppGroup)->setObject(Value(host), "PushHost"));
    // The in-house group's setting is not the one consulted for a store bundle.
    EXPECT_TRUE(platform.device->suiteDefaults(kZELKInHouseAppGroup)
                    ->setObject(Value("http://wrong.example"), "PushHost"));
    platform.transfer = refusingTransfer();
    testing::ExtensionGraph graph{platform};
    auto service = std::make_shared<NotificationService>(graph.extension);
    service->didReceiveNotificationRequest(requestWith({{"rid64", "2"}}), handler);
    EXPECT_EQ(graph.extension->hostURLString(), host);
  }
}

TEST_F(NotificationServiceTest, WithoutPushHostTheDefaultHostIsUsed) {
  Platform platform =
      makeLinuxPlatform(LinuxPlatformOptions{home(), DeviceFacts{}, testing::shortTimeouts(), {}});
  auto transfer = refusingTransfer();
  platform.transfer = transfer;
  testing::ExtensionGraph graph{platform};
  auto service = std::make_shared<NotificationService>(graph.extension);
  service->didReceiveNotificationRequest(requestWith({{"rid64", "3"}}), handler);

  EXPECT_EQ(graph.extension->hostURLString(), kZELKDefaultPushHost);
  ASSERT_TRUE(transfer->waitForCalls(1));
  EXPECT_EQ(transfer->calls()[0].url.rfind(std::string(kZELKDefaultPushHost) + kShowEventPath, 0),
            0u);
  EXPECT_EQ(graph.extension->options(),
            (Value{{UNNotificationAttachmentOptionsThumbnailHiddenKey, false}}));
}

TEST_F(NotificationServiceTest, AContentThatComesWithAnErrorIsDelivered) {
  auto graph = graphWithServer();
  auto service = std::make_shared<NotificationService>(graph->extension);
  service->didReceiveNotificationRequest(
      requestWith({{"rid64", "4"}, {"new_alert", {{"title", "New"}}}}), handler);

  std::optional<UNNotificationContent> content = shown.first();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->title, "New");
  EXPECT_EQ(service->pipelineError(), (NSError{NSURLErrorDomain, 0, "attachmentURL is nil"}));
  EXPECT_EQ(service->bestAttemptContent(), content);
  // A later expiry does not show the notification a second time.
  service->serviceExtensionTimeWillExpire();
  EXPECT_EQ(shown.count(), 1u);
}

TEST_F(NotificationServiceTest, ExpiryBeforeAnyRequestDeliversNothing) {
  auto graph = graphWithServer();
  auto service = std::make_shared<NotificationService>(graph->extension);
  service->serviceExtensionTimeWillExpire();
  EXPECT_EQ(shown.count(), 0u);
  EXPECT_FALSE(service->bestAttemptContent());
}

TEST_F(NotificationServiceTest, ExpiryDeliversTheUnchangedContentExactlyOnce) {
  server.fault("GET", "/media/hang.png", Fault::kNeverAnswer);
  auto graph = graphWithServer();
  auto service = std::make_shared<NotificationService>(graph->extension);
  const UNNotificationRequest request =
      requestWith({{"rid64", "5"},
                   {"new_alert", {{"title", "New"}}},
                   {"attachment", server.url("/media/hang.png")}});
  service->didReceiveNotificationRequest(request, handler);  // returns while the download hangs

  service->serviceExtensionTimeWillExpire();
  ASSERT_EQ(shown.count(), 1u);
  EXPECT_EQ(shown.calls()[0], request.content);

  // The request is over: its pipeline, freed by the cancelled download, leaves without reporting
  // or completing. The next request gets its turn only once the late one has left.
  graph->platform.transfer->cancelAll();
  const UNNotificationRequest next = requestWith({{"rid64", "6"}});
  service->didReceiveNotificationRequest(next, handler);
  ASSERT_EQ(shown.count(), 2u);
  EXPECT_EQ(shown.calls()[1].userInfo, next.content.userInfo);
  EXPECT_EQ(server.requests(kShowEventPath).size(), 1u);  // the next request's only
  service->serviceExtensionTimeWillExpire();
  EXPECT_EQ(shown.count(), 2u);
}

TEST_F(NotificationServiceTest, ACompletionAfterTheServiceIsGoneDeliversNothing) {
  server.fault("GET", "/media/hang.png", Fault::kNeverAnswer);
  auto graph = graphWithServer();
  auto service = std::make_shared<NotificationService>(graph->extension);
  // Every copy of the handler is gone once the service and the pipeline's completion are.
  auto handlerAlive = std::make_shared<bool>(true);
  const std::weak_ptr<bool> handlerWatch = handlerAlive;
  service->didReceiveNotificationRequest(
      requestWith({{"rid64", "6"}, {"attachment", server.url("/media/hang.png")}}),
      [this, handlerAlive](const UNNotificationContent& content) { shown.record(content); });
  handlerAlive.reset();
  service.reset();

  graph->platform.transfer->cancelAll();
  // The show event precedes the completion.
  ASSERT_TRUE(testing::eventually([&] { return !server.requests(kShowEventPath).empty(); }));
  ASSERT_TRUE(testing::eventually([&] { return handlerWatch.expired(); }));
  EXPECT_EQ(shown.count(), 0u);
}

}  // namespace
}  // namespace zelk
