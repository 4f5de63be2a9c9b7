// De-duplication against the notification centre, and the revoke list in the extension's own
// user defaults.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "tests/support/fake_notification_center.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

// Tests that plant a list by hand and the extension that reads it must use the same key, so it
// comes from the wire constants.
constexpr const char* kRevokeKey = wire::kRevokeListKey;

using testing::FakeNotificationCenter;

void deliver(NotificationCenter& center, const std::string& identifier, const Value& userInfo) {
  UNNotificationRequest request;
  request.identifier = identifier;
  request.content.userInfo = userInfo;
  EXPECT_TRUE(center.addDeliveredNotification(request));
}

std::vector<std::string> deliveredIdentifiers(const NotificationCenter& center) {
  std::vector<std::string> result;
  for (const auto& n : center.deliveredNotifications()) result.push_back(n.request.identifier);
  return result;
}

// Fixture for the two features that remember earlier pushes. De-duplication works on the
// notification centre in memory, the revoke list on the standard defaults below the test's home.
// Each extension made here shares both, so a second one finds what the first left behind.
class RevokeTest : public testing::TempHomeTest {
 protected:
  void SetUp() override { extension_ = makeExtension(); }

  std::shared_ptr<ZELKPushExtension> makeExtension() {
    LinuxPlatformOptions options;
    options.home = home();
    options.timeouts.deduplicationWait = 5;
    Platform platform = makeLinuxPlatform(options);
    // Has to be swapped in before the graph is made, as the extension is built from this platform.
    platform.notificationCenter = center_;
    return makeExtensionGraph(platform, CommunicationParts::kNone).extension;
  }

  // Goes through extension_, so it cannot be used once a test has reset that pointer.
  std::shared_ptr<UserDefaults> defaults() const {
    return extension_->platform().device->standardDefaults();
  }
  // No value means that the key is absent, which the tests keep apart from an empty list.
  std::optional<Value> revokeList() const { return defaults()->objectForKey(kRevokeKey); }

  // Created with the fixture object, so it is already there when SetUp() builds the first
  // extension on it.
  std::shared_ptr<FakeNotificationCenter> center_ = std::make_shared<FakeNotificationCenter>();
  std::shared_ptr<ZELKPushExtension> extension_;
};

// --- De-duplication ---

TEST_F(RevokeTest, DeliveredPushesWithTheSameRidAreRemovedWhetherNumberOrText) {
  // The rid is compared as text, so the number 7 and the text "7" both match. A notification
  // without a rid is passed over.
  deliver(*center_, "as-number", Value{{"rid64", 7}});
  deliver(*center_, "as-text", Value{{"rid64", "7"}});
  deliver(*center_, "other", Value{{"rid64", "8"}});
  deliver(*center_, "no-rid", Value::object());
  extension_->removeRepeatNotificationWithRid("7");
  EXPECT_TRUE(extension_->isDeleted());
  EXPECT_EQ(deliveredIdentifiers(*center_), (std::vector<std::string>{"other", "no-rid"}));
}

TEST_F(RevokeTest, NoMatchRemovesNothingAndClearsTheFlag) {
  deliver(*center_, "other", Value{{"rid64", "8"}});
  extension_->setIsDeleted(true);  // left by an earlier request
  extension_->removeRepeatNotificationWithRid("7");
  EXPECT_FALSE(extension_->isDeleted());
  EXPECT_EQ(deliveredIdentifiers(*center_), std::vector<std::string>{"other"});
}

TEST_F(RevokeTest, AbsentRidDoesNotAskTheCentreButEmptyTextIsMatched) {
  deliver(*center_, "empty", Value{{"rid64", ""}});
  extension_->setIsDeleted(true);
  extension_->removeRepeatNotificationWithRid(std::nullopt);
  EXPECT_FALSE(extension_->isDeleted());
  // Zero calls show that an absent rid ends the step early, yet the flag left as true was still
  // reset. An empty rid, below, is a value like any other.
  EXPECT_EQ(center_->getCalls(), 0);

  extension_->removeRepeatNotificationWithRid("");
  EXPECT_TRUE(extension_->isDeleted());
  EXPECT_TRUE(deliveredIdentifiers(*center_).empty());
}

