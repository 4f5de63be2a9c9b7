// `check` and `run` read a push through the same device model: for every shape of payload, what
// check says the device does with it (what it shows, whether the extension runs) is what run then
// does, whether check reads the payload as a file or as a line of JSON Lines, and run exits 1
// when the device shows nothing. Check never says the extension does not run when it does.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/tool_runner.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/value.h"

namespace zelk {
namespace {

using testing::runTool;

class CheckRunAgreementTest : public testing::TempHomeTest {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = homePath(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(CheckRunAgreementTest, CheckSaysWhatRunDoesForEveryShapeOfPush) {
  struct Case {
    const char* name;
    Value aps;  // null: the payload has no "aps"
    const char* presentation;
    bool extensionRuns;
    const char* text = nullptr;  // the payload's text as written, when not `aps` with a rid64
  };
  const Case cases[] = {
      {"alert-mutable",
       {{"alert", {{"title", "T"}, {"body", "B"}}}, {"mutable-content", 1}},
       "alert",
       true},
      {"alert-not-mutable", {{"alert", "body only"}}, "alert", false},
      {"loc-key-only",
       {{"alert", {{"loc-key", "GREETING"}}}, {"mutable-content", 1}},
       "alert",
       true},
      {"title-as-number", {{"alert", {{"title", 5}}}, {"mutable-content", 1}}, "nothing", false},
      {"empty-texts",
       {{"alert", {{"title", ""}, {"body", ""}}}, {"mutable-content", 1}},
       "nothing",
       false},
      {"background", {{"content-available", 1}}, "background", false},
      {"background-mutable",
       {{"content-available", 1}, {"mutable-content", 1}},
       "background",
       false},
      {"badge-only", {{"badge", 4}, {"mutable-content", 1}}, "badge only", false},
      {"sound-only", {{"sound", "default"}}, "sound only", false},
      {"empty-aps", Value::object(), "nothing", false},
      {"no-aps", nullptr, "nothing", false},
      // Shapes the linter has more to say about: what it says of the device stays what run does.
      {"critical-as-text",
       {{"alert", "x"}, {"sound", {{"name", "a.caf"}, {"critical", "1"}}}, {"mutable-content", 1}},
       "alert",
       true},
      {"mutable-as-text", {{"alert", "x"}, {"mutable-content", "1"}}, "alert", true},
      {"mutable-misspelled", {{"alert", "x"}, {"mutable_content", 1}}, "alert", false},
      {"background-as-text", {{"content-available", "1"}}, "background", false},
      {"aps-misspelled", nullptr, "nothing", false, R"({"Aps": {"alert": "x"}, "rid64": "77"})"},
      {"flag-at-top-level", nullptr, "alert", false,
       R"({"aps": {"alert": "x"}, "mutable-content": 1, "rid64": "77"})"},
      {"subtitle-only", {{"alert", {{"subtitle", "S"}}}, {"mutable-content", 1}}, "alert", true},
      {"alert-blank", {{"alert", " "}, {"mutable-content", 1}}, "alert", true},
      {"alert-empty-text", {{"alert", ""}, {"mutable-content", 1}}, "nothing", false},
      {"alert-list", {{"alert", {"x"}}, {"mutable-content", 1}}, "nothing", false},
      {"aps-list", {1}, "nothing", false},
      {"title-null",
       {{"alert", {{"title", nullptr}, {"body", "b"}}}, {"mutable-content", 1}},
       "alert",
       true},
      {"launch-image-only",
       {{"alert", {{"launch-image", "a.png"}}}, {"mutable-content", 1}},
       "nothing",
       false},
      {"background-with-alert",
       {{"alert", "x"}, {"content-available", 1}, {"mutable-content", 1}},
       "alert",
       true},
      {"badge-zero", {{"badge", 0}}, "badge only", false},
      {"badge-as-text-only", {{"badge", "3"}, {"mutable-content", 1}}, "nothing", false},
      {"sound-without-name",
       {{"sound", {{"critical", 1}}}, {"mutable-content", 1}},
       "nothing",
       false},
      {"mutable-2", {{"alert", "x"}, {"mutable-content", 2}}, "alert", false},
      {"mutable-true", {{"alert", "x"}, {"mutable-content", true}}, "alert", true},
      {"mutable-text-true", {{"alert", "x"}, {"mutable-content", "true"}}, "alert", false},
      {"new-alert-without-alert", nullptr, "nothing", false,
       R"({"aps": {"mutable-content": 1}, "new_alert": {"title": "N"}, "rid64": "77"})"},
      // A repeated key: the last one counts, for both.
      {"mutable-repeated-last-1", nullptr, "alert", true,
       R"({"aps": {"alert": "x", "mutable-content": 0, "mutable-content": 1}, "rid64": "77"})"},
      {"mutable-repeated-last-0", nullptr, "alert", false,
       R"({"aps": {"alert": "x", "mutable-content": 1, "mutable-content": 0}, "rid64": "77"})"},
      {"alert-repeated-last-empty", nullptr, "nothing", false,
       R"({"aps": {"alert": "x", "alert": "", "mutable-content": 1}, "rid64": "77"})"},
      // Escapes are read as the parser reads them.
      {"escaped-keys", nullptr, "alert", true,
       R"({"\u0061ps": {"alert": {"t\u0069tle": "\u00e9t\u00e9"}, "mutable\u002dcontent": 1},)"
       R"( "rid64": "77"})"},
      {"escaped-keys-not-mutable", nullptr, "alert", false,
       R"({"aps": {"alert": "x", "mutable\u002dcontent": 1, "mutable-content": 0}, "rid64": "77"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value payload = {{"rid64", "77"}};
    if (!c.aps.is_null()) payload["aps"] = c.aps;
    const std::string text = c.text ? c.text : payload.dump();
    const std::string path = file(std::string(c.name) + ".json", text);
    const std::string lines = file(std::string(c.name) + ".jsonl", "\n" + text + "\n");

    for (const std::vector<std::string>& args : {std::vector<std::string>{"check", "--json", path},
                                                 {"check", "--json", "--jsonl", lines}}) {
      SCOPED_TRACE(args.back());
      const testing::ToolRun check = runTool(args);
      const Value checked = Value::parse(check.out, nullptr, false);
      ASSERT_TRUE(checked.is_object()) << check.out << check.err;
      ASSERT_EQ(checked["payloads"].size(), 1u) << check.out;
      const Value& device = checked["payloads"][0]["device"];
      EXPECT_EQ(device.value("presentation", ""), c.presentation);
      EXPECT_EQ(device.value("extension_runs", !c.extensionRuns), c.extensionRuns);
      for (const Value& finding : checked["payloads"][0]["findings"]) {
        if (c.extensionRuns) {
          EXPECT_NE(finding["code"], "extension-not-run") << finding;
        }
        if (std::string(c.presentation) == "alert") {
          EXPECT_NE(finding["code"], "alert-missing") << finding;
        }
      }
    }

    const testing::ToolRun run = runTool(
        {"run", "--mock", "--json", "--home", homePath(std::string("device-") + c.name), path});
    const Value report = Value::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out << run.err;
    const bool shown = std::string(c.presentation) == "alert";
    EXPECT_EQ(run.status, shown ? 0 : 1) << run.err;
    EXPECT_EQ(report.value("presentation", ""), c.presentation);
    EXPECT_EQ(report.value("delivered", !shown), shown);
    EXPECT_EQ(report["steps"]["show_event"].value("ran", true), c.extensionRuns);
  }
}

// The attachment URLs check says are not downloaded are the ones run does not attach, through
// the same fetch check: no host, a port above 65535, another scheme, a relative reference, a
// character no URL holds.
TEST_F(CheckRunAgreementTest, CheckSaysWhichAttachmentsRunDoesNotFetch) {
  const std::string media = "http://media.zelk.example/media/hills.png";  // --mock serves it
  const std::pair<std::string, bool> cases[] = {
      {media, true},
      {"https://", false},
      {"http://media.zelk.example:99999/media/hills.png", false},
      {"ftp://media.zelk.example/media/hills.png", false},
      {"media/hills.png", false},
      {"http://media.zelk.example/media/hills .png", false},
  };
  for (const auto& [url, attached] : cases) {
    SCOPED_TRACE(url);
    const Value payload = {
        {"aps", {{"alert", "x"}, {"mutable-content", 1}}}, {"rid64", "77"}, {"attachment", url}};
    const std::string path = file("attachment.json", payload.dump());
    const Value checked = Value::parse(runTool({"check", "--json", path}).out, nullptr, false);
    ASSERT_TRUE(checked.is_object());
    bool refused = false;
    for (const Value& finding : checked["payloads"][0]["findings"]) {
      refused = refused || finding["code"] == "attachment-not-downloaded";
    }
    EXPECT_EQ(refused, !attached) << checked.dump();

    const testing::ToolRun run =
        runTool({"run", "--mock", "--json", "--home", homePath("device"), path});
    const Value report = Value::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out << run.err;
    EXPECT_EQ(report["steps"]["attachment"].value("attached", !attached), attached) << run.out;
  }
}

}  // namespace
}  // namespace zelk
