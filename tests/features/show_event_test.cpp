// The show-event report against a loopback server that records requests: its request, the
// layers of the event and their order, the account match, the log entries, and the bound on
// its wait.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <regex>
#include <stdexcept>
#include <thread>

#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "zelkpush/communication/push_communication.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

using test::Answer;
using test::Fault;
using test::HttpTestServer;

// Most tests set some state on the extension or its communication object, send one event through
// report(), and compare the JSON the server received, the stored log, or both. Tests that need the
// raw request, or that expect no prompt answer, call trackPushShowEventWithPayload directly. The
// clock is fixed, so times can be compared exactly. A test that needs another system version or
// wait calls build() again before setting anything else, because build() replaces the objects that
// hold that state.
constexpr const char* kGroup = "group.com.zelk.push";
constexpr const char* kPath = wire::kShowEventPath;
// The fraction shows how each time is derived: client_time is 1700000000 and nse_log_time is
// 1700000000000, both cut down to whole seconds, while push_show_time keeps the .9. Rounding would
// give 1700000001.
constexpr double kNow = 1700000000.9;

// A loopback port on which nothing listens, so a connection is refused.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // Zero initialisation leaves the port at 0, which asks the kernel to pick a free one.
  // getsockname then writes the chosen port into this same structure.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // In and out parameter: it must hold the size of the buffer before getsockname is called.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The port is stored in network byte order. The structure is a local copy, so it can still be
  // read after the socket is closed.
  return ntohs(address.sin_port);
}

std::string hostFor(int port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

class ShowEventTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    server_.route("POST", kPath, Answer{.body = "{}", .contentType = "application/json"});
    build();
  }

  // Makes a new platform and extension graph over the same home directory. Anything set on the
  // previous extension_ or communication_ is lost, and the host URL points at the normal server
  // port again, so tests that call this do so first.
  void build(const std::string& systemVersion = "17.0", double wait = 5) {
    LinuxPlatformOptions options;
    options.home = home();
    options.facts.systemVersion = systemVersion;
    options.timeouts.showEventWait = wait;
    platform_ = makeLinuxPlatform(options);
    platform_.device->setClock([] { return kNow; });
    ExtensionGraph graph = makeExtensionGraph(platform_, CommunicationParts::kWithoutAvatarCache);
    retrieve_ = graph.retrieve;
    communication_ = graph.communication;
    extension_ = graph.extension;
    extension_->setHostURLString(hostFor(server_.port()));
    setSetting(ZELKPushExtensionAppIDKey, Value("77"));
    setSetting(ZELKPushExtensionEncryptedUserIDKey, Value("local-uid"));
    setSetting(ZELKPushEnableNSELogKey, Value("enable"));
    extension_->setAppGroupKey(kGroup);
  }

  void setSetting(const std::string& key, const Value& value) {
    // A failed ASSERT returns only from this helper. The test is marked as failed, but its caller
    // carries on.
    ASSERT_TRUE(platform_.device->suiteDefaults(kGroup)->setObject(value, key));
  }

  // Sends one report and returns the event the server received.
  Value report(const Value& payload) {
    // Counting relative to the requests already recorded lets one test send several reports: for
    // the second one, before is 1 and 2 requests are expected.
    const std::size_t before = server_.requests(kPath).size();
    extension_->trackPushShowEventWithPayload(payload);
    const auto requests = server_.requests(kPath);
    EXPECT_EQ(requests.size(), before + 1);
    // Leaves before back() could be called on an empty list. The empty object keeps the caller's
    // lookups valid while the failure above is reported.
    if (requests.size() != before + 1) return Value::object();
    // Parses without throwing: malformed JSON yields a discarded value, which then fails the
    // is_array() check.
    const Value body = Value::parse(requests.back().body, nullptr, false);
    EXPECT_TRUE(body.is_array() && body.size() == 1 && body[0].is_object()) << body.dump();
    return body.is_array() && !body.empty() ? body[0] : Value::object();
  }

  std::optional<Value> storedLog() const {
    const auto container = platform_.device->containerPathForGroup(kGroup);
    return readPropertyListDictionary(*platform_.files,
                                      appendPathComponent(*container, kZELKNSELogFileName));
  }

  // Declared first and therefore destroyed last, after the fixture has let go of the extension
  // that sends to it.
  HttpTestServer server_;
  Platform platform_;
  std::shared_ptr<ZELKPushRetrieve> retrieve_;
  std::shared_ptr<ZELKPushCommunication> communication_;
  std::shared_ptr<ZELKPushExtension> extension_;
};

