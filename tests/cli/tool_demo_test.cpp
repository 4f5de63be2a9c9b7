// `zelkpush demo`: the story runs on a fresh home against the mock server, and every push shows
// the behaviour it names. Checked through the demo's JSON form; the human form is checked for
// the things a person reads (cards, show events, where the files are).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/cli/tool_test_support.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::cli {
namespace {

using testing::runCommand;

class ToolDemoTest : public zelk::testing::TempHomeTest {
 protected:
  // The demo's record of one push, by name.
  static const Value& push(const Value& demo, const std::string& name) {
    for (const auto& entry : demo["pushes"]) {
      if (entry["name"] == name) return entry;
    }
    static const Value none;
    ADD_FAILURE() << "no push named " << name;
    return none;
  }
  static const Value& content(const Value& demo, const std::string& name) {
    return push(demo, name)["result"]["content"];
  }
};

TEST_F(ToolDemoTest, EveryPushShowsTheBehaviourItNames) {
  const std::string device = homePath("device");
  auto run = runCommand({"demo", "--home", device, "--json", "--stall-budget", "1"});
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const Value demo = run.json();
  ASSERT_TRUE(demo.is_object()) << run.out;
  ASSERT_EQ(demo["pushes"].size(), 9u);
  EXPECT_EQ(demo["settings"][ZELKPushEnableNSELogKey], "enable");
  EXPECT_EQ(demo["settings"][kZELKPushHostKey], demo["server"]);

  for (const auto& entry : demo["pushes"]) {
    EXPECT_TRUE(entry["result"]["delivered"].get<bool>()) << entry["name"];
    // A push whose time ran out is over for the extension: it reports nothing.
    if (entry["name"] == "stalled") {
      EXPECT_TRUE(entry["show_event"].is_null()) << entry["show_event"];
      continue;
    }
    ASSERT_TRUE(entry["show_event"].is_object()) << entry["name"] << " has no show event";
    EXPECT_TRUE(std::filesystem::exists(entry["preview"].get<std::string>()));
  }

  // A plain push: as sent, with the default sound.
  EXPECT_EQ(content(demo, "plain")["title"], "Lunch?");
  EXPECT_EQ(content(demo, "plain")["sound"], Value({{"kind", "default"}}));
  EXPECT_EQ(push(demo, "plain")["show_event"]["event"], "real_show");
  EXPECT_EQ(push(demo, "plain")["show_event"]["is_self"], "1");

  // The image is downloaded from the mock server and attached.
  const Value& image = content(demo, "image");
  ASSERT_EQ(image["attachments"].size(), 1u);
  EXPECT_EQ(image["attachments"][0]["type_hint"], "public.png");
  EXPECT_TRUE(std::filesystem::exists(image["attachments"][0]["path"].get<std::string>()));
  EXPECT_EQ(push(demo, "image")["show_event"]["attachment_errno"], 0);

  // Another account's push: the server is asked and its disguise is shown.
  const Value& replaced = push(demo, "replaced");
  bool asked = false;
  for (const auto& request : replaced["server_requests"]) {
    if (request["kind"] != "replace") continue;
    asked = true;
    EXPECT_EQ(request["form"]["vopush_sec_target_uid"], "acct-ben");
    EXPECT_EQ(request["form"]["local_sec_uid"], "acct-ann");
  }
  EXPECT_TRUE(asked);
  EXPECT_EQ(replaced["result"]["content"]["title"], "You have a new message");
  EXPECT_EQ(replaced["show_event"]["real_filter"], "1");
  EXPECT_EQ(replaced["show_event"]["is_self"], "0");

  // The repeat removes the first push and is silent.
  const Value& repeated = push(demo, "repeated");
  EXPECT_EQ(repeated["removed"], Value::array({"demo-1-plain"}));
  EXPECT_TRUE(repeated["result"]["content"]["sound"].is_null());
  EXPECT_EQ(repeated["show_event"]["event"], "intercept");

  // The revoke push is remembered; the withdrawn push shows the revoke push's text.
  EXPECT_EQ(push(demo, "revoke")["show_event"]["withdraw_type"], 2);
  EXPECT_EQ(content(demo, "withdrawn")["title"], "Message withdrawn");
  EXPECT_EQ(content(demo, "withdrawn")["user_info"]["revoke_id"], "7006");

  // The custom sound is fetched into the app group's sounds folder.
  EXPECT_EQ(content(demo, "sound")["sound"], Value({{"kind", "named"}, {"name", "chime.wav"}}));
  EXPECT_TRUE(std::filesystem::exists(device + "/AppGroups/" + kZELKStoreAppGroup +
                                      "/Library/Sounds/chime.wav"));
  EXPECT_FALSE(push(demo, "sound")["show_event"].contains("ring_errno"));

  // The message push becomes a communication notification with the avatar.
  const Value& communication = content(demo, "message")["communication"];
  ASSERT_TRUE(communication.is_object()) << content(demo, "message").dump();
  EXPECT_EQ(communication["sender"]["display_name"], "Ann Lee");
  const Value& avatar = communication["sender"]["avatar_path"];
  ASSERT_TRUE(avatar.is_string());
  EXPECT_TRUE(std::filesystem::exists(avatar.get<std::string>()));

  // The attachment that never comes: the time budget delivers the push as it came.
  const Value& stalled = push(demo, "stalled")["result"];
  EXPECT_TRUE(stalled["expired"].get<bool>());
  EXPECT_EQ(stalled["content"]["title"], "Video from Ben");
  EXPECT_EQ(stalled["content"]["attachments"], Value::array());

  // The extension log was switched on, so it holds one entry per push id ("rid") reported: the
  // repeated push shares the first push's id, the withdrawn push carries the revoke push's.
  EXPECT_TRUE(std::filesystem::exists(demo["log"].get<std::string>()));
  std::set<std::string> reportedIds;
  for (const auto& each : demo["pushes"]) {
    if (each["show_event"].is_object()) reportedIds.insert(each["show_event"]["rid"].dump());
  }
  std::set<std::string> loggedIds;
  for (const auto& entry : runCommand({"log", "--home", device, "--json"}).json()) {
    loggedIds.insert(entry["identifier"].get<std::string>());
  }
  EXPECT_EQ(loggedIds, reportedIds);
}

TEST_F(ToolDemoTest, HumanFormShowsCardsEventsAndWhereThingsAre) {
  const std::string device = homePath("device");
  auto run = runCommand({"demo", "--home", device, "--stall-budget", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* text : {"mock push server   http://127.0.0.1:", "── 1. A plain push", "│ Lunch?",
                           "show event received: event=real_show", "the server answered",
                           "removed:", "Where things are", "zelkpush log --home "}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
  EXPECT_NE(run.err.find("waiting for the attachment"), std::string::npos) << run.err;
}

TEST_F(ToolDemoTest, RefusesAHomeThatHoldsFiles) {
  std::filesystem::create_directories(homePath("used"));
  std::ofstream(homePath("used/file")) << "x";
  auto run = runCommand({"demo", "--home", homePath("used")});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("empty home"), std::string::npos);
  EXPECT_TRUE(run.out.empty());
}

}  // namespace
}  // namespace zelk::cli
