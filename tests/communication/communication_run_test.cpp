// Communication pushes through the built `zelkpush run`, one process per run as on a device: the
// delivered content carries the sender and the avatar file, the show event carries the cache
// metrics ("download" first, "disk" in the next process), and below 15.0 nothing changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/cli/tool_runner.h"
#include "tests/communication/communication_fixture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/base/wire.h"

namespace zelk::test {
namespace {

using wire::kShowEventPath;
// Both the route and the request count use this path, so the number of requests on it tells
// whether a run went to the network or used a cache.
constexpr const char* kAvatarPath = "/avatar/ann.png";

// Each call of run() is a process of its own, so two runs share only what lies under the same
// device home and what the loopback server has recorded.
class CommunicationRunTest : public zelk::testing::TempHomeTest {
 protected:
  void SetUp() override {
    server_.route("GET", kAvatarPath,
                  Answer{.body = stringFromBytes(pngBytes("ann")), .contentType = "image/png"});
  }

  // The name picks a folder under the test's home. Runs given the same name act as the same device
  // and see each other's disk cache and settings.
  std::string device(const std::string& name = "device") const { return homePath(name); }

  // Points the app groups' push host at the loopback server, so the show event stays local.
  void useLoopbackPushHost(const std::string& deviceHome) {
    // Opens the device home from the test process and writes the setting where the tool will read
    // it. It has to be called before run(), or the show event would not go to server_ and
    // lastShowEvent() would find nothing.
    const Platform platform = makeLinuxPlatform(LinuxPlatformOptions{deviceHome, {}, {}, {}});
    // The host is stored for both app groups, so the test does not depend on which of them the
    // tool reads.
    for (const char* group : {kZELKStoreAppGroup, kZELKInHouseAppGroup}) {
      ASSERT_TRUE(platform.device->suiteDefaults(group)->setObject(Value(server_.url("")),
                                                                   kZELKPushHostKey));
    }
  }

  // Every call writes the same payload.json, so a second call in one test replaces the first
  // payload. The title can be passed empty because the sender's name falls back to it.
  std::string payloadFile(const Value& args, const std::string& title = "New message") {
    const Value payload = {
        {"aps",
         {{"alert", {{"title", title}, {"body", "See you at eight"}}}, {"mutable-content", 1}}},
        {"rid64", "9001"},
        {"apns_avatar_arg", args}};
    const std::string path = homePath("payload.json");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a tool process opens it.
    std::ofstream(path) << payload.dump();
    return path;
  }

