// Push replacement against a loopback push server: who gets a replacement request, its URL,
// header and form body, every kind of answer (transport error, a push that does not ask to be
// filtered, a server that replaces, declines or fails) with and without a default replace model,
// the removal of earlier replaced notifications, and answers that come after the wait ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_notification_center.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/tracking_transfer.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/platform/url_text.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::Fault;
using test::HttpTestServer;
using test::RecordedRequest;

// The tests write this group's defaults through groupDefaults(), and rebuild() hands the same name
// to the extension, so both sides work on one suite.
constexpr const char* kGroup = "group.com.zelk.push";
using wire::kReplacePath;
// The key written into the user info of a replaced push, with the value "replaced". It is also how
// earlier replaced notifications are recognised in the delivered list, so the tests plant it there
// by hand.
constexpr const char* kMarker = "zelk_push_replaced_key";

// Names a title and nothing else on purpose: expectEdited() can then check that the parts an
// answer leaves out are written as "" instead of keeping the push's own values.
const char* const kServerReplaces =
    R"({"message":"success","replace":true,"replace_title":"Server title"})";

Timeouts replacementTimeouts() {
  Timeouts timeouts;
  // Generous: every answer but the deliberately late ones comes long before the deadline, so
  // a slow sanitizer build never turns an in-time answer into a late one.
  timeouts.removeOldReplaceWait = 3;
  timeouts.replaceWait = 5;
  // Shorter than replaceWait, so the request's own limit runs out while the step is still waiting
  // for it.
  timeouts.replaceRequest = 4;
  return timeouts;
}

// The form body split as sent: names in order, each name with its decoded value.
struct DecodedForm {
  // The order is kept apart from the values because the request test compares the field order too.
  // The multimap keeps a name that was sent twice as two entries, so an injected second field
  // shows up as a count of 2 instead of overwriting the first.
  std::vector<std::string> names;
  std::multimap<std::string, std::string> values;
};

DecodedForm decodeForm(const std::string& body) {
  DecodedForm form;
  for (auto& [name, value] : formFields(body)) {
    form.names.push_back(name);
    form.values.emplace(name, std::move(value));
  }
  return form;
}

// A push meant for somebody else: "OTHER" differs from the accounts the tests sign in. It has no
// "vopush_need_filter_uid", so a test that wants the server's answer applied must add that key
// with "1". The attachment and avatar arguments are there so that overwriting the one and removing
// the other can be seen.
Value basePayload() {
  return Value{{"vopush_sec_target_uid", "OTHER"},
               {"did", "D1"},
               {"rid64", "77"},
               {"attachment", "https://media.example/own.jpg"},
               {"apns_avatar_arg", {{"sender_name", "Someone"}}},
               {"aps", {{"alert", {{"title", "Own title"}, {"body", "Own body"}}}}}};
}

// Title, body and sound are set the same for any payload, so a comparison of everything but the
// user info has real values to compare.
UNNotificationContent contentWith(const Value& payload) {
  UNNotificationContent content;
  content.title = "Own title";
  content.body = "Own body";
  content.sound = UNNotificationSound::defaultSound();
  content.userInfo = payload;
  return content;
}

// Fixture that runs a real extension against the loopback server. A test prepares the account, the
// model and the server's answer, calls replacePushContentWithContent(), and then compares three
// things: the returned content, the extension's flags, and the requests the server recorded. The
// transfer wrapper tells when an answer has come in after the call returned, and the in-memory
// notification centre shows what was removed.
class ReplacementTest : public testing::TempHomeTest {
 protected:
  void SetUp() override { build(DeviceFacts{}); }

  // A fresh platform on the temporary home, with the transfer counted and the notification
  // centre in memory, and an extension on it.
  void build(DeviceFacts facts) {
    // Lets go of the old extension before the platform it was made from is overwritten, which
    // matters when a test calls build() again after SetUp().
    extension_.reset();
    platform =
        makeLinuxPlatform(LinuxPlatformOptions{homePath("device-" + std::to_string(++builds)),
                                               std::move(facts),
                                               replacementTimeouts(),
                                               {}});
    // Both replacements have to be in the platform before rebuild(), because the extension graph
    // is made from the platform as it stands at that moment.
    transfer = std::make_shared<testing::TrackingTransfer>(platform.transfer);
    platform.transfer = transfer;
    center = std::make_shared<testing::FakeNotificationCenter>();
    platform.notificationCenter = center;
    rebuild();
  }
  // A new extension on the current platform (after a timeout was changed).
  void rebuild() {
    // Timeouts are changed in the platform first and take effect through this call. What was set
    // on the old extension itself, such as the default model, is gone afterwards and has to be set
    // again, so tests call setModel() after rebuild() and not before.
    extension_ = makeExtensionGraph(platform, CommunicationParts::kNone).extension;
    extension().setAppGroupKey(kGroup);
    extension().setHostURLString(server.url(""));
  }