TEST_F(RevokeTest, LateAnswerChangesNothing) {
  LinuxPlatformOptions options;
  options.home = home();
  // The step gives up after 0.05 s and the list arrives after 0.3 s. The fixture's extension waits
  // 5 s, hence one of its own here.
  options.timeouts.deduplicationWait = 0.05;
  Platform platform = makeLinuxPlatform(options);
  platform.notificationCenter = center_;
  auto extension = makeExtensionGraph(platform, CommunicationParts::kNone).extension;

  deliver(*center_, "old", Value{{"rid64", "7"}});
  center_->setMode(FakeNotificationCenter::Mode::Delayed, 0.3);
  extension->removeRepeatNotificationWithRid("7");  // gives up waiting
  EXPECT_FALSE(extension->isDeleted());
  center_->drain();
  // Proves that the late list was handled, so the untouched centre below is a decision and not
  // just a list still on its way.
  EXPECT_EQ(center_->completionsRun(), 1);
  EXPECT_TRUE(center_->removalCalls().empty());
  EXPECT_EQ(deliveredIdentifiers(*center_), std::vector<std::string>{"old"});
  EXPECT_FALSE(extension->isDeleted());  // it would describe the next request by now
}

// --- Revoke ---

const Value kRevokePush = {
    {"rid64", "500"}, {"revoke_id", "99"}, {"group_id", "12"}, {"ts", 1000}, {"title", "revoke"}};

TEST_F(RevokeTest, RevokePushIsRememberedWithItsParameters) {
  const auto result = extension_->pushRevokeWithPayload(kRevokePush);
  EXPECT_EQ(result, kRevokePush);
  EXPECT_EQ(revokeList(), Value::array({kRevokePush}));
  // The single "revoke_id" becomes both ends of the rule range, and "group_id" turns from the text
  // "12" into the number 12.
  const Value expected = {{"from_rule_id", "99"},       {"to_rule_id", "99"},
                          {"from_push_channel", "iOS"}, {"to_push_channel", "iOS"},
                          {"withdraw_type", 2},         {"from_group_id", 12}};
  EXPECT_EQ(extension_->revokeParams(), expected);
}

TEST_F(RevokeTest, WithdrawnPushIsSwappedAndTheEmptiedKeyRemoved) {
  extension_->pushRevokeWithPayload(kRevokePush);
  // The number 99 matches the stored "revoke_id" of "99", and at 100 seconds after the revoke push
  // the entry is far from expiring.
  const Value withdrawn = {{"rid64", 99}, {"ts", 1100}, {"title", "withdrawn"}};
  EXPECT_EQ(extension_->pushRevokeWithPayload(withdrawn), kRevokePush);
  EXPECT_EQ(extension_->revokeParams(), std::nullopt);
  // The last entry has been used up, so the key itself has to go. An empty list left behind would
  // fail here.
  EXPECT_FALSE(defaults()->dictionaryRepresentation().contains(kRevokeKey));
}

TEST_F(RevokeTest, SeveralMatchesGiveTheLastAndAreAllConsumed) {
  Value first = kRevokePush;
  first["title"] = "first";
  Value second = kRevokePush;
  second["title"] = "second";
  Value unrelated = kRevokePush;
  unrelated["revoke_id"] = "1";
  // Stored in the order first, unrelated, second. The push with rid "99" matches the outer two,
  // gets the later one back and uses up both, so only the unrelated entry stays.
  for (const auto& push : {first, unrelated, second}) extension_->pushRevokeWithPayload(push);

  EXPECT_EQ(extension_->pushRevokeWithPayload(Value{{"rid64", "99"}, {"ts", 1000}}), second);
  EXPECT_EQ(revokeList(), Value::array({unrelated}));
}

TEST_F(RevokeTest, EntriesExpireOneDayAfterTheirTimeStamp) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    std::optional<std::int64_t> pushTs;  // none: the push has no "ts"
    std::optional<std::int64_t> entryTs;
    bool survives;
  };
  // An entry is kept while the push's time minus its own is below 86400: 100000 - 13601 = 86399
  // stays, 100000 - 13600 = 86400 goes. A missing time is 0, so 0 - 5 stays. For kMax and kMin the
  // plain difference does not fit 64 bits: it would wrap to -1 and wrongly keep the entry.
  const std::vector<Case> cases = {
      {"86 399 seconds older survives", 100000, 13601, true},
      {"86 400 seconds older is dropped", 100000, 13600, false},
      {"newer than the push survives", 100000, 200000, true},
      {"entry without ts counts as 0", 100000, std::nullopt, false},
      {"push without ts counts as 0", std::nullopt, 5, true},
      {"huge gap does not wrap around", kMax, kMin, false},
      {"huge negative gap survives", kMin, kMax, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Does not match the rid "1" of the push, so only its age decides whether the entry stays.
    Value entry = {{"revoke_id", "other"}};
    if (c.entryTs) entry["ts"] = *c.entryTs;
    ASSERT_TRUE(defaults()->setObject(Value::array({entry}), kRevokeKey));
    Value push = {{"rid64", "1"}};
    if (c.pushTs) push["ts"] = *c.pushTs;
    EXPECT_EQ(extension_->pushRevokeWithPayload(push), push);
    EXPECT_EQ(revokeList().has_value(), c.survives);
  }
}

