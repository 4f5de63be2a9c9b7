// `zelkpush run` explains itself: each step's outcome and why, the waits, the files it could not
// write; the samples work as shipped with --mock (no network); a home that cannot be used is
// refused before the push runs, and commands that only read create nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/cli/tool_runner.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/features/nse_log.h"

namespace zelk {
namespace {

using testing::runTool;

// The trailing slash lets a sample's file name be appended directly.
const std::string kSamples = std::string(ZELKPUSH_TEST_DATA_DIR) + "/../../examples/payloads/";

class ToolRunReportTest : public testing::TempHomeTest {
 protected:
  std::string device() const { return homePath("device"); }
  // Returns the path only after the temporary stream has closed, so the tool sees the complete
  // text.
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = homePath(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // One run on the mock server; the parsed JSON report.
  Value run(const std::vector<std::string>& extra, const std::string& payload) {
    // The payload goes last, after the fixed options and the test's own. Runs within one test
    // share device(), so what one push leaves there is seen by the next.
    std::vector<std::string> args = {"run", "--mock", "--json", "--home", device()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(payload);
    last = runTool(args);
    EXPECT_EQ(last.status, 0) << last.err;
    // Exceptions are switched off: text that is not JSON gives a discarded value, which fails the
    // is_object check below and prints what the tool wrote.
    const Value json = Value::parse(last.out, nullptr, false);
    EXPECT_TRUE(json.is_object()) << last.out << last.err;
    return json;
  }
  testing::ToolRun last;
};

// The same payload goes twice to one device under different request ids. The first run has nothing
// to remove and reports real_show; the second finds the first still delivered, removes it, loses
// its sound and reports intercept.
TEST_F(ToolRunReportTest, ASecondRunOfOnePushSaysWhatDeDuplicationRemoved) {
  const Value first = run({"--request-id", "first"}, kSamples + "plain.json");
  EXPECT_EQ(first["steps"]["deduplication"]["removed"], Value::array());
  EXPECT_EQ(first["steps"]["show_event"]["event"]["event"], "real_show");
  EXPECT_EQ(first["steps"]["show_event"]["transfer"]["status"], 200);

  const Value second = run({"--request-id", "second"}, kSamples + "plain.json");
  const Value& dedup = second["steps"]["deduplication"];
  ASSERT_EQ(dedup["removed"].size(), 1u) << dedup;
  // The removed entry is named by the request id of the run that delivered it, which is why the
  // runs are given ids of their own.
  EXPECT_EQ(dedup["removed"][0]["identifier"], "first");
  EXPECT_EQ(dedup["removed"][0]["title"], "Order shipped");
  EXPECT_TRUE(second["content"]["sound"].is_null());
  EXPECT_NE(second["steps"]["sound"]["summary"].get<std::string>().find("silenced"),
            std::string::npos);
  EXPECT_EQ(second["steps"]["show_event"]["event"]["event"], "intercept");
}

// Three pushes cover the outcomes: asked but not applied, asked and applied, and not asked at all.
TEST_F(ToolRunReportTest, TheReplacementSaysWhyItWasOrWasNotApplied) {
  const std::string answers = file("answers.json", R"({"targets": {"acct-ben": {
      "message": "success", "replace": true, "replace_title": "Hidden",
      "replace_content": "Sign in"}}})");
  // This push names a target but leaves out vopush_need_filter_uid. The server is still asked and
  // answers replace: true, yet the original title has to stay and the reason has to name the
  // absent field.
  const std::string lacking = file("lacking.json", R"({"aps": {"alert": {"title": "For Ben",
      "body": "secret"}, "mutable-content": 1}, "rid64": "9001", "vopush_sec_target_uid": "acct-ben"})");
  const Value notApplied = run({"--mock-answers", answers}, lacking);
  const Value& replacement = notApplied["steps"]["replacement"];
  EXPECT_EQ(replacement["asked"], true);
  EXPECT_EQ(replacement["applied"], false);
  EXPECT_EQ(replacement["answer"]["replace"], true);
  EXPECT_EQ(replacement["request"]["form"]["vopush_sec_target_uid"], "acct-ben");
  EXPECT_NE(replacement["why"].get<std::string>().find("vopush_need_filter_uid"), std::string::npos)
      << replacement;
  EXPECT_EQ(notApplied["content"]["title"], "For Ben");

  // This differs from the push before by the added vopush_need_filter_uid, which lets the same
  // answer take effect. Its rid64 is also new, 9002 after 9001, so it is no repeat of the first
  // push on this device.
  const std::string asking = file("asking.json", R"({"aps": {"alert": {"title": "For Ben",
      "body": "secret"}, "mutable-content": 1}, "rid64": "9002", "vopush_sec_target_uid": "acct-ben",
      "vopush_need_filter_uid": "1"})");
  const Value applied = run({"--mock-answers", answers}, asking);
  EXPECT_EQ(applied["steps"]["replacement"]["applied"], true) << applied["steps"]["replacement"];
  EXPECT_EQ(applied["content"]["title"], "Hidden");

  // With neither a target nor a rid64, both steps have nothing to work on, and their summaries
  // must say which of the two was absent.
  const std::string own = file("own.json", R"({"aps": {"alert": "x", "mutable-content": 1}})");
  const Value notAsked = run({}, own);
  EXPECT_EQ(notAsked["steps"]["replacement"]["asked"], false);
  EXPECT_NE(notAsked["steps"]["replacement"]["summary"].get<std::string>().find("no target"),
            std::string::npos);
  EXPECT_NE(notAsked["steps"]["deduplication"]["summary"].get<std::string>().find("no rid64"),
            std::string::npos);
}