TEST_F(ShowEventTest, RequestIsAPrettyPrintedJsonArrayOfOneObjectWithTheCommonQuery) {
  extension_->trackPushShowEventWithPayload(Value{{"rid", 1}});
  const auto requests = server_.requests(kPath);
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(request.query.rfind("language=", 0), 0u) << request.query;
  // The 77 is the app id stored by build(). The ampersands on both sides show that it is neither
  // the first nor the last parameter.
  EXPECT_NE(request.query.find("&aid=77&"), std::string::npos);
  EXPECT_EQ(request.body.rfind("[\n  {\n", 0), 0u) << request.body;  // indented, multi-line
  const Value body = Value::parse(request.body);
  ASSERT_TRUE(body.is_array());
  ASSERT_EQ(body.size(), 1u);
  EXPECT_TRUE(body[0].is_object());
}

// Neighbouring layers are given the same key, so that the surviving value shows which one was
// applied later. For example, k_revoke_host is set by the revoke parameters and by the host block,
// and "host" remains; k_host_extra is set by the block and by the extra parameters, and "extra"
// remains. A new layer needs such a shared key with its neighbours, or its position goes
// unchecked.
TEST_F(ShowEventTest, LayersOverwriteInTheirOrder) {
  extension_->setRevokeParams(Value{{"from_rule_id", "9"}, {"k_revoke_host", "revoke"}});
  // The block receives the payload itself: seen_rid comes back as the text "42", although the
  // event's own rid has been turned into the number 42.
  extension_->setExtraParamBlock([](const Value& payload) -> std::optional<Value> {
    return Value{{"k_revoke_host", "host"},
                 {"k_host_extra", "host"},
                 {"language", "host-language"},
                 {"vopush_event_extra", "host"},
                 {"seen_rid", payload.value("rid", "")}};
  });
  extension_->setExtraEventParam("k_host_extra", Value("extra"));
  extension_->setExtraEventParam("k_extra_communication", Value("extra"));
  // Tries to override the outcome. The event still says "real_show", so the outcome is written
  // after the extra parameters.
  extension_->setExtraEventParam("event", Value("extra"));
  extension_->setExtraEventParam("attachment_errno", Value(0));
  communication_->setCommunicationParams(
      Value{{"k_extra_communication", "communication"}, {"avatar_cache_hit", 1}});

  // The ids mix text and numbers to show that both end up as numbers, and this rid64 is too large
  // for 32 bits.
  const Value event = report(Value{{"rid64", "123456789012"},
                                   {"rid", "42"},
                                   {"did", 9},
                                   {"aid", 5},
                                   {"group_id", "3"},
                                   {"vopush_event_extra", {{"k", {1, nullptr}}}}});
  // Base keys, as numbers and texts.
  EXPECT_EQ(event["rid64"], 123456789012);
  EXPECT_EQ(event["rid"], 42);
  EXPECT_EQ(event["did"], 9);
  EXPECT_EQ(event["aid"], 5);  // the payload's, over the common one
  EXPECT_EQ(event["group_id"], 3);
  EXPECT_EQ(event["client_time"], 1700000000);
  // The payload names no target account, so the key is sent as empty text and is_self is "0", even
  // though a local account is stored.
  EXPECT_EQ(event["vopush_sec_target_uid"], "");
  EXPECT_EQ(event["local_sec_uid"], "local-uid");
  EXPECT_EQ(event["is_self"], "0");
  EXPECT_EQ(event["real_filter"], "0");
  // Common parameters underneath everything.
  EXPECT_EQ(event["push_sdk_version"], "2.13.7");
  EXPECT_EQ(event["device_brand"], "Apple");
  EXPECT_EQ(event["language"], "host-language");
  // Each later layer wins.
  EXPECT_EQ(event["from_rule_id"], "9");
  EXPECT_EQ(event["seen_rid"], "42");
  EXPECT_EQ(event["k_revoke_host"], "host");
  // The payload's value replaces the host block's text and arrives whole, including the null
  // inside its list.
  EXPECT_EQ(event["vopush_event_extra"], Value({{"k", {1, nullptr}}}));
  EXPECT_EQ(event["k_host_extra"], "extra");
  // A zero is a value like any other and is not dropped as if it were missing.
  EXPECT_EQ(event["attachment_errno"], 0);
  EXPECT_EQ(event["k_extra_communication"], "communication");
  EXPECT_EQ(event["avatar_cache_hit"], 1);
  EXPECT_EQ(event["event"], "real_show");
  EXPECT_FALSE(event.contains("replace_push"));
}

// Missing ids are still sent, as the number 0, whereas a missing vopush_event_extra leaves its key
// out altogether.
TEST_F(ShowEventTest, PayloadWithoutIdsSendsZeros) {
  const Value event = report(Value::object());
  for (const char* key : {"rid64", "rid", "did", "aid", "group_id"}) EXPECT_EQ(event[key], 0);
  EXPECT_FALSE(event.contains("vopush_event_extra"));
}

