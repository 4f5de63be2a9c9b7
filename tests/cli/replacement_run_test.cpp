// `zelkpush run` with pushes meant for another account, against the mock push server: the push
// server's replacement reaches what the user sees, and the next replaced push takes the place of
// the first and arrives silently.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mock_server/mock_push_server.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

// Key in the delivered content's `user_info` that marks a replaced push; the test expects the
// value "replaced" under it.
constexpr const char* kMarker = "zelk_push_replaced_key";

// Sets up a device signed in as acct-A and a server that replaces pushes for acct-B. Every tool
// call is its own run, so what the second push knows of the first comes from the shared home
// folder, not from memory in this fixture.
class ReplacementRunTest : public testing::TempHomeTest {
 protected:
  // The order matters: the rules must be in the options before the server is built, and the server
  // must be started before its base URL is written into the device's settings.
  void SetUp() override {
    std::string error;
    auto answers =
        mock::MockAnswers::fromValue(Value{{"targets",
                                            {{"acct-B",
                                              {{"message", "success"},
                                               {"replace", true},
                                               {"replace_title", "A new message"},
                                               {"replace_content", "Open the app to read it"}}}}}},
                                     &error);
    ASSERT_TRUE(answers) << error;
    mock::MockPushServerOptions options;
    options.answers = *answers;
    server = std::make_unique<mock::MockPushServer>(options);
    ASSERT_TRUE(server->start(&error)) << error;

    // The host app's settings: the push host and the account signed in on this device.
    const Platform platform = makeLinuxPlatform(LinuxPlatformOptions{device(), {}, {}, Limits{}});
    // Both app groups get the same host and account, so the outcome does not depend on which of
    // them the tool reads.
    for (const char* group : {kZELKStoreAppGroup, kZELKInHouseAppGroup}) {
      auto defaults = platform.device->suiteDefaults(group);
      ASSERT_TRUE(defaults->setObject(Value(server->baseURL()), kZELKPushHostKey));
      ASSERT_TRUE(defaults->setObject(Value("acct-A"), ZELKPushExtensionEncryptedUserIDKey));
    }
  }

  // Used for the settings written in `SetUp` and as `--home` in every tool call. With different
  // folders the tool would find neither the mock host nor the earlier delivery.
  std::string device() const { return homePath("device"); }

  // Runs one push for account B through the tool; returns the printed result.
  Value runPushForB(const std::string& rid) {
    // The target acct-B differs from the signed-in acct-A, and the filter flag is "1"; the
    // replacement needs both. Title and body hold text that must not reach the user, so a result
    // still showing "Bob" means the replacement was not applied.
    const Value payload = {{"aps",
                            {{"alert", {{"title", "Bob"}, {"body", "The secret plan"}}},
                             {"sound", "default"},
                             {"mutable-content", 1}}},
                           {"rid64", rid},
                           {"vopush_sec_target_uid", "acct-B"},
                           {"vopush_need_filter_uid", "1"}};
    // The request id becomes the delivered identifier: rid "5001" is later looked for as
    // "push-5001".
    const testing::ToolRun run = testing::runTool(
        {"run", "--home", device(), "--request-id", "push-" + rid, "-"}, payload.dump());
    EXPECT_EQ(run.status, 0) << run.err;
    // Parsing without exceptions turns bad output into a discarded value, so the check below can
    // print what the tool wrote.
    const Value result = Value::parse(run.out, nullptr, false);
    EXPECT_FALSE(result.is_discarded()) << run.out;
    return result;
  }

  // Asks the tool in a fresh run, so this sees what was stored in the home folder. A vector rather
  // than a set keeps duplicates and leftovers visible to the comparison.
  std::vector<std::string> deliveredIdentifiers() {
    const testing::ToolRun run = testing::runTool({"delivered", "--home", device()});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> identifiers;
    for (const Value& entry : Value::parse(run.out, nullptr, false)) {
      identifiers.push_back(entry.value("identifier", ""));
    }
    return identifiers;
  }

  // Lives as long as the fixture, so one server answers both runs and still holds their records at
  // the end.
  std::unique_ptr<mock::MockPushServer> server;
};

// Two pushes with different ids go through the same home. The first must be shown with the
// server's text and the payload's default sound; the second gets the same text but no sound, and
// takes the first one's place.
TEST_F(ReplacementRunTest, ReplacedPushIsShownDisguisedAndTheNextOneReplacesItSilently) {
  const Value first = runPushForB("5001");
  const Value& content = first["content"];
  EXPECT_EQ(content["title"], "A new message");
  EXPECT_EQ(content["body"], "Open the app to read it");
  EXPECT_EQ(content["sound"], (Value{{"kind", "default"}}));
  EXPECT_EQ(content["user_info"][kMarker], "replaced");
  // Compares the whole list, so a second notification left beside this one would fail too.
  EXPECT_EQ(deliveredIdentifiers(), std::vector<std::string>{"push-5001"});

  const Value second = runPushForB("5002");
  EXPECT_EQ(second["content"]["title"], "A new message");
  EXPECT_EQ(second["content"]["body"], "Open the app to read it");
  EXPECT_TRUE(second["content"]["sound"].is_null());
  // push-5001 must be gone: a list holding both ids would mean the second push was added instead
  // of replacing the first.
  EXPECT_EQ(deliveredIdentifiers(), std::vector<std::string>{"push-5002"});

  // What the push server saw: two well-formed replacement requests from account A's device.
  std::vector<Value> replaceRequests;
  // The server records other kinds of request as well, such as show events, so the replace
  // requests are picked out before counting.
  for (const Value& record : server->requests()) {
    if (record.value("kind", "") == "replace") replaceRequests.push_back(record);
  }
  ASSERT_EQ(replaceRequests.size(), 2u);
  for (const Value& record : replaceRequests) {
    EXPECT_FALSE(record.contains("problems")) << record.dump();
    EXPECT_EQ(record["form"]["vopush_sec_target_uid"], "acct-B");
    // The account comes from the device's settings, not from the payload, which names only acct-B.
    EXPECT_EQ(record["form"]["local_sec_uid"], "acct-A");
  }
}

}  // namespace
}  // namespace zelk
