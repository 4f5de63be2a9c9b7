// Repeated and revoked pushes through `zelkpush run` on one simulated device, with the push host
// pointed at the loopback mock push server through the app group's "PushHost" setting.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "mock_server/mock_push_server.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

// Calls the command line in process, several times per test, against one temporary home directory.
// SetUp stores the settings in that home, run() writes a payload file and executes the command,
// and the checks read the outcome back from the mock server, the delivered notifications and the
// log file. Each helper makes a fresh Platform, so whatever one run leaves for the next has to
// pass through the home directory rather than through memory. The order of run() calls within a
// test therefore matters: a later push is judged against the state that earlier ones stored.
class RunEndToEndTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    // The server has to be running before its base URL is stored below. A fatal failure in SetUp
    // makes GoogleTest skip the test body.
    ASSERT_TRUE(server_.start());
    Platform platform = makePlatform();
    auto defaults = platform.device->suiteDefaults(kZELKStoreAppGroup);
    ASSERT_TRUE(defaults->setObject(Value(server_.baseURL()), kZELKPushHostKey));
    // The pushes are addressed to the signed-in account, so no replacement is asked for.
    ASSERT_TRUE(defaults->setObject(Value("acct-A"), ZELKPushExtensionEncryptedUserIDKey));
    ASSERT_TRUE(defaults->setObject(Value("enable"), ZELKPushEnableNSELogKey));
  }

  // Runs one push; the run's JSON result.
  Value run(const Value& payload, const std::string& requestIdentifier) {
    // The request identifier doubles as the file name, so it must be valid in a path, and reusing
    // one within a test would overwrite the earlier payload.
    const std::string path = homePath(requestIdentifier + ".json");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the command opens it.
    std::ofstream(path) << payload.dump();
    std::istringstream in;
    std::ostringstream out, err;
    const int status =
        cli::runMain({"zelkpush", "run", "--home", home(), "--request-id", requestIdentifier, path},
                     in, out, err);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(status, cli::kExitDelivered) << err.str();
    return Value::parse(out.str(), nullptr, false);
  }

  std::vector<UNNotification> delivered() const {
    return makePlatform().notificationCenter->deliveredNotifications();
  }

  std::optional<Value> extensionLog() const {
    const Platform platform = makePlatform();
    const auto container = platform.device->containerPathForGroup(kZELKStoreAppGroup);
    return readPropertyListDictionary(*platform.files,
                                      appendPathComponent(*container, kZELKNSELogFileName));
  }

  // Both ids are given as text, while the show event reports them as numbers ("8801" arrives as
  // 8801). The target equals the account stored by SetUp, which is what makes is_self "1".
  static Value push(const std::string& rid64, const std::string& rid) {
    return Value{{"aps",
                  {{"alert", {{"title", "Hello"}, {"body", "Body"}}},
                   {"sound", "default"},
                   {"mutable-content", 1}}},
                 {"rid64", rid64},
                 {"rid", rid},
                 {"vopush_sec_target_uid", "acct-A"}};
  }

  mock::MockPushServer server_;
};

// Both pushes carry rid64 8801 and differ only in rid, 41 and 42. The shared rid64 makes the
// second a repeat, while the distinct rids keep their log entries apart.
TEST_F(RunEndToEndTest, RepeatedPushReplacesTheFirstSilentlyAndReportsIntercept) {
  run(push("8801", "41"), "first");
  ASSERT_EQ(delivered().size(), 1u);
  EXPECT_TRUE(delivered()[0].request.content.sound.has_value());

  run(push("8801", "42"), "second");
  const auto list = delivered();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].request.identifier, "second");
  EXPECT_FALSE(list[0].request.content.sound.has_value());

  const auto events = server_.showEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "real_show");
  EXPECT_EQ(events[1]["event"], "intercept");
  EXPECT_EQ(events[1]["rid64"], 8801);
  EXPECT_EQ(events[1]["is_self"], "1");

  const auto log = extensionLog();
  ASSERT_TRUE(log);
  EXPECT_EQ(log->at("41").at("event"), "real_show");
  EXPECT_EQ(log->at("42").at("event"), "intercept");
}

TEST_F(RunEndToEndTest, WithdrawnPushIsShownWithTheRevokePayload) {
  // The revoke push has its own id, 9001, and names 9002 as the push to withdraw. It arrives
  // first, so the second run must find the stored revocation when 9002 comes in.
  Value revoke = push("9001", "50");
  revoke["revoke_id"] = "9002";
  revoke["group_id"] = "6";
  revoke["new_alert"] = {{"title", "Withdrawn"}, {"content", "This message was withdrawn"}};
  run(revoke, "revoke");
  run(push("9002", "51"), "withdrawn");

  const auto events = server_.showEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["withdraw_type"], 2);
  EXPECT_EQ(events[0]["from_rule_id"], "9002");
  EXPECT_EQ(events[0]["from_group_id"], 6);
  EXPECT_FALSE(events[1].contains("withdraw_type"));
  EXPECT_EQ(events[1]["rid"], 50);  // the ids come from the revoke payload

  const auto list = delivered();
  // The revoke push stays in the list as a notification of its own, so the withdrawn one is at
  // index 1.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].request.identifier, "withdrawn");
  EXPECT_EQ(list[1].request.content.title, "Withdrawn");
  EXPECT_EQ(list[1].request.content.body, "This message was withdrawn");
}

// The replacement step and the show event judge "the signed-in account" alike: a stored id
// compares as its text, whether the host stored it as text or as a number.
TEST_F(RunEndToEndTest, ReplacementAndShowEventAgreeOnTheSignedInAccount) {
  struct Case {
    Value storedId;
    std::string target;
    bool self;
  };
  const std::vector<Case> cases = {{Value("42"), "42", true},
                                   {Value(42), "42", true},
                                   {Value(42), "43", false},
                                   {Value("acct-A"), "acct-B", false}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedId.dump() + " / " + c.target);
    // Overwrites the account stored by SetUp, and must precede run(), which reads the settings
    // anew.
    ASSERT_TRUE(makePlatform()
                    .device->suiteDefaults(kZELKStoreAppGroup)
                    ->setObject(c.storedId, ZELKPushExtensionEncryptedUserIDKey));
    // Each case gets its own rid64, 7700 to 7703, so that no push counts as a repeat of the one
    // before. The index advances only in the run() call below, after its value has been used here.
    Value payload = push(std::to_string(7700 + index), "60");
    payload["vopush_sec_target_uid"] = c.target;
    payload["vopush_need_filter_uid"] = "1";
    // Without this the requests of earlier cases would add up, and the second case would already
    // see two show events.
    server_.clearRequests();
    run(payload, "account-" + std::to_string(index++));

    std::size_t replacementRequests = 0;
    for (const Value& record : server_.requests()) {
      if (record.value("path", "") == wire::kReplacePath) ++replacementRequests;
    }
    const auto events = server_.showEvents();
    ASSERT_EQ(events.size(), 1u);
    // Both results must flip together: a stored 42 with target "42" gives no replacement request
    // and is_self "1", while target "43" gives one request and "0".
    EXPECT_EQ(replacementRequests, c.self ? 0u : 1u);
    EXPECT_EQ(events[0]["is_self"], c.self ? "1" : "0");
  }
}

}  // namespace
}  // namespace zelk