TEST_F(ShowEventTest, CommunicationLayerOnlyFromSystemFifteen) {
  // Must come before setCommunicationParams, since it replaces communication_. The layer test
  // above covers the other side with version 17.0, where avatar_cache_hit does reach the event.
  build("14.8");
  communication_->setCommunicationParams(Value{{"avatar_cache_hit", 1}});
  EXPECT_FALSE(report(Value::object()).contains("avatar_cache_hit"));
}

// With none of the three flags set, the layer test gets "real_show", no replace_push key and
// real_filter "0". Here all of them are set and all three results change.
TEST_F(ShowEventTest, OutcomeFlags) {
  extension_->setIsDeleted(true);
  extension_->setIsRemoveOldReplacePush(true);
  extension_->setIsReplaced(true);
  const Value event = report(Value::object());
  EXPECT_EQ(event["event"], "intercept");
  EXPECT_EQ(event["replace_push"], "remove_old");
  EXPECT_EQ(event["real_filter"], "1");
}

TEST_F(ShowEventTest, AccountMatchFromTheLocalAndTheHistoricalIds) {
  setSetting(ZELKPushExtensionHistoricalUserIDsKey, Value({"old-uid", 42, "43"}));
  struct Case {
    // An empty optional leaves the key out of the payload, which differs from a JSON null. Both
    // must give empty text and no match.
    std::optional<Value> target;
    const char* sent;
    const char* isSelf;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "", "0"},
      {Value("local-uid"), "local-uid", "1"},
      {Value("old-uid"), "old-uid", "1"},
      {Value("stranger"), "stranger", "0"},
      {Value(42), "42", "1"},  // the list's number 42 reads as its text, as the local id does
      {Value(43), "43", "1"},  // the payload's number reads as text; the list holds "43"
      {Value(""), "", "0"},
      {Value(nullptr), "", "0"},
  };
  for (const auto& c : cases) {
    Value payload = Value::object();
    if (c.target) payload["vopush_sec_target_uid"] = *c.target;
    const Value event = report(payload);
    EXPECT_EQ(event["vopush_sec_target_uid"], c.sent) << payload.dump();
    EXPECT_EQ(event["is_self"], c.isSelf) << payload.dump();
  }
}

// A numeric local id compares as its decimal text, as the replacement step reads it; it is sent
// as stored.
TEST_F(ShowEventTest, ANumericLocalIdMatchesItsTextAndIsSentAsStored) {
  // Replaces the "local-uid" stored by build(). The comparison uses the text "42", but
  // local_sec_uid must remain a number.
  setSetting(ZELKPushExtensionEncryptedUserIDKey, Value(42));
  const Value event = report(Value{{"vopush_sec_target_uid", "42"}});
  EXPECT_EQ(event["is_self"], "1");
  EXPECT_EQ(event["local_sec_uid"], Value(42));
}

// The second payload has no rid, so its event carries 0 and its entry goes under "0". The two
// reports therefore leave two entries instead of one overwriting the other.
TEST_F(ShowEventTest, LogEntryUnderTheRidAsText) {
  report(Value{{"rid", 42}, {"rid64", "7"}});
  report(Value{{"rid64", "8"}});
  const auto log = storedLog();
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->contains("42"));
  ASSERT_TRUE(log->contains("0"));
  EXPECT_EQ(log->at("42").at("rid"), 42);
  EXPECT_EQ(log->at("42").at("rid64"), 7);
  EXPECT_EQ(log->at("42").at("event"), "real_show");
  // Milliseconds made from whole seconds: 1700000000.9 is cut to 1700000000 and multiplied by
  // 1000.
  EXPECT_EQ(log->at("42").at("nse_log_time"), 1700000000000);
  EXPECT_EQ(log->at("0").at("rid64"), 8);
}

TEST_F(ShowEventTest, RidReplacedByNonTextGetsAUuidLogIdentifier) {
  // The extra parameters are applied over the payload's ids, so the event's rid becomes an empty
  // array. That gives no text for a log key, and a generated identifier is used instead.
  extension_->setExtraEventParam("rid", Value::array());
  report(Value{{"rid", 42}});
  const auto log = storedLog();
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);
  EXPECT_TRUE(std::regex_match(log->begin().key(), std::regex("[0-9A-F-]{36}")));
}

TEST_F(ShowEventTest, RefusedConnectionAddsAFailureEntryPointingAtTheFirst) {
  extension_->setHostURLString(hostFor(closedPort()));
  // Called directly because report() expects a request to arrive, and here none can.
  extension_->trackPushShowEventWithPayload(Value{{"rid", "42"}});
  const auto log = storedLog();
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 2u);
  ASSERT_TRUE(log->contains("42"));
  for (const auto& [key, entry] : log->items()) {
    // Skips the ordinary entry. The size check above leaves exactly one other, the failure entry,
    // whose rid "42" is the key of the first.
    if (key == "42") continue;
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
    EXPECT_EQ(entry.at("rid"), "42");
    EXPECT_EQ(
        entry.at("push_show_error").get<std::string>().rfind("Error Domain=NSURLErrorDomain", 0),
        0u);
    // Text with six decimals that keeps the fraction of the clock, unlike nse_log_time in the same
    // entry.
    EXPECT_EQ(entry.at("push_show_time"), "1700000000.900000");
    EXPECT_EQ(entry.at("nse_log_time"), 1700000000000);
  }
}