// Every sample shows what it is about, with no network.
TEST_F(ToolRunReportTest, EverySampleWorksAsShippedWithTheMockServer) {
  // The folder itself is the list of cases, so a sample added later is run too. A name with no
  // branch below lands in the last one and must then be a push without an attachment.
  for (const auto& entry : std::filesystem::directory_iterator(kSamples)) {
    SCOPED_TRACE(entry.path().string());
    const Value result = run({}, entry.path().string());
    EXPECT_EQ(result["delivered"], true);
    const Value& steps = result["steps"];
    const std::string name = entry.path().stem().string();
    if (name == "attachment") {
      EXPECT_EQ(steps["attachment"]["attached"], true) << steps["attachment"];
      EXPECT_EQ(steps["attachment"]["type_hint"], "public.png");
      EXPECT_GT(steps["attachment"]["bytes"].get<std::uint64_t>(), 0u);
      EXPECT_EQ(result["content"]["attachments"].size(), 1u);
    } else if (name == "message" || name == "group_message") {
      EXPECT_EQ(steps["communication"]["made"], true) << steps["communication"];
      EXPECT_EQ(steps["communication"]["transfer"]["status"], 200) << steps["communication"];
      EXPECT_FALSE(result["content"]["communication"].is_null());
    } else if (name == "new_alert") {
      EXPECT_EQ(result["content"]["title"], "Replacement title");
    } else if (name == "not_mutable") {
      // A push that is not mutable is still delivered, but the attachment step must be reported as
      // not run. That is also why the show event is not checked for this sample below.
      EXPECT_EQ(steps["attachment"]["ran"], false);
    } else {
      EXPECT_EQ(steps["attachment"]["summary"], "no attachment in this push");
    }
    if (name != "not_mutable") {
      EXPECT_EQ(steps["show_event"]["transfer"]["status"], 200) << steps["show_event"];
    }
  }
}

TEST_F(ToolRunReportTest, TheHumanFormIsTheCardAndTheSteps) {
  const auto human =
      runTool({"run", "--mock", "--human", "--home", device(), kSamples + "plain.json"});
  ASSERT_EQ(human.status, 0) << human.err;
  // The parts are looked for one by one, so the test fixes what the human form contains but not
  // its order or layout.
  for (const char* part : {"┌ Zelk", "Order shipped", "steps", "de-duplication", "replacement",
                           "show event", "no attachment in this push", "waits"}) {
    EXPECT_NE(human.out.find(part), std::string::npos) << part << "\n" << human.out;
  }
  // The pipeline's "no attachment" error is no alarm on the card.
  EXPECT_EQ(human.out.find("attachmentURL is nil"), std::string::npos) << human.out;
}

TEST_F(ToolRunReportTest, TheLogEntryAndTheFilesThatCouldNotBeWrittenAreReported) {
  // The log is turned on through the settings command first, and the run then has to read that
  // setting from the same home.
  ASSERT_EQ(runTool({"settings", "set", "--home", device(), "log", "enable"}).status, 0);
  const Value logged = run({}, kSamples + "plain.json");
  EXPECT_EQ(logged["steps"]["log"]["written"], true) << logged["steps"]["log"];
  EXPECT_EQ(logged["steps"]["log"]["entry"]["event"], "real_show");
  EXPECT_EQ(logged["file_errors"], Value::array());

  // The log's place taken by a folder: the extension cannot write it, and the report says so.
  const std::string log = device() + "/AppGroups/" + kZELKStoreAppGroup + "/" + kZELKNSELogFileName;
  // The run above has left a log file here. It must go first, because create_directories cannot
  // put a folder where a file stands.
  std::filesystem::remove(log);
  // The inner folder keeps the log's place from being an empty folder, which a simple remove could
  // clear.
  std::filesystem::create_directories(log + "/in-the-way");
  const Value failed = run({}, kSamples + "new_alert.json");
  bool named = false;
  for (const auto& error : failed["file_errors"]) {
    // Errors about other paths are passed over. The named flag then proves that the log's error
    // was there, since a loop over an empty list would check nothing.
    if (error["path"] != log) continue;
    named = true;
    EXPECT_EQ(error["operation"], "write");
    EXPECT_EQ(error["reason"], "cannot rename the temporary file into place: Is a directory");
  }
  EXPECT_TRUE(named) << failed["file_errors"];
}

