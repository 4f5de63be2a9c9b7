// Hostile payloads through the whole extension: every key the extension reads given a value of
// every wrong kind, huge texts and lists, deep nesting, text that is not valid UTF-8, and URLs
// with spaces or schemes other than the web's. Each push must be delivered, and nothing may be
// written outside the extension's folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hostile/hostile_fixture.h"
#include "tests/support/deep_values.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk::testing {
namespace {

// Every payload key the extension reads, top level and inside "apns_avatar_arg".
const std::vector<std::string> kPayloadKeys(std::begin(wire::kPayloadKeys),
                                            std::end(wire::kPayloadKeys));
const std::vector<std::string> kAvatarKeys(std::begin(wire::avatar::kAll),
                                           std::end(wire::avatar::kAll));

// One value of each kind, the edges of the number ranges included.
std::vector<Value> valuesOfEveryKind() {
  return {Value(nullptr),
          Value(true),
          Value(INT64_MIN),
          Value(UINT64_MAX),
          Value(1e308),
          Value(""),
          Value("not a number"),
          Value::array({1, "two", nullptr}),
          Value::object({{"nested", {{"deeper", Value::array()}}}}),
          Value::binary({0x00, 0xff, 0x10})};
}

Value nestedArrays(int depth) {
  Value value = "bottom";
  for (int i = 0; i < depth; ++i) value = Value::array({std::move(value)});
  return value;
}

// depth dictionaries, one inside the other, around a text.
Value nestedObjects(int depth, const std::string& key) {
  Value value = "bottom";
  for (int i = 0; i < depth; ++i) value = Value::object({{key, std::move(value)}});
  return value;
}

// The deepest value a payload key may hold: the payload's dictionary is one level more.
constexpr int kDeepest = static_cast<int>(Limits{}.maxValueDepth) - 1;

class HostilePayloadTest : public HostileTest {};

TEST_F(HostilePayloadTest, EveryKeyOfEveryWrongKindIsDeliveredAndWritesNothingElsewhere) {
  const TreeSnapshot before = snapshot();
  for (const std::string& key : kPayloadKeys) {
    for (const Value& value : valuesOfEveryKind()) {
      SCOPED_TRACE(key + " = " + value.dump());
      expectDelivered(deliver(mutablePayload({{key, value}})));
    }
  }
  for (const std::string& key : kAvatarKeys) {
    for (const Value& value : valuesOfEveryKind()) {
      SCOPED_TRACE("apns_avatar_arg." + key + " = " + value.dump());
      expectDelivered(deliver(mutablePayload(
          {{"apns_avatar_arg", {{"is_communication", 1}, {"conversation_type", 1}, {key, value}}},
           {"rid64", "avatar"}})));
    }
  }
  // An "alert" of every kind around a mutable push: only text shows (and is delivered through
  // the extension); anything else shows nothing, so the device never hands the push over.
  for (const Value& value : valuesOfEveryKind()) {
    SCOPED_TRACE("aps.alert = " + value.dump());
    const ServiceHostResult result = deliver({{"aps", {{"alert", value}, {"mutable-content", 1}}}});
    if (value.is_string() && !value.get<std::string>().empty()) {
      expectDelivered(result);
    } else {
      EXPECT_FALSE(result.delivered);
      EXPECT_FALSE(result.ranExtension);
    }
  }
  expectSameTree(before, snapshot());
}

TEST_F(HostilePayloadTest, HugeTextsListsAndDeepNestingAreDelivered) {
  // A push payload is at most a few KiB; these are far beyond it.
  const std::string huge(512 * 1024, 'x');
  Value longList = Value::array();
  for (int i = 0; i < 20000; ++i) longList.push_back(i);
  struct Case {
    std::string name;
    Value extra;
  };
  const std::vector<Case> cases = {
      {"huge texts",
       {{"rid64", huge},
        {"rid", huge},
        {"new_alert", {{"title", huge}, {"content", huge}}},
        {"vopush_event_extra", huge},
        {"revoke_id", huge}}},
      {"huge push id of an ordinary push after the revoke", {{"rid64", huge}, {"ts", 1}}},
      {"huge lists", {{"vopush_event_extra", longList}, {"group_id", longList}}},
      {"huge avatar arguments",
       {{"apns_avatar_arg",
         {{"is_communication", 1},
          {"display_name", huge},
          {"conversation_identifier", huge},
          {"recipient_count", longList}}}}},
      // As deep as the depth limit allows: the payload's own dictionary is the first level.
      {"deep arrays", {{"rid64", "deep"}, {"vopush_event_extra", nestedArrays(kDeepest)}}},
      {"deep objects", {{"new_alert", nestedObjects(kDeepest, "title")}}},
      {"deep revoke payload", {{"revoke_id", "deep"}, {"payload", nestedObjects(kDeepest, "x")}}},
      {"deep ordinary payload consuming it", {{"rid64", "deep"}, {"ts", 2}}},
  };
  const TreeSnapshot before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ServiceHostResult result = deliver(mutablePayload(c.extra));
    expectDelivered(result);
  }
  expectSameTree(before, snapshot());
}

