// A push whose attachment server never answers ends through the time-expiry call. The next push
// must still get the whole pipeline within its own budget: one silent media server must not cost
// later pushes their replacement, de-duplication or sound.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/faults/whole_extension.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/host/service_host.h"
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
  server.route("POST", wire::kReplacePath,
               Answer{.body = R"({"message":"success","replace":true,"replace_title":"Disguised"})",
                      .contentType = "application/json"});
  server.route("POST", wire::kShowEventPath, Answer{.body = "{}"});

  // The server answers at once: waits as long as a device's, so a busy machine cannot miss them.
  Timeouts timeouts;
  timeouts.serviceTimeBudget = 3;
  Platform platform = makeLinuxPlatform(LinuxPlatformOptions{home.path(), {}, timeouts, {}});
  EXPECT_TRUE(platform.device->suiteDefaults(kZELKStoreAppGroup)
                  ->setObject(Value(server.url("")), kZELKPushHostKey));
  auto service = std::make_shared<NotificationService>(faults::makeWholeExtension(platform));
  ServiceHost host(platform, service);
  // The second push gets a budget it can only run out of if the first still held it up.
  Platform patient = platform;
  patient.timeouts.serviceTimeBudget = 30;
  ServiceHost patientHost(patient, service);

  const ServiceHostResult first =
      host.receive({{"aps", {{"alert", "first"}, {"mutable-content", 1}}},
                    {"rid64", "1"},
                    {"attachment", server.url("/media/silent.png")}},
                   "first");
  EXPECT_TRUE(first.expired);

  // A push for another account: shown only in its disguised form.
  const ServiceHostResult second =
      patientHost.receive({{"aps", {{"alert", "meant for someone else"}, {"mutable-content", 1}}},
                           {"rid64", "2"},
                           {"vopush_sec_target_uid", "someone-else"},
                           {"vopush_need_filter_uid", "1"}},
                          "second");
  EXPECT_FALSE(second.expired);
  ASSERT_TRUE(second.content);
  EXPECT_EQ(second.content->title, "Disguised");

  EXPECT_TRUE(patientHost.waitForWorker(30));
}

}  // namespace
}  // namespace zelk