// The delivered list's place taken by a folder: the push is still shown, and both forms of the
// report say that the centre could not keep it, and why.
TEST_F(ToolRunReportTest, ADeliveryTheCentreCouldNotKeepIsReportedWithItsReason) {
  const std::string store = device() + "/Library/Notifications/delivered.json";
  const std::string lock = device() + "/Library/Notifications/delivered.lock";
  // The lock file's place is taken by a folder, so the list cannot be changed safely.
  std::filesystem::create_directories(lock + "/in-the-way");
  const Value failed = run({}, kSamples + "plain.json");
  EXPECT_EQ(failed["delivered"], true);
  // The error's path is the delivered list, the file that was not updated; the lock file that
  // stood in the way appears only in the reason.
  const Value expected = {{"operation", "deliver"},
                          {"path", store},
                          {"reason", "cannot lock the delivered list: cannot open the lock file " +
                                         lock + ": Is a directory"}};
  const Value& errors = failed["file_errors"];
  // Whole objects are compared, so operation, path and reason must all match within one entry.
  EXPECT_NE(std::find(errors.begin(), errors.end(), expected), errors.end()) << errors;

  // The lock's place is still taken, so this second run on the same device meets the same failure
  // and shows it in the human form.
  const auto human =
      runTool({"run", "--mock", "--human", "--home", device(), kSamples + "plain.json"});
  ASSERT_EQ(human.status, 0) << human.err;
  const auto section = human.out.find("files the extension could not write");
  ASSERT_NE(section, std::string::npos) << human.out;
  // The search starts at the section's heading, so a path or word printed earlier in the report
  // cannot satisfy the checks below.
  const std::string listed = human.out.substr(section);
  for (const std::string& part :
       std::vector<std::string>{"  deliver ", store, "cannot lock the delivered list", "Is a"}) {
    EXPECT_NE(listed.find(part), std::string::npos) << part << "\n" << listed;
  }
}

TEST_F(ToolRunReportTest, AHomeThatCannotBeUsedIsRefusedBeforeThePushRuns) {
  // Two homes that cannot be made: /proc does not let a program create folders in it, and the
  // empty string names no folder.
  for (const std::string home : {"/proc/nope", ""}) {
    const auto refused = runTool({"run", "--home", home, kSamples + "plain.json"});
    EXPECT_EQ(refused.status, 2) << home;
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    // The first line break must be the last character, which holds the message to a single line.
    EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
  }
  // Here the path exists but is a file, so it cannot serve as a home folder either.
  const std::string plainFile = file("a-file", "x");
  EXPECT_EQ(runTool({"run", "--home", plainFile, kSamples + "plain.json"}).status, 2);
}

TEST_F(ToolRunReportTest, CommandsThatOnlyReadCreateNothingAndNameAnUnreadableStore) {
  const std::string typo = homePath("typo-dir");
  // The first list is spelled out as a vector because the loop takes its element type from it; the
  // plain braces after it are converted to that type.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"delivered", "--home", typo},
        {"log", "--home", typo},
        {"settings", "get", "--home", typo, "user-id"},
        {"cache", "stats", "--home", typo}}) {
    // The exit status is left open here; what counts is that looking into a home that does not
    // exist does not create it.
    runTool(args);
    EXPECT_FALSE(std::filesystem::exists(typo)) << args[0];
  }
  const std::string store = device() + "/Library/Notifications/delivered.json";
  std::filesystem::create_directories(device() + "/Library/Notifications");
  // The store exists but is not JSON. The command has to fail with status 1, name the file and
  // print nothing on standard output, so that a script cannot take the result for an empty list.
  std::ofstream(store) << "garbage";
  const auto delivered = runTool({"delivered", "--home", device(), "--json"});
  EXPECT_EQ(delivered.status, 1);
  EXPECT_TRUE(delivered.out.empty());
  EXPECT_NE(delivered.err.find(store), std::string::npos) << delivered.err;
}

}  // namespace
}  // namespace zelk
