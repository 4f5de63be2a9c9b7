// `zelkpush log`: the extension log as the host application reads it, newest first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "tests/cli/tool_test_support.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/platform/property_list_store.h"

namespace zelk::cli {
namespace {

using testing::runCommand;

// Runs the `log` command against a simulated device kept under a temporary home and checks its
// JSON, its human text and its exit status. A test usually stores a property list through the same
// platform layer and file name the extension log uses, then runs the command with `--home`
// pointing at that device. Results come back as a status plus separate output and error texts, so
// JSON can be parsed while notes go to the error text. The remaining cases cover a refused option,
// an unreadable log, a home that does not exist and a log without entries.
class ToolLogTest : public zelk::testing::TempHomeTest {
 protected:
  std::string device() const { return homePath("device"); }
  // Returns void because the ASSERT macros need it; a failed one leaves only this helper, not the
  // calling test.
  void writeLog(const Value& log) {
    Platform platform = makeLinuxPlatform({device(), {}, {}, {}});
    auto container = platform.device->containerPathForGroup(kZELKStoreAppGroup);
    ASSERT_TRUE(container);
    ASSERT_TRUE(writePropertyListDictionary(
        *platform.files, appendPathComponent(*container, kZELKNSELogFileName), log));
  }
};

TEST_F(ToolLogTest, ListsEntriesNewestFirstWithStrayValuesLast) {
  // File order, identifier order and time order all differ here, so only sorting by `nse_log_time`
  // gives 13, F00D, 11. The value that is no dictionary has no time and goes last.
  writeLog({{"11", {{"event", "real_show"}, {"rid64", 7001}, {"nse_log_time", 1000000}}},
            {"13", {{"event", "intercept"}, {"rid64", 7001}, {"nse_log_time", 3000000}}},
            {"stray", "not an entry"},
            {"F00D",
             {{"rid", "11"},
              {"push_show_error", "Could not connect to the server."},
              {"nse_log_time", 2000000}}}});
  auto run = runCommand({"log", "--home", device(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  Value entries = run.json();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["identifier"], "13");
  EXPECT_EQ(entries[1]["identifier"], "F00D");
  EXPECT_EQ(entries[2]["identifier"], "11");
  EXPECT_EQ(entries[3]["identifier"], "stray");
  EXPECT_TRUE(entries[3]["nse_log_time"].is_null());
  EXPECT_EQ(entries[0]["entry"]["event"], "intercept");

  auto limited = runCommand({"log", "--home", device(), "--json", "--limit", "1"});
  EXPECT_EQ(limited.json().size(), 1u);

  // Times are local, with their offset: in UTC the offset is +0000.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto human = runCommand({"log", "--home", device(), "--human"});
  ASSERT_EQ(human.status, 0);
  EXPECT_LT(human.out.find("intercept"), human.out.find("real_show")) << human.out;
  // This entry has no `event`; its line is built from `rid` and `push_show_error`.
  EXPECT_NE(human.out.find("show event NOT sent (rid 11): Could not connect"), std::string::npos)
      << human.out;
  // Times are milliseconds since 1970: 3000000 is 3000 seconds, which is 00:50:00 in UTC.
  EXPECT_NE(human.out.find("1970-01-01 00:50:00 +0000  13"), std::string::npos) << human.out;
}

// Entries of one millisecond: the one the extension would evict first (the smaller identifier)
// is the older, so it comes later; the order does not depend on how the file lists them.
TEST_F(ToolLogTest, EntriesOfOneTimeListTheOlderOneLater) {
  // C3 has the largest identifier but the earliest time, so it shows that time is compared first
  // and the identifier only breaks ties.
  writeLog({{"A1", {{"event", "real_show"}, {"nse_log_time", 5000}}},
            {"B2", {{"event", "intercept"}, {"nse_log_time", 5000}}},
            {"C3", {{"event", "real_show"}, {"nse_log_time", 4000}}}});
  auto run = runCommand({"log", "--home", device(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.json().size(), 3u);
  EXPECT_EQ(run.json()[0]["identifier"], "B2");
  EXPECT_EQ(run.json()[1]["identifier"], "A1");
  EXPECT_EQ(run.json()[2]["identifier"], "C3");
}

// jq 1.6 reads numbers as doubles: an id above 2^53 is also given as text, whole.
TEST_F(ToolLogTest, IdsAboveTwoToThe53AreAlsoGivenAsText) {
  // Doubles of this size are 1024 apart, so the ids ending in 457 and 459 would round to the same
  // number.
  writeLog({{"A1",
             {{"event", "real_show"},
              {"rid", 7301234567890123457u},
              {"rid64", "7301234567890123457"},
              {"group_id", 7301234567890123459u},
              {"aid", 1128},
              {"nse_log_time", 5000}}},
            {"B2", {{"event", "real_show"}, {"rid", "not a number"}, {"nse_log_time", 4000}}}});
  auto run = runCommand({"log", "--home", device(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Value entries = run.json();
  ASSERT_EQ(entries.size(), 2u);
  // Small ids and ids already stored as text are listed too, so a reader can use `id_strings`
  // throughout.
  EXPECT_EQ(entries[0]["id_strings"], (Value{{"rid", "7301234567890123457"},
                                             {"rid64", "7301234567890123457"},
                                             {"group_id", "7301234567890123459"},
                                             {"aid", "1128"}}));
  EXPECT_EQ(entries[0]["entry"]["rid"], 7301234567890123457u);  // the entry as it is
  // A `rid` that is not numeric is left out, yet the object itself stays present.
  EXPECT_EQ(entries[1]["id_strings"], Value::object());
  // One entry is "1 entry".
  auto one = runCommand({"log", "--home", device(), "--human", "--limit", "1"});
  // The leading newline ties the match to the start of a line, so a count such as "11 entry"
  // cannot pass.
  EXPECT_NE(one.out.find("\n1 entry, newest first"), std::string::npos) << one.out;
}

TEST_F(ToolLogTest, NegativeLimitIsRefused) {
  auto run = runCommand({"log", "--home", device(), "--limit", "-1"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--limit"), std::string::npos) << run.err;
}

TEST_F(ToolLogTest, AnUnreadableLogIsNamedAndExitsWithOne) {
  // Storing a valid log first creates the container folder; the stream below can replace a file
  // but makes no folders.
  writeLog({{"A1", {{"event", "real_show"}, {"nse_log_time", 5000}}}});
  const std::string path =
      device() + "/AppGroups/" + kZELKStoreAppGroup + "/" + kZELKNSELogFileName;
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // command runs.
  std::ofstream(path, std::ios::trunc) << "garbage, not a property list";
  auto run = runCommand({"log", "--home", device(), "--json"});
  EXPECT_EQ(run.status, 1);
  // Printing nothing keeps a broken log distinct from an empty one, which prints an empty array
  // with status 0.
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
}

TEST_F(ToolLogTest, AMissingHomeReadsAsEmptyAndIsNotCreated) {
  auto run = runCommand({"log", "--home", homePath("typo-dir"), "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.json(), Value::array());
  EXPECT_NE(run.err.find("no simulated device"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(homePath("typo-dir")));
}

TEST_F(ToolLogTest, AnEmptyLogSaysHowToSwitchItOn) {
  auto human = runCommand({"log", "--home", device(), "--human"});
  EXPECT_EQ(human.status, 0);
  EXPECT_NE(human.out.find("zelkpush settings set log enable"), std::string::npos);
  // With neither format flag, the captured output is still JSON, and the hint stays out of it.
  auto json = runCommand({"log", "--home", device()});
  EXPECT_EQ(json.json(), Value::array());
}

}  // namespace
}  // namespace zelk::cli
