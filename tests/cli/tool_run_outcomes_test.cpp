// `zelkpush run` claims a write only when it happened: a store whose lock cannot be taken or whose
// write fails on a full disk is reported as not stored, with its reason, in the step and in
// file_errors; the replacement step is explained from the whole answer the extension read.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/tool_runner.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/features/nse_log.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing::runTool;

// Runs the built tool against a device folder in a temporary home, after putting an obstacle in
// the way of one of its files or filling its disk, and checks what the JSON report says about it.
// The run() helper adds the common options, expects exit status 0 even when a store fails, and
// returns the parsed report, from which other helpers pick a step's summary or a path's error.
// Runs within a test share the device folder, so stored pushes, settings and obstacles last from
// one run to the next.
const std::string kSamples = std::string(ZELKPUSH_TEST_DATA_DIR) + "/../../examples/payloads/";

class ToolRunOutcomesTest : public testing::TempHomeTest {
 protected:
  std::string device() const { return homePath("device"); }
  // The extension's own store, which keeps the revoke pushes.
  std::string revokeStore() const {
    // Spelled out here rather than asked of the tool: the tests put obstacles at this path and
    // expect the same path in the report, so a store that moves must be changed here too.
    return device() + "/Library/Preferences/com.zelk.app.notification-service.plist";
  }
  std::string logFile() const {
    return device() + "/AppGroups/" + kZELKStoreAppGroup + "/" + kZELKNSELogFileName;
  }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = homePath(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The rid goes into both the file name and rid64, so each push made in a test has its own file
  // and its own identity. The mutable-content flag is what lets a notification service extension
  // handle the push.
  std::string revokePush(const std::string& rid) {
    return file("revoke-" + rid + ".json",
                R"({"aps": {"alert": {"title": "Withdrawn", "body": "gone"}, "mutable-content": 1},
                    "rid64": ")" +
                    rid + R"(", "revoke_id": "9", "ts": 1700000000})");
  }
  // The payload goes last, after the extra options. The checks are not fatal, so a failed run is
  // recorded and its report is still returned to the caller.
  Value run(const std::vector<std::string>& extra, const std::string& payload) {
    std::vector<std::string> args = {"run", "--mock", "--json", "--home", device()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(payload);
    const testing::ToolRun done = runTool(args);
    EXPECT_EQ(done.status, 0) << done.err;
    const Value json = Value::parse(done.out, nullptr, false);
    EXPECT_TRUE(json.is_object()) << done.out << done.err;
    return json;
  }
  // The setting is saved under the device folder and holds for the later runs of the test. On a
  // small disk it must be called after mounting, or the mount would hide it.
  void enableLog() {
    ASSERT_EQ(runTool({"settings", "set", "--home", device(), "log", "enable"}).status, 0);
  }
  static std::string summaryOf(const Value& report, const char* step) {
    return report["steps"][step].value("summary", "");
  }
  // The file error on the path, or null.
  static Value errorFor(const Value& report, const std::string& path) {
    // Gives the first error on the path. When there is none, the null result fails the caller's
    // comparison or is_object check.
    for (const auto& error : report["file_errors"]) {
      if (error["path"] == path) return error;
    }
    return nullptr;
  }
};

TEST_F(ToolRunOutcomesTest, AStoreWhoseLockCannotBeTakenIsReportedNotStoredWithItsReason) {
  enableLog();
  // A run with nothing in the way comes first: it shows that the push is stored normally and that
  // file_errors is then an empty array.
  const Value stored = run({}, revokePush("1"));
  EXPECT_EQ(stored["steps"]["revoke"]["stored"], true) << stored["steps"]["revoke"];
  EXPECT_EQ(stored["file_errors"], Value::array());

  struct Case {
    const char* name;
    std::string lock;  // a folder is put in its place
    const char* step;
  };
  for (const Case& test : {Case{"revoke store", revokeStore() + ".lock", "revoke"},
                           Case{"extension log", logFile() + ".lock", "log"}}) {
    SCOPED_TRACE(test.name);
    // The lock file has to go first, because a folder cannot be created where a file stands. The
    // inner folder keeps the obstacle from being empty, so a plain remove cannot clear it.
    fs::remove(test.lock);
    fs::create_directories(test.lock + "/in-the-way");
    const Value report = run({}, revokePush(std::string("2-") + test.name));
    const std::string summary = summaryOf(report, test.step);
    EXPECT_NE(summary.find("not stored: its lock could not be taken (cannot open the lock file " +
                           test.lock + ": Is a directory)"),
              std::string::npos)
        << summary;
    // The reason for the failure must not stand beside a claim that the push was stored.
    EXPECT_EQ(summary.find(" stored, so"), std::string::npos) << summary;
    // The whole entry is compared, and its path is that of the lock, not of the store the lock
    // guards.
    EXPECT_EQ(errorFor(report, test.lock),
              (Value{{"operation", "lock"},
                     {"path", test.lock},
                     {"reason", "cannot open the lock file " + test.lock + ": Is a directory"}}))
        << report["file_errors"];
    // Clears the obstacle so that the next case has only its own, and so that the run after the
    // loop can show the store working again.
    fs::remove_all(test.lock);
  }
  EXPECT_EQ(run({}, revokePush("3"))["steps"]["revoke"]["stored"], true);
}

TEST_F(ToolRunOutcomesTest, ANotificationTheCentreCouldNotRemoveIsNotReportedRemoved) {
  // Both runs send the same payload under different request ids, so the second finds the first as
  // its duplicate and tries to remove it.
  run({"--request-id", "first"}, kSamples + "plain.json");
  const std::string lock = device() + "/Library/Notifications/delivered.lock";
  fs::remove(lock);
  fs::create_directories(lock + "/in-the-way");
  const Value second = run({"--request-id", "second"}, kSamples + "plain.json");
  const Value& dedup = second["steps"]["deduplication"];
  EXPECT_EQ(dedup["removed"], Value::array()) << dedup;
  EXPECT_NE(summaryOf(second, "deduplication").find("could not remove first"), std::string::npos)
      << dedup;
  const Value error = errorFor(second, device() + "/Library/Notifications/delivered.json");
  bool removal = false;
  // errorFor stops at the first error on a path, whatever its operation, so the failed removal is
  // looked for by operation over all entries.
  for (const auto& entry : second["file_errors"]) removal |= entry["operation"] == "remove";
  EXPECT_TRUE(removal) << second["file_errors"];
  EXPECT_TRUE(error.is_object()) << second["file_errors"];
}

// A tmpfs of its own as the device's home, unmounted (lazily) when the test ends.
class SmallDisk {
 public:
  explicit SmallDisk(std::string path) : path_(std::move(path)) {
    fs::create_directories(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=512k") == 0;
    // The reason is read straight after the failed mount, before another call can change errno.
    // Mounting needs privileges, so a failure is kept for the test to skip on.
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    // MNT_DETACH unmounts even while files on the disk are open. The disk is a local of the test
    // body, so this happens before the fixture is torn down.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same path a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Writes a filler file until the disk takes no more.
  void fill() const {
    std::ofstream filler(path_ + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Each block is flushed, so a full disk shows up here as a failed write instead of staying in
    // the stream's buffer. A 512 KiB disk takes at most 128 blocks of 4096 bytes, which bounds the
    // loop.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
    }
  }
  void makeRoom() const { fs::remove(path_ + "/filler"); }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string why_;
};

TEST_F(ToolRunOutcomesTest, OnAFullDiskTheRevokeAndTheLogAreReportedNotStored) {
  const SmallDisk disk(device());
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
  enableLog();
  // A run while there is still room lets the device's folders and files be set up first, so that
  // the full disk is met when the stores are written.
  run({}, file("warm.json", R"({"aps": {"alert": "x", "mutable-content": 1}, "rid64": "w"})"));

  disk.fill();
  const Value report = run({}, revokePush("full"));
  disk.makeRoom();
  // A store that cannot be written must not keep the notification from being delivered.
  EXPECT_EQ(report["delivered"], true);
  EXPECT_EQ(report["steps"]["revoke"]["stored"], false) << report["steps"]["revoke"];
  // The first element names its pair type so that the list's type can be deduced; with bare braces
  // for both, the loop would not compile.
  for (const auto& [step, path] :
       {std::pair<const char*, std::string>{"revoke", revokeStore()}, {"log", logFile()}}) {
    SCOPED_TRACE(step);
    const std::string summary = summaryOf(report, step);
    EXPECT_NE(summary.find("not stored: cannot write " + path + ": "), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("No space left on device"), std::string::npos) << summary;
    const Value error = errorFor(report, path);
    // Fatal, since the next line looks up a key that a null error does not have.
    ASSERT_TRUE(error.is_object()) << report["file_errors"];
    EXPECT_EQ(error["operation"], "write");
  }
}

TEST_F(ToolRunOutcomesTest, AReplacementAnswerOfAMegabyteIsExplainedFromTheWholeAnswer) {
  // The answer's keys are sent in order, so the padding comes before "replace": a copy cut at
  // 64 KiB would hold neither "replace" nor the title.
  const Value rules = {{"targets",
                        {{"acct-ben",
                          {{"message", "success"},
                           {"padding", std::string(1024 * 1024, 'p')},
                           {"replace", true},
                           {"replace_title", "Hidden"},
                           {"replace_content", "Sign in"}}}}}};
  const std::string answers = file("answers.json", rules.dump());
  // The target uid is the key the answer rules are filed under, which ties this push to the padded
  // answer.
  const std::string push = file("push.json", R"({"aps": {"alert": {"title": "For Ben",
      "body": "secret"}, "mutable-content": 1}, "rid64": "9002", "vopush_sec_target_uid": "acct-ben",
      "vopush_need_filter_uid": "1"})");
  const Value report = run({"--mock-answers", answers}, push);
  EXPECT_EQ(report["content"]["title"], "Hidden");
  const Value& replacement = report["steps"]["replacement"];
  EXPECT_EQ(replacement["applied"], true);
  EXPECT_EQ(replacement["why"], "the server asked for it; the replacement text is shown")
      << replacement["why"];
  EXPECT_EQ(replacement["answer"]["replace_title"], "Hidden");
  // The padding alone is 1,048,576 bytes and the other keys add to it, so a full count must be
  // strictly larger.
  EXPECT_GT(replacement["transfer"]["bytes"].get<std::uint64_t>(), 1024u * 1024u);
}

}  // namespace
}  // namespace zelk
