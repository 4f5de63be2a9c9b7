// `check` and `run` read a push through the same device model: for every shape of payload, what
// check says the device does with it (what it shows, whether the extension runs) is what run then
// does, and run exits 1 when the device shows nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/cli/tool_runner.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/value.h"

namespace zelk {
namespace {

using testing::runTool;

// Each test gets its own temporary home, which holds both the payload files and the device homes.
class CheckRunAgreementTest : public testing::TempHomeTest {
 protected:
  // The temporary stream is closed at the end of its statement, so the payload is completely
  // written before a tool process opens it.
  std::string file(const std::string& name, const Value& payload) {
    const std::string path = homePath(name);
    std::ofstream(path, std::ios::binary) << payload.dump();
    return path;
  }
};

TEST_F(CheckRunAgreementTest, CheckSaysWhatRunDoesForEveryShapeOfPush) {
  struct Case {
    const char* name;
    Value aps;  // null: the payload has no "aps"
    const char* presentation;
    bool extensionRuns;
  };
  // The extension runs in the rows that have both a showable alert and mutable-content. A numeric
  // title or empty texts leave nothing to show, so mutable-content has no effect there.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value payload = {{"rid64", "77"}};
    // Leaving the key out keeps "no-aps" distinct from "empty-aps", which carries an empty
    // dictionary.
    if (!c.aps.is_null()) payload["aps"] = c.aps;
    const std::string path = file(std::string(c.name) + ".json", payload);

    const testing::ToolRun check = runTool({"check", "--json", path});
    // Parsing without exceptions yields a discarded value on bad output, so the assertion below
    // fails and prints what the tool wrote.
    const Value checked = Value::parse(check.out, nullptr, false);
    ASSERT_TRUE(checked.is_object()) << check.out << check.err;
    const Value& device = checked["payloads"][0]["device"];
    EXPECT_EQ(device.value("presentation", ""), c.presentation);
    // The fallback is the opposite of the expected value, so a missing field fails rather than
    // passing by default.
    EXPECT_EQ(device.value("extension_runs", !c.extensionRuns), c.extensionRuns);

    // A device home per case keeps state from one run out of the next.
    const testing::ToolRun run = runTool(
        {"run", "--mock", "--json", "--home", homePath(std::string("device-") + c.name), path});
    const Value report = Value::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out << run.err;
    // Only an alert counts as shown: background, badge only and sound only pushes also make run
    // exit 1.
    const bool shown = std::string(c.presentation) == "alert";
    EXPECT_EQ(run.status, shown ? 0 : 1) << run.err;
    EXPECT_EQ(report.value("presentation", ""), c.presentation);
    EXPECT_EQ(report.value("delivered", !shown), shown);
    // Whether the show_event step ran serves as the sign that the extension ran.
    EXPECT_EQ(report["steps"]["show_event"].value("ran", true), c.extensionRuns);
  }
}

}  // namespace
}  // namespace zelk