// Payloads nested past the depth limit: 100,000 levels ended the process (every copy, print and
// clean-up recursed once per level). The host refuses them before making anything of them, the
// entry hands the content back as it came without reading it, and nothing is written.
TEST_F(HostilePayloadTest, PayloadsNestedPastTheDepthLimitAreRefusedWithoutACrash) {
  struct Case {
    std::string name;
    std::string key;  // empty: the whole payload is the deep value
    std::size_t levels;
    bool dictionaries;
  };
  const std::vector<Case> cases = {
      {"arrays at the top", "", 100000, false},
      {"dictionaries at the top", "", 100000, true},
      {"arrays under new_alert", "new_alert", 100000, false},
      {"dictionaries under new_alert", "new_alert", 100000, true},
      {"dictionaries under apns_avatar_arg", "apns_avatar_arg", 100000, true},
      {"arrays under apns_avatar_arg", "apns_avatar_arg", 100000, false},
      {"one level past the limit", "new_alert", Limits{}.maxValueDepth, true},
  };
  auto service = std::make_shared<NotificationService>(extension);
  const TreeSnapshot before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built in place: copying the value would itself recurse once per level.
    Value payload = c.key.empty() ? deepValue(c.levels, c.dictionaries) : mutablePayload();
    if (!c.key.empty()) payload[c.key] = deepValue(c.levels, c.dictionaries);

    const ServiceHostResult result = deliver(payload);
    EXPECT_FALSE(result.delivered);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->code, NSPropertyListReadCorruptError);
    EXPECT_NE(result.error->localizedDescription.find("deeper than 512 levels"), std::string::npos);

    // The entry itself, as an embedding app would call it.
    UNNotificationRequest request;
    request.identifier = "deep";
    request.content.title = "As it came";
    request.content.userInfo = std::move(payload);
    int calls = 0;
    service->didReceiveNotificationRequest(request, [&](const UNNotificationContent& shown) {
      ++calls;
      EXPECT_EQ(&shown, &request.content) << "the deep content was copied";
    });
    EXPECT_EQ(calls, 1);
    service->serviceExtensionTimeWillExpire();  // delivers nothing more
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(service->pipelineError().has_value());
    EXPECT_EQ(service->pipelineError()->code, NSPropertyListReadCorruptError);
  }
  EXPECT_TRUE(server.requests().empty()) << "a refused payload reached the push server";
  expectSameTree(before, snapshot());
}

TEST_F(HostilePayloadTest, TextThatIsNotUtf8IsDeliveredAndReported) {
  const std::string broken = "bad \xff\xfe text \xc3";
  EXPECT_TRUE(platform.device->suiteDefaults(kHostileGroup)
                  ->setObject(Value("enable"), "kZELKPushEnableNSELogKey"));
  const TreeSnapshot before = snapshot();
  const ServiceHostResult revoke =
      deliver(mutablePayload({{"rid64", broken},
                              {"rid", broken},
                              {"revoke_id", "u8"},
                              {broken, broken},
                              {"vopush_event_extra", {{broken, broken}}},
                              {"new_alert", {{"title", broken}}}}));
  expectDelivered(revoke);
  const ServiceHostResult consumer = deliver(mutablePayload({{"rid64", "u8"}, {"ts", 5}}));
  expectDelivered(consumer);
  const ServiceHostResult communication =
      deliver(mutablePayload({{"rid64", "u8-2"},
                              {"apns_avatar_arg",
                               {{"is_communication", 1},
                                {"display_name", broken},
                                {"speakable_group_name", broken},
                                {"conversation_type", 1},
                                {"direction", broken},
                                {"conversation_identifier", broken}}}}));
  expectDelivered(communication);
  // Every show event still reached the server as JSON.
  for (const auto& request : server.requests(kShowEventPath)) {
    EXPECT_FALSE(Value::parse(request.body, nullptr, false).is_discarded()) << request.body;
  }
  EXPECT_EQ(server.requests(kShowEventPath).size(), 3u);
  expectSameTree(before, snapshot());
}

TEST_F(HostilePayloadTest, UrlsWithSpacesOrOtherSchemesFetchNothingAndAttachNothing) {
  const std::string secret = outer_ / "secret.png";
  {
    std::FILE* file = std::fopen(secret.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("\x89PNG not really", file);
    std::fclose(file);
  }
  server.route("GET", "/media/a b.png", test::Answer{.body = "x", .contentType = "image/png"});
  const std::vector<std::string> urls = {
      server.url("/media/a b.png"),
      " " + server.url("/media/photo.png"),
      "file://" + secret,
      secret,
      "ftp://127.0.0.1/secret.png",
      "gopher://127.0.0.1:70/1",
      "dict://127.0.0.1:2628/d:secret",
      "data:image/png;base64,iVBORw0KGgo=",
      "javascript:alert(1)",
      "http://127.0.0.1:1/../../secret.png",
      "http://[::1",
      "\thttp://127.0.0.1/",
  };
  const TreeSnapshot before = snapshot();
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const ServiceHostResult result = deliver(
        mutablePayload({{"rid64", "urls"},
                        {"attachment", url},
                        {"sound_url", url},
                        {"apns_avatar_arg", {{"is_communication", 1}, {"avatar_url", url}}}}));
    expectDelivered(result);
    if (result.content) {
      EXPECT_TRUE(result.content->attachments.empty());
    }
  }
  EXPECT_TRUE(filesIn(soundsFolder()).empty());
  for (const auto& request : server.requests()) {
    EXPECT_TRUE(request.path == kShowEventPath || request.path == kReplacePath)
        << "fetched " << request.path;
  }
  expectSameTree(before, snapshot());
}

}  // namespace
}  // namespace zelk::testing