// Only an ordinary push drops old entries: a revoke push appends and leaves even an entry far
// older than a day in place.
TEST_F(RevokeTest, ARevokePushKeepsOlderEntries) {
  // The time is -85405, which is 86405 seconds before the revoke push. An ordinary push with the
  // same time would drop this entry.
  const Value dayOld = {{"revoke_id", "old"}, {"ts", 1000 - 86400 - 5}};
  ASSERT_TRUE(defaults()->setObject(Value::array({dayOld}), kRevokeKey));
  Value revoke = kRevokePush;
  revoke["ts"] = 1000;
  EXPECT_EQ(extension_->pushRevokeWithPayload(revoke), revoke);
  EXPECT_EQ(revokeList(), Value::array({dayOld, revoke}));
}

TEST_F(RevokeTest, OrdinaryPushWithNoListIsReturnedAndNothingWritten) {
  const Value push = {{"rid64", "1"}, {"ts", 5}};
  EXPECT_EQ(extension_->pushRevokeWithPayload(push), push);
  // Not even an empty file may appear: with no list to change, the defaults are not written.
  EXPECT_FALSE(extension_->platform().files->fileExists(defaults()->path()));
}

TEST_F(RevokeTest, AbsentPayloadLeavesTheRevokeParameters) {
  extension_->pushRevokeWithPayload(kRevokePush);
  EXPECT_EQ(extension_->pushRevokeWithPayload(std::nullopt), std::nullopt);
  // A missing payload is no push at all, so it must not clear the parameters the way a matched
  // push does.
  EXPECT_TRUE(extension_->revokeParams().has_value());
}

TEST_F(RevokeTest, RevokePayloadHoldingNullsIsKeptWithoutThem) {
  extension_->pushRevokeWithPayload(kRevokePush);
  Value withNull = {{"revoke_id", "77"},
                    {"rid64", "501"},
                    {"ts", 1000},
                    {"extra", nullptr},
                    {"list", {1, nullptr}}};
  EXPECT_EQ(extension_->pushRevokeWithPayload(withNull), withNull);  // returned as it came
  // Nulls are taken out at every depth: "extra" goes with its key and the list shrinks from two
  // elements to one. The later match therefore gives back this stored form, not the payload as it
  // first came.
  const Value stored = {{"revoke_id", "77"}, {"rid64", "501"}, {"ts", 1000}, {"list", {1}}};
  EXPECT_EQ(revokeList(), Value::array({kRevokePush, stored}));
  EXPECT_EQ(extension_->pushRevokeWithPayload(Value{{"rid64", "77"}, {"ts", 1001}}), stored);
  EXPECT_EQ(revokeList(), Value::array({kRevokePush}));
}

TEST_F(RevokeTest, ForeignValueUnderTheKeyIsReplacedByANewList) {
  ASSERT_TRUE(defaults()->setObject(Value("not a list"), kRevokeKey));
  const Value push = {{"rid64", "1"}};
  // An ordinary push copes with the text under the key as if there were no list. The revoke push
  // after it then starts a new list in its place.
  EXPECT_EQ(extension_->pushRevokeWithPayload(push), push);
  extension_->pushRevokeWithPayload(kRevokePush);
  EXPECT_EQ(revokeList(), Value::array({kRevokePush}));
}

TEST_F(RevokeTest, ListSurvivesANewProcess) {
  extension_->pushRevokeWithPayload(kRevokePush);
  // Dropped before the second extension is made, so the entry can only come from what was stored
  // under the home directory.
  extension_.reset();
  auto next = makeExtension();  // a fresh object graph on the same home
  EXPECT_EQ(next->pushRevokeWithPayload(Value{{"rid64", "99"}, {"ts", 1001}}), kRevokePush);
}

}  // namespace
}  // namespace zelk