  ZELKPushExtension& extension() { return *extension_; }
  UserDefaults& groupDefaults() { return *platform.device->suiteDefaults(kGroup); }
  // The account is stored first and the group key set again after it, because setting the key is
  // what makes the extension read the stored settings. Without the second step it would go on with
  // the account it read before.
  void setLocalAccount(const std::string& id) {
    EXPECT_TRUE(groupDefaults().setObject(Value(id), ZELKPushExtensionEncryptedUserIDKey));
    extension().setAppGroupKey(kGroup);
  }
  void setModel(bool withModel) {
    // Clearing is as necessary as setting: in the answer table one extension serves all cases, and
    // a model left by the case before would turn an expected "no change" into a replacement.
    if (!withModel) return extension().setDefaultReplaceModel(nullptr);
    auto model = std::make_shared<ZELKPushReplaceModel>();
    model->title = "Model title";
    model->content = "Model body";
    model->openURLString = "zelk://open";  // no image: written as ""
    extension().setDefaultReplaceModel(model);
  }
  void answerWith(const std::string& body) {
    server.route("POST", kReplacePath, Answer{.body = body, .contentType = "application/json"});
  }
  // Points the extension at a port whose server closes every connection unanswered.
  void failTransport() {
    // The fault works on the raw port, not on the port behind server.url(""), so the host has to
    // be changed as well. It stays changed until a test sets it back. Requests that end this way
    // are still recorded by the server.
    server.fault("POST", kReplacePath, Fault::kCloseWithoutAnswer);
    extension().setHostURLString("http://127.0.0.1:" + std::to_string(server.rawPort()));
  }
  // Waits until every answer started so far has been handled on the main queue.
  void drainAnswers(size_t started) {
    // `started` is the total since the transfer was made, not since the last call. A completed
    // transfer is not yet a handled answer: the handling runs on the main queue, so the empty
    // block is queued behind it and sync() returns once that block has run.
    ASSERT_TRUE(transfer->waitForCompletions(started));
    platform.mainQueue->sync([] {});
  }

  // Members are destroyed in reverse order, so the extension goes first and the server last. Keep
  // the server on top, or requests still open at teardown would outlive it.
  HttpTestServer server;
  Platform platform;
  std::shared_ptr<testing::TrackingTransfer> transfer;
  std::shared_ptr<testing::FakeNotificationCenter> center;
  std::shared_ptr<ZELKPushExtension> extension_;
  int builds = 0;
};

// --- Who is asked ---

