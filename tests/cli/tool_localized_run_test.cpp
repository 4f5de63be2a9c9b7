// `zelkpush run --strings FILE`: localised alerts are looked up in the app's strings table, and
// the thread, category, interruption level, relevance score, target and critical sound reach the
// run's JSON, the preview page and `delivered`. Drives the built tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/cli/tool_runner.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/value.h"

namespace zelk {
namespace {

using testing::runTool;

// The tests give one shared payload to the tool, with "-" in place of a payload file and the JSON
// text as runTool's second argument. The fixture writes strings tables into the temporary home and
// reads the preview page back. A run stores its push in the device home, and later `delivered`
// calls on that same home must show the same presentation.
class ToolLocalizedRunTest : public testing::TempHomeTest {
 protected:
  // The stream is a temporary, so the file is closed before its path is returned and a tool
  // started next sees the full text.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = homePath(name);
    std::ofstream(path) << text;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// The title key has an entry in the first test's table, while the body key has none and serves as
// its own format: %1$@ becomes "the summit", %2$@ becomes the number 100 and %% a single percent
// sign, giving "Taken at the summit (100%)". All the tests here share this payload, so a change to
// it touches each of them.
const Value kPayload = {{"aps",
                         {{"alert",
                           {{"title-loc-key", "PHOTO_TITLE"},
                            {"title-loc-args", {"Ann"}},
                            {"loc-key", "Taken at %1$@ (%2$@%%)"},
                            {"loc-args", {"the summit", 100}}}},
                          {"sound", {{"name", "default"}, {"critical", 1}, {"volume", 0.6}}},
                          {"interruption-level", "time-sensitive"},
                          {"thread-id", "hike"},
                          {"category", "PHOTO"},
                          {"relevance-score", 0.8},
                          {"target-content-id", "album-3"},
                          {"mutable-content", 1}}},
                        {"rid64", "900"}};

TEST_F(ToolLocalizedRunTest, TheStringsTableFillsTheAlertAndTheContentCarriesItsPresentation) {
  // Only the title is in the table, so one run covers both a key that is found and a key that
  // falls back to itself.
  const std::string strings = write(
      "Localizable.strings", "/* the app's table */\n\"PHOTO_TITLE\" = \"%@ shared a photo\";\n");
  const std::string page = homePath("push.html");
  const auto run = runTool({"run", "--home", homePath("device"), "--strings", strings, "--preview",
                            page, "--time-limit", "5", "-"},
                           kPayload.dump());
  ASSERT_EQ(run.status, 0) << run.err;
  const Value content = Value::parse(run.out, nullptr, false)["content"];
  EXPECT_EQ(content["title"], "Ann shared a photo");
  EXPECT_EQ(content["body"], "Taken at the summit (100%)");
  EXPECT_EQ(content["interruption_level"], "time-sensitive");
  EXPECT_EQ(content["thread_identifier"], "hike");
  EXPECT_EQ(content["category_identifier"], "PHOTO");
  EXPECT_EQ(content["relevance_score"], 0.8);
  EXPECT_EQ(content["target_content_identifier"], "album-3");
  // The payload's critical 1 comes out as the boolean true. The outer parentheses keep the macro
  // from splitting the braced value at its commas.
  EXPECT_EQ(content["sound"], (Value{{"kind", "default"}, {"critical", true}, {"volume", 0.6}}));

  const std::string html = read(page);
  EXPECT_NE(html.find("Ann shared a photo"), std::string::npos);
  EXPECT_NE(html.find("class=\"card collapsed time-sensitive\""), std::string::npos);
  EXPECT_NE(html.find(">Time sensitive<"), std::string::npos);
  EXPECT_NE(html.find("critical alert at volume 0.6"), std::string::npos);
  EXPECT_NE(html.find("<th>thread</th><td>hike</td>"), std::string::npos);

  // The notification centre keeps all of it.
  const auto delivered = runTool({"delivered", "--home", homePath("device"), "--human"});
  EXPECT_NE(delivered.out.find("level:      time-sensitive"), std::string::npos) << delivered.out;
  EXPECT_NE(delivered.out.find("category:   PHOTO"), std::string::npos) << delivered.out;
  const auto json = runTool({"delivered", "--home", homePath("device"), "--json"});
  // The home was fresh and has had one push, so index 0 is that push.
  EXPECT_EQ(Value::parse(json.out, nullptr, false)[0]["content"]["thread_identifier"], "hike");
}

TEST_F(ToolLocalizedRunTest, WithoutATableEveryKeyIsItsOwnFormat) {
  const auto run =
      runTool({"run", "--home", homePath("device"), "--time-limit", "5", "-"}, kPayload.dump());
  ASSERT_EQ(run.status, 0) << run.err;
  // "PHOTO_TITLE" has no placeholder, so used as a format it comes out unchanged and the argument
  // "Ann" does not appear.
  EXPECT_EQ(Value::parse(run.out, nullptr, false)["content"]["title"], "PHOTO_TITLE");
}

TEST_F(ToolLocalizedRunTest, AnUnreadableTableIsBadUsageBeforeAnythingRuns) {
  // The entry lacks the semicolon that ends the one in the first test's table, so this file exists
  // but cannot be parsed. The loop pairs it with a file that does not exist, and both must fail
  // alike.
  const std::string broken = write("broken.strings", "\"A\" = \"1\"\n");
  for (const std::string& table : {broken, homePath("missing.strings")}) {
    SCOPED_TRACE(table);
    const auto run =
        runTool({"run", "--home", homePath("device"), "--strings", table, "-"}, kPayload.dump());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("strings file"), std::string::npos) << run.err;
  }
  // The table has to be read before the device home is set up; the other order would leave a
  // folder behind after a refused run.
  EXPECT_FALSE(std::filesystem::exists(homePath("device")));
}

}  // namespace
}  // namespace zelk