  // Runs the tool and answers its JSON result.
  Value run(const std::string& deviceHome, const std::string& osVersion,
            const std::string& payload) {
    const auto result =
        zelk::testing::runTool({"run", "--home", deviceHome, "--os-version", osVersion, payload});
    EXPECT_EQ(result.status, 0) << result.err;
    // Parsing does not throw: output that is not JSON becomes a discarded value, and the check
    // below then prints the raw output.
    Value json = Value::parse(result.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << result.out;
    return json;
  }

  // The event dictionary of the latest show event.
  Value lastShowEvent() {
    const auto events = server_.requests(kShowEventPath);
    EXPECT_FALSE(events.empty());
    // back() on an empty list is undefined, so a missing event returns an empty object after the
    // failure has been noted.
    if (events.empty()) return Value::object();
    const Value body = Value::parse(events.back().body, nullptr, false);
    // The event is posted as a JSON array holding exactly one dictionary.
    EXPECT_TRUE(body.is_array() && body.size() == 1) << events.back().body;
    return body.is_array() && !body.empty() ? body[0] : Value::object();
  }

  Value annArgs() const {
    return {{"is_communication", 1},
            {"display_name", "Ann"},
            {"phone", "+15550100"},
            {"avatar_url", server_.url(kAvatarPath)},
            {"conversation_identifier", "conv-1"},
            {"direction", "incoming"},
            {"service_name", "zelkchat"}};
  }

  HttpTestServer server_;
};

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return bytesFromString(buffer.str());
}

// Two processes share one device home. The first downloads the avatar and reports "download" with
// a metric; the second finds it on disk, reports "disk" without one, and the server sees a single
// request.
TEST_F(CommunicationRunTest, AvatarIsDownloadedThenFoundOnDiskByTheNextProcess) {
  useLoopbackPushHost(device());
  const std::string payload = payloadFile(annArgs());

  const Value first = run(device(), "15.0", payload);
  // These values are const, and operator[] on a const object needs the key to exist. That holds
  // because absent data is written as null and not left out.
  const Value& communication = first["content"]["communication"];
  ASSERT_TRUE(communication.is_object()) << first.dump();
  EXPECT_EQ(communication["sender"]["display_name"], "Ann");
  EXPECT_EQ(communication["sender"]["handles"],
            (Value::array({{{"type", "phone"}, {"value", "+15550100"}}})));
  // The arguments carry no contact_identifier, so the phone number stands in for it.
  EXPECT_EQ(communication["sender"]["contact_identifier"], "+15550100");
  EXPECT_EQ(communication["conversation_identifier"], "conv-1");
  EXPECT_EQ(communication["service_name"], "zelkchat");
  // No message_type was sent, so this is the parser's default for text.
  EXPECT_EQ(communication["message_type"], 1);
  EXPECT_EQ(communication["direction"], "incoming");
  EXPECT_TRUE(communication["group_name"].is_null());
  const std::string avatarPath = communication["sender"]["avatar_path"].get<std::string>();
  // rfind with position 0 tests for a prefix: it returns 0 only if the path starts with the
  // device's cache folder.
  EXPECT_EQ(avatarPath.rfind(device() + "/Library/Caches/", 0), 0u) << avatarPath;
  EXPECT_EQ(readFile(avatarPath), pngBytes("ann"));
  EXPECT_EQ(first["content"]["title"], "New message") << "the text stays as the pipeline made it";

  Value event = lastShowEvent();
  // value() returns "" when the key is missing, so an absent field shows up as a failed comparison
  // and not as an exception.
  EXPECT_EQ(event.value("cache_location", ""), "download");
  ASSERT_TRUE(event.contains("metric"));
  EXPECT_TRUE(event["metric"].is_number());
  EXPECT_FALSE(event.contains("err_code"));
  EXPECT_FALSE(event.contains("update_error"));

  // The donation is on record for the user to read.
  std::ifstream donations(device() + "/Library/Intents/donations.jsonl");
  std::string line;
  // Asserted because parsing an empty line below would throw.
  ASSERT_TRUE(std::getline(donations, line));
  EXPECT_EQ(Value::parse(line)["direction"], "incoming");

  // A new process on the same device: the memory level is gone, the disk level answers.
  const Value second = run(device(), "15.0", payload);
  // The same image on the same device keeps its file, so the path from the first run is expected
  // again.
  EXPECT_EQ(second["content"]["communication"]["sender"]["avatar_path"], avatarPath);
  event = lastShowEvent();
  EXPECT_EQ(event.value("cache_location", ""), "disk");
  EXPECT_FALSE(event.contains("metric"));
  EXPECT_EQ(server_.requests(kAvatarPath).size(), 1u);
}

// The payload is the one that yields a sender at 15.0. Here the event is still sent, but without
// any of the communication keys, the avatar is not requested and no donation folder appears.
TEST_F(CommunicationRunTest, BelowVersion15NothingChanges) {
  useLoopbackPushHost(device());
  const Value result = run(device(), "14.0", payloadFile(annArgs()));
  EXPECT_TRUE(result["content"]["communication"].is_null());
  EXPECT_EQ(result["content"]["title"], "New message");
  const Value event = lastShowEvent();
  for (const char* key : {"cache_location", "metric", "err_code", "err_msg", "update_error"}) {
    EXPECT_FALSE(event.contains(key)) << key;
  }
  EXPECT_TRUE(server_.requests(kAvatarPath).empty());
  EXPECT_FALSE(std::filesystem::exists(device() + "/Library/Intents"));
}

// Two failures meet in one run: the avatar answers 404 and the update is rejected for lack of a
// sender. The event reports them under separate keys, and the push is still delivered.
TEST_F(CommunicationRunTest, MissingAvatarAndAnonymousSenderAreReported) {
  useLoopbackPushHost(device());
  server_.route("GET", "/avatar/gone.png", Answer{.status = 404});
  Value args = {{"is_communication", true}, {"avatar_url", server_.url("/avatar/gone.png")}};
  // No name, no title, no handle: the device refuses to show the push as a message.
  const Value result = run(device(), "15.0", payloadFile(args, ""));
  EXPECT_TRUE(result["content"]["communication"].is_null());
  EXPECT_EQ(result["delivered"], true);
  const Value event = lastShowEvent();
  EXPECT_EQ(event.value("cache_location", ""), "download");
  // The code is the text "0", not a number, so the presence of err_code marks the failure and not
  // a nonzero value.
  EXPECT_EQ(event.value("err_code", ""), "0");
  EXPECT_EQ(event.value("err_msg", ""), "download cache data error");
  EXPECT_NE(event.value("update_error", "").find("UNErrorDomain"), std::string::npos)
      << event.dump();
}

}  // namespace
}  // namespace zelk::test