TEST_F(ReplacementTest, PushWithoutForeignTargetIsLeftAloneAndNothingIsRemoved) {
  // With "ME" signed in, the own-target payload below matches the local account. The marked
  // notification would be removed if the clean-up ran, so its survival shows that the step stops
  // before that point.
  setLocalAccount("ME");
  EXPECT_TRUE(
      center->addDeliveredNotification({"old-replaced", contentWith({{kMarker, "replaced"}})}));
  answerWith(kServerReplaces);

  Value noTarget = basePayload();
  noTarget.erase("vopush_sec_target_uid");
  Value emptyTarget = basePayload();
  emptyTarget["vopush_sec_target_uid"] = "";
  Value ownTarget = basePayload();
  ownTarget["vopush_sec_target_uid"] = "ME";
  Value nullTarget = basePayload();
  // A JSON null must count like an absent target, not as a foreign account with some text form.
  nullTarget["vopush_sec_target_uid"] = nullptr;

  for (const Value& payload : {noTarget, emptyTarget, ownTarget, nullTarget}) {
    SCOPED_TRACE(payload.dump());
    // Both flags start as true, so the checks below prove that the step resets them even when it
    // leaves the push alone.
    extension().setIsReplaced(true);
    extension().setIsRemoveOldReplacePush(true);
    const UNNotificationContent content = contentWith(payload);
    EXPECT_EQ(extension().replacePushContentWithContent(content), content);
    EXPECT_FALSE(extension().isReplaced());
    EXPECT_FALSE(extension().isRemoveOldReplacePush());
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(center->deliveredNotifications().size(), 1u);
}

// The account is stored as the text "12345" and the push holds the number 12345. They have to
// count as equal: if the types were compared too, the push would look foreign and a request would
// reach the server.
TEST_F(ReplacementTest, NumericTargetIsComparedAsItsDecimalText) {
  setLocalAccount("12345");
  Value payload = basePayload();
  payload["vopush_sec_target_uid"] = 12345;
  extension().replacePushContentWithContent(contentWith(payload));
  EXPECT_TRUE(server.requests().empty());
}

// --- The request ---

TEST_F(ReplacementTest, RequestCarriesUrlHeaderAndEveryValueEncodedOnItsOwn) {
  // Values that would add or override fields, or change in a naive decoder, if sent raw.
  const std::string target = "a b&local_sec_uid=EVIL+x=%41";
  const std::string did = "did=1&token=stolen";
  const std::string token = "+tok en/?#\xC3\xBC\xE2\x82\xAC";  // ü €
  EXPECT_TRUE(groupDefaults().setObject(Value(token), ZELKPushExtensionDeviceTokenKey));
  EXPECT_TRUE(groupDefaults().setObject(Value("1700000000"), ZELKPushExtensionLocalUIDFlagKey));
  extension().setAppGroupKey(kGroup);  // re-reads the settings
  answerWith(R"({"message":"success","replace":false})");

  Value payload = basePayload();
  payload["vopush_sec_target_uid"] = target;
  payload["did"] = did;
  // This is 2^53 + 1, which a double cannot hold: a detour through floating point would send
  // 9007199254740992.
  payload["rid64"] = 9007199254740993LL;  // a number is sent as its decimal text
  extension().replacePushContentWithContent(contentWith(payload));

  const auto requests = server.requests(kReplacePath);
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  // The recorded query comes without its question mark, while commonQueryString() begins with one.
  EXPECT_EQ("?" + request.query, extension().commonQueryString());
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");

  const DecodedForm form = decodeForm(request.body);
  const std::vector<std::string> expectedNames = {
      "vopush_sec_target_uid", "target_did",  "local_sec_uid", "send_sdk", "token", "rid64",
      "uid_update_time",       "device_brand"};
  EXPECT_EQ(form.names, expectedNames);
  const std::vector<std::pair<std::string, std::string>> expectedValues = {
      {"vopush_sec_target_uid", target},
      {"target_did", did},
      {"local_sec_uid", ""},  // no account signed in here
      {"send_sdk", "13"},
      {"token", token},
      {"rid64", "9007199254740993"},
      {"uid_update_time", "1700000000"},
      {"device_brand", "Apple"}};
  for (const auto& [name, value] : expectedValues) {
    SCOPED_TRACE(name);
    // Exactly one field per name is what shows that the "local_sec_uid=EVIL" and "token=stolen"
    // inside the values stayed text. It must be an ASSERT, since the next line dereferences the
    // result of find().
    ASSERT_EQ(form.values.count(name), 1u);
    EXPECT_EQ(form.values.find(name)->second, value);
  }
  // A space travels as %20, as the push server has always received it.
  EXPECT_NE(request.body.find("vopush_sec_target_uid=a%20b%26"), std::string::npos);
}

TEST_F(ReplacementTest, LocalAccountIdIsSentWhenItDiffersFromTheTarget) {
  // The "&" in the account makes this an encoding check as well: unencoded, the field would arrive
  // as "ME " followed by a stray second field.
  setLocalAccount("ME & you");
  answerWith("{}");
  extension().replacePushContentWithContent(contentWith(basePayload()));
  const auto requests = server.requests(kReplacePath);
  ASSERT_EQ(requests.size(), 1u);
  const DecodedForm form = decodeForm(requests[0].body);
  ASSERT_EQ(form.values.count("local_sec_uid"), 1u);
  EXPECT_EQ(form.values.find("local_sec_uid")->second, "ME & you");
}

// --- The answer table ---

enum class Edit { kNone, kServer, kModel };
// A kError case goes through failTransport(), so its `answer` is not used and stays "".
enum class Transport { kAnswer, kError };

struct AnswerCase {
  const char* name;
  Transport transport;
  // With no value the key is left out of the payload, which is a different case from sending "0".
  std::optional<std::string> needFilter;
  std::string answer;
  bool withModel;
  // Expected results, not input: `replaced` is the flag and the marker, `edit` is whose values end
  // up in the payload. They go together, so `replaced` is false just where `edit` is kNone.
  bool replaced;
  Edit edit;
};

// The title "ignored" is bait in this answer and the next: if either were applied by mistake, it
// would turn up in "new_alert" and fail the comparison.
const char* const kSuccessNoReplace =
    R"({"message":"success","replace":false,"replace_title":"ignored"})";
const char* const kFailure = R"({"message":"fail","replace":true,"replace_title":"ignored"})";

// kServerReplaces with one more key whose value is nested `depth` levels deep.
std::string replacesWithNestedExtra(int depth) {
  // A depth of 2 gives {"a":{"a":1}}. The answer object around it adds one level, so maxValueDepth
  // - 1 lands exactly on the limit and is still read, while maxValueDepth goes one level past it.
  std::string extra;
  for (int i = 0; i < depth; ++i) extra += R"({"a":)";
  extra += "1" + std::string(static_cast<std::size_t>(depth), '}');
  return R"({"message":"success","replace":true,"replace_title":"Server title","extra":)" + extra +
         "}";
}

// The cases follow a fixed order of decisions. A transport error uses the model if there is one,
// whatever need-filter says. With an answer in hand, a push whose need-filter is "0" or absent is
// left alone, even with a model. With "1", the server's values win if "message" is "success" and
// "replace" is true. Any other answer falls back to the model, and without a model the payload
// stays as it came.
const AnswerCase kAnswerCases[] = {
    {"transport error, with model", Transport::kError, "1", "", true, true, Edit::kModel},
    {"transport error, need-filter absent, with model", Transport::kError, std::nullopt, "", true,
     true, Edit::kModel},
    {"transport error, no model", Transport::kError, "1", "", false, false, Edit::kNone},
    {"not asking for filtering (need-filter 0)", Transport::kAnswer, "0", kServerReplaces, false,
     false, Edit::kNone},
    {"not asking for filtering (need-filter absent)", Transport::kAnswer, std::nullopt,
     kServerReplaces, false, false, Edit::kNone},
    {"not asking for filtering, with model", Transport::kAnswer, "0", kServerReplaces, true, false,
     Edit::kNone},
    {"server replaces", Transport::kAnswer, "1", kServerReplaces, false, true, Edit::kServer},
    {"server replaces, with model", Transport::kAnswer, "1", kServerReplaces, true, true,
     Edit::kServer},
    {"server replaces, \"replace\" as text", Transport::kAnswer, "1",
     R"({"message":"success","replace":"true","replace_title":"Server title"})", false, true,
     Edit::kServer},
    {"server declines", Transport::kAnswer, "1", kSuccessNoReplace, false, false, Edit::kNone},
    {"server declines, with model", Transport::kAnswer, "1", kSuccessNoReplace, true, true,
     Edit::kModel},
    {"success without \"replace\", with model", Transport::kAnswer, "1", R"({"message":"success"})",
     true, true, Edit::kModel},
    {"server fails", Transport::kAnswer, "1", kFailure, false, false, Edit::kNone},
    {"server fails, with model", Transport::kAnswer, "1", kFailure, true, true, Edit::kModel},
    {"answer without \"message\", with model", Transport::kAnswer, "1",
     R"({"replace":true,"replace_title":"ignored"})", true, true, Edit::kModel},
    {"unreadable answer, with model", Transport::kAnswer, "1", "<html>oops</html>", true, true,
     Edit::kModel},
    {"answer that is a bare value", Transport::kAnswer, "1", R"("success")", false, false,
     Edit::kNone},
    {"server replaces, with a nested extra key", Transport::kAnswer, "1",
     replacesWithNestedExtra(static_cast<int>(Limits{}.maxValueDepth) - 1), false, true,
     Edit::kServer},
    // Nested past the depth limit: read as unreadable rather than built (see the fault matrix).
    {"answer nested too deep, with model", Transport::kAnswer, "1",
     replacesWithNestedExtra(static_cast<int>(Limits{}.maxValueDepth)), true, true, Edit::kModel},
};

// Checks a payload in three steps: nothing outside the five replacement keys changed, the marker
// is there exactly when a replacement took place, and those keys hold the values of the side that
// won.
void expectEdited(const Value& original, const Value& edited, Edit edit, bool replaced) {
  Value rest = edited;
  for (const char* key : {"new_alert", "attachment", "o_url", "apns_avatar_arg", kMarker}) {
    rest.erase(key);
  }
  // The same five keys are taken out of the original too, as basePayload() already has an
  // attachment and avatar arguments of its own.
  Value originalRest = original;
  for (const char* key : {"new_alert", "attachment", "o_url", "apns_avatar_arg", kMarker}) {
    originalRest.erase(key);
  }
  EXPECT_EQ(rest, originalRest) << "keys outside the replacement changed";

  EXPECT_EQ(edited.contains(kMarker), replaced);
  if (replaced) {
    EXPECT_EQ(edited[kMarker], "replaced");
  }

  switch (edit) {
    case Edit::kNone:
      // Compares the whole payload, which also covers the five keys left out above.
      EXPECT_EQ(edited, original);
      break;
    case Edit::kServer:
      // The empty content and the empty values below come from kServerReplaces naming only a
      // title. The push's own attachment must not survive next to foreign text.
      EXPECT_EQ(edited["new_alert"], (Value{{"title", "Server title"}, {"content", ""}}));
      EXPECT_EQ(edited["attachment"], "");
      EXPECT_EQ(edited["o_url"], "");
      EXPECT_FALSE(edited.contains("apns_avatar_arg"));
      break;
    case Edit::kModel:
      EXPECT_EQ(edited["new_alert"], (Value{{"title", "Model title"}, {"content", "Model body"}}));
      EXPECT_EQ(edited["attachment"], "");
      EXPECT_EQ(edited["o_url"], "zelk://open");
      EXPECT_FALSE(edited.contains("apns_avatar_arg"));
      break;
  }
}

TEST_F(ReplacementTest, EveryKindOfAnswerWithAndWithoutAModel) {
  for (const AnswerCase& c : kAnswerCases) {
    SCOPED_TRACE(c.name);
    // Model, host and route all outlive a case, so each round sets them anew. In particular the
    // host has to be pointed back at the answering server after a transport error case.
    setModel(c.withModel);
    if (c.transport == Transport::kError) {
      failTransport();
    } else {
      extension().setHostURLString(server.url(""));
      answerWith(c.answer);
    }
    Value payload = basePayload();
    if (c.needFilter) payload["vopush_need_filter_uid"] = *c.needFilter;
    const UNNotificationContent content = contentWith(payload);

    const UNNotificationContent result = extension().replacePushContentWithContent(content);

    EXPECT_EQ(extension().isReplaced(), c.replaced);
    expectEdited(payload, result.userInfo, c.edit, c.replaced);
    // Only the user info is ever touched; the pipeline applies "new_alert" later.
    UNNotificationContent rest = result;
    rest.userInfo = content.userInfo;
    EXPECT_EQ(rest, content);
  }
  // One request per case: an unanswered connection is not retried.
  EXPECT_EQ(server.requests(kReplacePath).size(), std::size(kAnswerCases));
}

TEST_F(ReplacementTest, HttpErrorStatusIsNotExamined) {
  server.route("POST", kReplacePath,
               Answer{.status = 500, .body = kServerReplaces, .contentType = "application/json"});
  Value payload = basePayload();
  payload["vopush_need_filter_uid"] = "1";
  // The transfer itself succeeded, so this is no transport error: the body of the 500 answer is
  // read like any other and its replacement applied.
  const auto result = extension().replacePushContentWithContent(contentWith(payload));
  EXPECT_TRUE(extension().isReplaced());
  expectEdited(payload, result.userInfo, Edit::kServer, true);
}

TEST_F(ReplacementTest, AvatarArgumentsStayBelowSystemVersion15) {
  // The system version goes in when the platform is made, so the one from SetUp() cannot be
  // adjusted and a second build is needed.
  DeviceFacts facts;
  facts.systemVersion = "14.8";
  build(facts);
  answerWith(kServerReplaces);
  Value payload = basePayload();
  payload["vopush_need_filter_uid"] = "1";
  const auto result = extension().replacePushContentWithContent(contentWith(payload));
  EXPECT_TRUE(extension().isReplaced());
  // Compared by hand, because expectEdited() demands that the avatar arguments are gone. The title
  // check below shows that the rest of the replacement still happened.
  EXPECT_EQ(result.userInfo["apns_avatar_arg"], payload["apns_avatar_arg"]);
  EXPECT_EQ(result.userInfo["new_alert"]["title"], "Server title");
}

// --- Earlier replaced notifications ---

TEST_F(ReplacementTest, EarlierReplacedNotificationsAreRemovedBeforeTheRequest) {
  EXPECT_TRUE(
      center->addDeliveredNotification({"replaced-1", contentWith({{kMarker, "replaced"}})}));
  EXPECT_TRUE(center->addDeliveredNotification({"plain", contentWith({{"rid64", "1"}})}));
  // The marker counts by being non-empty, not by its text: the number 1 is enough to be removed,
  // whereas the empty string in the next notification is not.
  EXPECT_TRUE(center->addDeliveredNotification({"replaced-2", contentWith({{kMarker, 1}})}));
  EXPECT_TRUE(center->addDeliveredNotification({"empty-marker", contentWith({{kMarker, ""}})}));

  std::mutex mutex;
  std::vector<std::string> listedAtRequest;
  // The list is taken at the moment the request arrives, which proves the order: the removal was
  // finished before the server was asked. A look after the call could not tell. The lock is needed
  // because this handler runs while the test's own thread waits inside the call.
  server.route("POST", kReplacePath, [&](const RecordedRequest&) {
    std::lock_guard lock(mutex);
    for (const auto& n : center->deliveredNotifications()) {
      listedAtRequest.push_back(n.request.identifier);
    }
    return Answer{.body = "{}"};
  });

  extension().replacePushContentWithContent(contentWith(basePayload()));

  EXPECT_TRUE(extension().isRemoveOldReplacePush());
  std::lock_guard lock(mutex);
  EXPECT_EQ(listedAtRequest, (std::vector<std::string>{"plain", "empty-marker"}));
}

TEST_F(ReplacementTest, NothingToRemoveLeavesTheFlagFalse) {
  EXPECT_TRUE(center->addDeliveredNotification({"plain", contentWith({{"rid64", "1"}})}));
  answerWith("{}");
  // Set as if left by an earlier push, to show that a clean-up that finds nothing resets the flag.
  extension().setIsRemoveOldReplacePush(true);
  extension().replacePushContentWithContent(contentWith(basePayload()));
  EXPECT_FALSE(extension().isRemoveOldReplacePush());
  EXPECT_EQ(center->deliveredNotifications().size(), 1u);
}

TEST_F(ReplacementTest, LateDeliveredListRemovesNothingAndLeavesTheFlag) {
  // The step waits 0.1 s for the delivered list and the centre hands it over after 0.4 s, so the
  // wait has ended before the list is there.
  platform.timeouts.removeOldReplaceWait = 0.1;
  rebuild();
  EXPECT_TRUE(
      center->addDeliveredNotification({"replaced-1", contentWith({{kMarker, "replaced"}})}));
  center->setMode(testing::FakeNotificationCenter::Mode::Delayed, 0.4);
  answerWith("{}");

  extension().replacePushContentWithContent(contentWith(basePayload()));
  EXPECT_EQ(server.requests(kReplacePath).size(), 1u);  // the request went out regardless
  center->drain();                                      // the list arrived, after the wait

  // Makes sure the late list was really handled. Otherwise the checks below would pass just
  // because nothing had happened yet.
  ASSERT_EQ(center->completionsRun(), 1);
  EXPECT_FALSE(extension().isRemoveOldReplacePush());
  EXPECT_EQ(center->deliveredNotifications().size(), 1u);
  EXPECT_TRUE(center->removalCalls().empty());
}

// --- Answers after the wait ---

TEST_F(ReplacementTest, LateAnswerChangesNeitherTheReturnedContentNorTheFlags) {
  // The step gives up after 0.2 s and the answer comes after 0.6 s, which leaves time to watch the
  // flag in between. The model is set to show that running out of time does not fall back to it,
  // unlike a transport error.
  platform.timeouts.replaceWait = 0.2;
  rebuild();
  setModel(true);
  server.route("POST", kReplacePath,
               Answer{.body = kServerReplaces, .contentType = "application/json", .delay = 600ms});
  Value payload = basePayload();
  payload["vopush_need_filter_uid"] = "1";
  const UNNotificationContent content = contentWith(payload);

  const UNNotificationContent result = extension().replacePushContentWithContent(content);
  EXPECT_EQ(result, content);
  EXPECT_FALSE(extension().isReplaced());

  // Read the flag from this thread while the late answer is handled on the main queue.
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  // Ends with the first completed transfer, or after ten seconds so that a lost answer cannot hang
  // the test.
  while (transfer->completions() < 1 && std::chrono::steady_clock::now() < giveUp) {
    EXPECT_FALSE(extension().isReplaced());
    std::this_thread::sleep_for(5ms);
  }
  // The completion counted above may still be waiting for its turn on the main queue, so the last
  // checks are made after the queue has been emptied.
  drainAnswers(1);
  EXPECT_FALSE(extension().isReplaced());
  EXPECT_EQ(result, content);
}

// Answers that arrive right around the deadline: whichever side wins, the returned payload and
// the flag agree, and nothing changes after the step returned.
TEST_F(ReplacementTest, AnswerAtTheDeadlineIsAppliedWholeOrNotAtAll) {
  // The wait is 50 ms and the answer is delayed by 45 ms, close enough for either side to win. No
  // round may assume which one did.
  platform.timeouts.replaceWait = 0.05;
  rebuild();
  server.route("POST", kReplacePath,
               Answer{.body = kServerReplaces, .contentType = "application/json", .delay = 45ms});
  Value payload = basePayload();
  payload["vopush_need_filter_uid"] = "1";

  for (size_t round = 1; round <= 12; ++round) {
    SCOPED_TRACE(round);
    const UNNotificationContent result =
        extension().replacePushContentWithContent(contentWith(payload));
    // Read before the drain, since this is the state a caller sees on return. The expected payload
    // is derived from it, so a flag without the edit, or an edit without the flag, fails in either
    // outcome.
    const bool replaced = extension().isReplaced();
    expectEdited(payload, result.userInfo, replaced ? Edit::kServer : Edit::kNone, replaced);
    // One transfer starts per round, so the round number is the total to wait for. It also keeps a
    // late answer from running into the next round.
    drainAnswers(round);
    EXPECT_EQ(extension().isReplaced(), replaced);
  }
}

// --- checkPushCorrectness ---

TEST_F(ReplacementTest, CheckPushCorrectnessSendsTheSameRequestAndChangesNothing) {
  setLocalAccount("ME");
  answerWith(kServerReplaces);
  Value payload = basePayload();
  payload["vopush_need_filter_uid"] = "1";
  EXPECT_TRUE(
      center->addDeliveredNotification({"replaced-1", contentWith({{kMarker, "replaced"}})}));

  extension().replacePushContentWithContent(contentWith(payload));
  // The call above removed "replaced-1" and so left this flag true. It is cleared here to give
  // checkPushCorrectness() a known start.
  extension().setIsRemoveOldReplacePush(false);
  extension().checkPushCorrectness(payload);

  const auto requests = server.requests(kReplacePath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[1].query, requests[0].query);
  EXPECT_EQ(requests[1].header("Content-Type"), requests[0].header("Content-Type"));
  EXPECT_FALSE(extension().isReplaced());
  EXPECT_FALSE(extension().isRemoveOldReplacePush());

  Value own = payload;
  own["vopush_sec_target_uid"] = "ME";
  extension().checkPushCorrectness(own);
  // Still 2: a push for the signed-in account is not checked with the server at all.
  EXPECT_EQ(server.requests(kReplacePath).size(), 2u);
}

TEST_F(ReplacementTest, CheckPushCorrectnessReturnsWhenTheServerNeverAnswers) {
  platform.timeouts.replaceWait = 0.2;
  // Far longer than the wait, so the request cannot end by itself first and it is the 0.2 s wait
  // that lets the call return.
  platform.timeouts.replaceRequest = 30;
  rebuild();
  server.fault("POST", kReplacePath, Fault::kNeverAnswer);
  extension().setHostURLString("http://127.0.0.1:" + std::to_string(server.rawPort()));

  extension().checkPushCorrectness(basePayload());
  // Shows that the call returned although a request was under way, and not because none was sent.
  EXPECT_TRUE(server.waitForRequests(1));
  EXPECT_FALSE(extension().isReplaced());
  // The request would otherwise stay open for up to 30 seconds while the fixture is torn down.
  transfer->cancelAll();
}

}  // namespace
}  // namespace zelk
