// A push whose attachment server never answers ends through the time-expiry call. The next push
// must still get the whole pipeline within its own budget: one silent media server must not cost
// later pushes their replacement, de-duplication or sound.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/faults/whole_extension.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/linux/service_host.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

using test::Answer;
using test::Fault;
using test::HttpTestServer;

TEST(PushAfterExpiry, TheNextPushIsProcessedWithinItsOwnBudget) {
  testing::TempHome home;
  HttpTestServer server;
  server.fault("GET", "/media/silent.png", Fault::kNeverAnswer);
  server.route("POST", "/cloudpush/user_push_replace/",
               Answer{.body = R"({"message":"success","replace":true,"replace_title":"Disguised"})",
                      .contentType = "application/json"});
  server.route("POST", "/cloudpush/callback/ios/", Answer{.body = "{}"});

  Timeouts timeouts = testing::shortTimeouts();
  timeouts.serviceTimeBudget = 3;
  Platform platform = makeLinuxPlatform(LinuxPlatformOptions{home.path(), {}, timeouts, Limits{}});
  platform.device->suiteDefaults(kZELKStoreAppGroup)
      ->setObject(Value(server.url("")), kZELKPushHostKey);
  ServiceHost host(platform,
                   std::make_shared<NotificationService>(faults::makeWholeExtension(platform)));

  const ServiceHostResult first =
      host.receive({{"aps", {{"alert", "first"}, {"mutable-content", 1}}},
                    {"rid64", "1"},
                    {"attachment", server.url("/media/silent.png")}},
                   "first");
  EXPECT_TRUE(first.expired);

  // A push for another account: shown only in its disguised form.
  const ServiceHostResult second =
      host.receive({{"aps", {{"alert", "meant for someone else"}, {"mutable-content", 1}}},
                    {"rid64", "2"},
                    {"vopush_sec_target_uid", "someone-else"},
                    {"vopush_need_filter_uid", "1"}},
                   "second");
  EXPECT_FALSE(second.expired);
  ASSERT_TRUE(second.content);
  EXPECT_EQ(second.content->title, "Disguised");

  platform.transfer->cancelAll();
  EXPECT_TRUE(host.waitForWorker(30));
}

}  // namespace
}  // namespace zelk