// Only a transport failure adds a second log entry. An HTTP answer, even a 500, leaves just the
// entry for the event.
TEST_F(ShowEventTest, ErrorStatusCountsAsSent) {
  server_.route("POST", kPath, Answer{.status = 500, .body = "broken"});
  report(Value{{"rid", 42}});
  EXPECT_EQ(storedLog()->size(), 1u);
}

TEST_F(ShowEventTest, ReturnsWithinItsBoundWhenTheServerNeverAnswers) {
  // Shortens the wait to 0.2 seconds. It has to run before the host URL is set below, because
  // build() resets that URL.
  build("17.0", 0.2);
  server_.fault("POST", kPath, Fault::kNeverAnswer);
  extension_->setHostURLString(hostFor(server_.rawPort()));
  // Real elapsed time is needed here, and the platform's own clock stands still at kNow.
  const auto start = std::chrono::steady_clock::now();
  extension_->trackPushShowEventWithPayload(Value{{"rid", 42}});
  // The request timeout (5 s) has not passed: the wait alone ended the call.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // The wait may end before the request has reached the server on a busy machine.
  EXPECT_TRUE(server_.waitForRequests(1));
  EXPECT_EQ(server_.requests(kPath).size(), 1u);
  EXPECT_EQ(storedLog()->size(), 1u);  // no failure entry yet
}

TEST_F(ShowEventTest, ValuesJsonCannotCarryAreConvertedAndTheEventIsSent) {
  extension_->setExtraParamBlock([](const Value&) -> std::optional<Value> {
    // Each value takes two routes, the JSON request and the property list log. The bytes of "hi!"
    // become the Base64 text "aGkh" in the request but stay binary in the log. The byte 0xff is
    // never valid in UTF-8 and becomes U+FFFD in both. A null is sent in the request but left out
    // of the log.
    return Value{{"data", Value::binary({'h', 'i', '!'})},
                 {"broken", std::string("a\xff"
                                        "b")},
                 {"nan", std::numeric_limits<double>::quiet_NaN()},
                 {"gone_in_log", nullptr}};
  });
  const Value event = report(Value{{"rid", 42}});
  EXPECT_EQ(event["data"], "aGkh");
  EXPECT_EQ(event["broken"],
            "a\xef\xbf\xbd"
            "b");
  // JSON has no form for NaN, so it is sent as null.
  EXPECT_TRUE(event["nan"].is_null());
  EXPECT_TRUE(event["gone_in_log"].is_null());

  const auto log = storedLog();
  ASSERT_TRUE(log);
  const Value& entry = log->at("42");
  EXPECT_EQ(entry.at("data"), Value::binary({'h', 'i', '!'}));
  EXPECT_EQ(entry.at("broken"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_FALSE(entry.contains("gone_in_log"));
}

// The exception must not escape the tracker: the event is still sent, with its other layers
// intact.
TEST_F(ShowEventTest, HostBlockThatThrowsAddsNothing) {
  extension_->setExtraParamBlock(
      [](const Value&) -> std::optional<Value> { throw std::runtime_error("host bug"); });
  EXPECT_EQ(report(Value{{"rid", 42}})["rid"], 42);
}

TEST_F(ShowEventTest, LateWritersOfExtraParametersNeverTearTheReport) {
  std::atomic<bool> stop{false};
  // Changes the extra parameters while reports are being built, so a report may meet late_errno
  // either present or already removed. The loop below therefore checks its type only when it is
  // there, and never a particular value.
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      extension_->setExtraEventParam("late_errno", Value(i));
      // At 64 characters the text exceeds the in-place buffer of common std::string
      // implementations, so concurrent access would involve heap memory that is being replaced.
      extension_->setExtraEventParam("late_text", Value(std::string(64, 'a' + i % 26)));
      extension_->removeExtraEventParam("late_errno");
    }
  });
  for (int i = 0; i < 20; ++i) {
    const Value event = report(Value{{"rid", i}});
    EXPECT_EQ(event["rid"], i);
    if (event.contains("late_errno")) {
      EXPECT_TRUE(event["late_errno"].is_number());
    }
  }
  // Must be set before join(), which would otherwise wait forever. Keep ASSERT out of the loop
  // above: returning early would destroy a thread that is still joinable, and that ends the
  // process.
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace zelk
