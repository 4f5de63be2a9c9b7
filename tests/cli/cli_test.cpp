// The zelkpush tool's contract: exit statuses, one-line errors with nothing on standard output and
// nothing under the home for bad input, the JSON shape of `run` and `delivered`, and that a run
// whose attachment never arrives still ends through expiry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "cli/cli.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/deep_values.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {
namespace {

using test::Fault;
using test::HttpTestServer;

using wire::kShowEventPath;

// Keeps three things apart for the tests: payload files in one scratch directory, the device home
// in another, and a loopback HTTP server that stands in for the push host. Because payloads never
// land under the device home, a test can claim "nothing was written" simply by checking that
// device() does not exist. Tests that let the extension run call useLoopbackPushHost first, then
// start the tool, then read the server's recorded requests.
class CliTest : public testing::TempHomeTest {
 protected:
  // A payload file in the scratch folder (not under the device home).
  std::string payloadFile(const std::string& name, const std::string& text) {
    const std::string path = scratch / name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is handed to the tool. Binary mode keeps the byte count exact, which the size limit
    // tests rely on. Writing the same name again replaces the earlier text.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The device home of the test, not created until a command creates it.
  std::string device() const { return homePath("device"); }

  // Points the app groups' push host at the loopback server, so no request leaves the machine.
  void useLoopbackPushHost(const std::string& deviceHome) {
    // Writes the setting from the test process through the same platform layer the tool uses, so a
    // tool started later on this home finds it. This puts data under the home, so call it only
    // after any check that the home does not exist.
    const Platform platform = makeLinuxPlatform(LinuxPlatformOptions{deviceHome, {}, {}, {}});
    // Both groups get the host because the bundle id decides which one a run reads. A failed
    // ASSERT in the loop returns from this helper only; the calling test carries on.
    for (const char* group : {kZELKStoreAppGroup, kZELKInHouseAppGroup}) {
      ASSERT_TRUE(platform.device->suiteDefaults(group)->setObject(Value(server.url("")),
                                                                   kZELKPushHostKey));
    }
  }

  static Value parse(const std::string& text) {
    // With exceptions turned off, bad JSON comes back as a discarded value, so the failure is
    // reported with the offending text instead of a parse exception.
    const Value value = Value::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
  }

  // Gives the names at the top level only. Comparing them as a set ignores order but fails on a
  // missing key and on an extra one, so a new output field has to be added to the tests' expected
  // sets.
  static std::set<std::string> keys(const Value& object) {
    std::set<std::string> names;
    for (const auto& [key, value] : object.items()) names.insert(key);
    return names;
  }

  testing::TempHome scratch;
  HttpTestServer server;
};

// Bad usage and bad input, in process: one line on standard error, nothing else anywhere.
TEST_F(CliTest, BadUsageAndBadInputExitWithTwoAndTouchNothing) {
  // The good payload lets the cases that use it fail for their arguments alone. The others are
  // cut-off JSON, valid JSON that is not a dictionary, and no text at all.
  const std::string good = payloadFile("good.json", R"({"aps": {"alert": "x"}})");
  const std::string invalid = payloadFile("invalid.json", "{\"aps\": ");
  const std::string array = payloadFile("array.json", "[1, 2]");
  const std::string empty = payloadFile("empty.json", "");
  struct Case {
    // Arguments without the program name, which the loop puts in front.
    std::vector<std::string> args;
    // Standard input, which matters to the cases that pass "-" as the payload.
    std::string input;
  };
  // Nearly every case that can name a home names device(), so a command that created it before
  // finishing its checks would be caught. The /proc/nope cases cover a home that cannot be
  // created, and scratch.path() is a directory given where a file is expected.
  const Case cases[] = {
      {{}, ""},
      {{"bogus"}, ""},
      {{"run"}, ""},
      {{"run", "--home", device()}, ""},
      {{"run", "--home", device(), "--no-such-option", good}, ""},
      {{"run", "--home", device(), "--time-limit", "0", good}, ""},
      {{"run", "--home", device(), "--time-limit", "soon", good}, ""},
      {{"run", "--home", device(), good, "extra"}, ""},
      {{"run", "--home", device(), scratch / "missing.json"}, ""},
      {{"run", "--home", device(), scratch.path()}, ""},
      {{"run", "--home", device(), invalid}, ""},
      {{"run", "--home", device(), array}, ""},
      {{"run", "--home", device(), empty}, ""},
      {{"run", "--home", device(), "-"}, "not json"},
      {{"run", "--home", device(), "-"}, "\"a string\""},
      {{"delivered", "--home", device(), "extra"}, ""},
      {{"run", "--home", "", good}, ""},
      {{"run", "--home", "/proc/nope", good}, ""},
      {{"--home", "/proc/nope", "run", good}, ""},
      {{"log", "--home", device(), "--limit", "-1"}, ""},
      {{"serve-mock", "--exit-after", "-1"}, ""},
      {{"setings", "list", "--home", device()}, ""},
      {{"settings", "set", "--home", device(), "push-host", "not", "a", "url"}, ""},
      {{"settings", "set", "--home", device(), "push-host", "not a url"}, ""},
      {{"help", "bogus"}, ""},
      {{"run", "--mock-answers", good, "--home", device(), good}, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    std::vector<std::string> args = {"zelkpush"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Each case gets its own streams, so output left by one cannot satisfy or spoil the checks of
    // the next.
    std::istringstream in(c.input);
    std::ostringstream out, err;
    EXPECT_EQ(cli::runMain(args, in, out, err), cli::kExitUsage);
    EXPECT_EQ(out.str(), "");
    const std::string message = err.str();
    // Exactly one newline means one finished line: a message without its line end fails, and so
    // does a usage text printed after the error.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(message.rfind("zelkpush: ", 0), 0u) << message;
    // Checked inside the loop, so the first case that creates the home is the one named in the
    // trace.
    EXPECT_FALSE(std::filesystem::exists(device()));
  }
}

TEST_F(CliTest, HelpGoesToStandardOutput) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"zelkpush", "--help"}, {"zelkpush", "run", "--help"}}) {
    std::istringstream in;
    std::ostringstream out, err;
    // Asking for help succeeds with the same status as a delivered push, unlike bad usage, which
    // also goes to the other stream.
    EXPECT_EQ(cli::runMain(args, in, out, err), cli::kExitDelivered);
    EXPECT_NE(out.str().find("run"), std::string::npos);
    EXPECT_EQ(err.str(), "");
  }
}

// Payloads nested past the depth limit ended the tool with SIGSEGV (100,000 levels), and a
// 50 MB payload took minutes and gigabytes. Both are refused before anything is made of them:
// exit 2, one line naming the limit, nothing under the home. Run as the real executable, so a
// crash shows as one.
TEST_F(CliTest, RunRefusesPayloadsTooDeepOrTooLargeWithOneLine) {
  // A member without the outer braces, so the cases can splice it into a dictionary next to the
  // member under test.
  const std::string aps = R"("aps": {"alert": "x", "mutable-content": 1})";
  auto deep = [](std::size_t levels, bool dictionaries) {
    return zelk::testing::deepJsonText(levels, dictionaries);
  };
  struct Case {
    std::string name;
    std::string payload;
    std::string expected;  // in the one line
    std::vector<std::string> options = {};
  };
  // Makes a payload of 5052 bytes in compact form: 50 bytes up to the opening quote of the rid64
  // value, 5000 of filler, and 2 to close. The text as written has 6 more bytes of spaces, which
  // the expected message leaves out.
  const std::string filler(5000, 'x');
  // The size is measured first, so the deep texts, far larger than a push, are given room to
  // meet the depth limit.
  const std::vector<std::string> roomy = {"--max-payload", "10000000"};
  // The outer dictionary counts as a level, so deep(512, true) under new_alert makes 513 and is
  // refused. That case runs with the default size limit, so its text must stay within 4096 bytes
  // or the size message would come first. The last case breaks both limits without the larger
  // allowance and expects the size message, which pins the order of the two checks.
  const std::vector<Case> cases = {
      {"arrays at the top", deep(100000, false), "is nested deeper than 512 levels", roomy},
      {"dictionaries at the top", deep(100000, true), "is nested deeper than 512 levels", roomy},
      {"under new_alert", "{" + aps + R"(, "new_alert": )" + deep(100000, true) + "}",
       "is nested deeper than 512 levels", roomy},
      {"arrays under new_alert", "{" + aps + R"(, "new_alert": )" + deep(100000, false) + "}",
       "is nested deeper than 512 levels", roomy},
      {"under apns_avatar_arg", "{" + aps + R"(, "apns_avatar_arg": )" + deep(100000, true) + "}",
       "is nested deeper than 512 levels", roomy},
      {"one level past the limit", "{" + aps + R"(, "new_alert": )" + deep(512, true) + "}",
       "is nested deeper than 512 levels"},
      {"larger than a push", "{" + aps + R"(, "rid64": ")" + filler + "\"}",
       "is 5052 bytes as sent (whitespace between tokens not counted), more than the 4096 bytes "
       "an alert push may carry (--max-payload raises the limit)"},
      {"deep and larger than a push", deep(100000, false),
       "stopped there), more than the 4096 bytes an alert push may carry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, which is fine because the tool has finished before the
    // next one starts.
    const std::string path = payloadFile("payload.json", c.payload);
    std::vector<std::string> args = {"run", "--home", device()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The payload path goes last, after the options of the case.
    args.push_back(path);
    const testing::ToolRun run = testing::runTool(args);
    EXPECT_EQ(run.status, cli::kExitUsage) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(device())) << "a refused payload wrote under the home";
  }

  // At the limits the payload runs: 512 levels, and exactly 4096 bytes.
  useLoopbackPushHost(device());
  // Written compactly, so every byte counts.
  std::string atLimit = R"({"aps":{"alert":"x","mutable-content":1},"rid64":")";
  // The prefix is 50 bytes and the closing quote and brace are 2, so 4096 - 50 - 2 = 4044 filler
  // characters bring the text to exactly 4096.
  atLimit += std::string(4096 - atLimit.size() - 2, 'x') + "\"}";
  // dump() writes no whitespace, so this guards the arithmetic above: if the prefix changed, the
  // test would stop here and not quietly run below the limit.
  ASSERT_EQ(Value::parse(atLimit).dump().size(), 4096u);
  // One outer dictionary plus 511 arrays gives 512 levels, the deepest accepted, and the text is
  // still well under the default size limit.
  const std::string deepest = "{" + aps + R"(, "vopush_event_extra": )" + deep(511, false) + "}";
  for (const std::string& payload : {atLimit, deepest}) {
    const testing::ToolRun run =
        testing::runTool({"run", "--home", device(), payloadFile("ok.json", payload)});
    EXPECT_EQ(run.status, cli::kExitDelivered) << run.err;
    EXPECT_EQ(parse(run.out)["delivered"], true) << run.err;
  }

  // --max-payload raises the size limit for experiments.
  const std::string large =
      payloadFile("large.json", "{" + aps + R"(, "rid64": ")" + filler + "\"}");
  // The same 5052-byte payload that was refused above now falls between the default 4096 and the
  // 8192 allowed here.
  const testing::ToolRun raised =
      testing::runTool({"run", "--home", device(), "--max-payload", "8192", large});
  EXPECT_EQ(parse(raised.out)["delivered"], true) << raised.err;
}

TEST_F(CliTest, RunPrintsTheDeliveredContentAndDeliveredListsIt) {
  useLoopbackPushHost(device());
  const std::string payload = payloadFile("plain.json", R"({
      "aps": {"alert": {"title": "T", "subtitle": "S", "body": "B"}, "sound": "default",
              "badge": 2, "mutable-content": 1},
      "rid64": "7301", "new_alert": {"content": "Replaced"}})");
  const testing::ToolRun run = testing::runTool({"run", "--home", device(), payload});
  ASSERT_EQ(run.status, 0) << run.err;

  const Value result = parse(run.out);
  EXPECT_EQ(keys(result), (std::set<std::string>{"request_identifier", "delivered", "presentation",
                                                 "expired", "content", "error", "steps", "waits",
                                                 "file_errors", "findings"}));
  // No --request-id is given, so the tool makes one up: an uppercase UUID in groups of 8, 4, 4, 4
  // and 12 digits.
  EXPECT_TRUE(std::regex_match(result["request_identifier"].get<std::string>(),
                               std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
  EXPECT_EQ(result["delivered"], true);
  EXPECT_EQ(result["expired"], false);
  // The pipeline passes "attachmentURL is nil" with a push that has no attachment: no error.
  EXPECT_TRUE(result["error"].is_null()) << result["error"];
  const Value& content = result["content"];
  EXPECT_EQ(keys(content),
            (std::set<std::string>{"title", "subtitle", "body", "badge", "sound", "attachments",
                                   "user_info", "communication", "thread_identifier",
                                   "category_identifier", "interruption_level", "relevance_score",
                                   "target_content_identifier"}));
  EXPECT_EQ(content["title"], "T");
  EXPECT_EQ(content["subtitle"], "S");
  // new_alert carries only content, so it replaces the body "B" while the title and subtitle
  // checked above keep the values from aps.
  EXPECT_EQ(content["body"], "Replaced");
  EXPECT_EQ(content["badge"], 2);
  EXPECT_EQ(content["sound"], (Value{{"kind", "default"}}));
  EXPECT_EQ(content["attachments"], Value::array());
  EXPECT_EQ(content["user_info"]["rid64"], "7301");
  EXPECT_TRUE(content["communication"].is_null());
  // One request shows both that the extension ran against the loopback host and that the event was
  // not sent twice.
  EXPECT_EQ(server.requests(kShowEventPath).size(), 1u);

  const testing::ToolRun list = testing::runTool({"delivered", "--home", device()});
  ASSERT_EQ(list.status, 0) << list.err;
  const Value delivered = parse(list.out);
  ASSERT_TRUE(delivered.is_array());
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(keys(delivered[0]),
            (std::set<std::string>{"identifier", "date", "content", "id_strings"}));
  EXPECT_EQ(delivered[0]["identifier"], result["request_identifier"]);
  // The list comes from a second process, so equality here means the content was stored under the
  // home and read back without loss.
  EXPECT_EQ(delivered[0]["content"], content);
}

TEST_F(CliTest, StandardInputRequestIdAndAPushShownWithoutTheExtension) {
  const std::string payload =
      R"({"aps": {"alert": "Hello", "sound": "ping.caf"}, "attachment": "http://127.0.0.1:9/x.png"})";
  // Without mutable-content the extension does not run, so no push host is set up, and the
  // attachment URL must cause neither a fetch error nor an expiry.
  const testing::ToolRun first =
      testing::runTool({"run", "--home", device(), "--request-id", "first", "-"}, payload);
  ASSERT_EQ(first.status, 0) << first.err;
  const Value result = parse(first.out);
  EXPECT_EQ(result["request_identifier"], "first");
  EXPECT_EQ(result["delivered"], true);
  EXPECT_EQ(result["expired"], false);
  EXPECT_TRUE(result["error"].is_null());
  EXPECT_EQ(result["content"]["body"], "Hello");
  // A sound other than "default" is reported as named, together with its file name.
  EXPECT_EQ(result["content"]["sound"], (Value{{"kind", "named"}, {"name", "ping.caf"}}));
  EXPECT_TRUE(result["content"]["badge"].is_null());

  // A second run on the same home must add to the delivered list, not replace it; the checks below
  // also fix the order, oldest first.
  ASSERT_EQ(
      testing::runTool({"run", "--home", device(), "--request-id", "second", "-"}, payload).status,
      0);
  const Value delivered = parse(testing::runTool({"delivered", "--home", device()}).out);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0]["identifier"], "first");
  EXPECT_EQ(delivered[1]["identifier"], "second");
}

TEST_F(CliTest, TheHomeComesFromTheEnvironmentWithoutOption) {
  // The third argument sets environment variables for the tool. Both commands get the same one, so
  // the list finds the push only if each of them takes its home from there.
  const testing::ToolRun run =
      testing::runTool({"run", "--request-id", "env", "-"}, R"({"aps": {"alert": "x"}})",
                       {{"ZELKPUSH_HOME", device()}});
  ASSERT_EQ(run.status, 0) << run.err;
  const Value delivered =
      parse(testing::runTool({"delivered"}, "", {{"ZELKPUSH_HOME", device()}}).out);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["identifier"], "env");
}

// The device options reach the extension: the bundle chooses the in-house group, and the show
// event carries the versions, region and language given.
TEST_F(CliTest, DeviceOptionsReachTheExtension) {
  useLoopbackPushHost(device());
  const std::string payload =
      payloadFile("p.json", R"({"aps": {"alert": "x", "mutable-content": 1}, "rid64": "9"})");
  const testing::ToolRun run =
      testing::runTool({"run", "--home", device(), "--bundle-id", "com.zelk.inhouse.nse",
                        "--app-version", "2.5.0", "--system-name", "iPadOS", "--os-version", "16.1",
                        "--region", "DE", "--language", "de-DE", payload});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto events = server.requests(kShowEventPath);
  ASSERT_EQ(events.size(), 1u);
  // The query says os=iOS even though --system-name is iPadOS; the given name appears in the body
  // instead, which is checked last.
  EXPECT_NE(events[0].query.find("app_version=2.5.0&os=iOS&os_version=16.1"), std::string::npos)
      << events[0].query;
  EXPECT_NE(events[0].query.find("region=DE"), std::string::npos);
  EXPECT_NE(events[0].query.find("locale=de-DE"), std::string::npos);
  const Value body = parse(events[0].body);
  // The body is an array of events, so the first element is the one to look at.
  EXPECT_EQ(body[0]["os"], "iPadOS");
}

TEST_F(CliTest, ARunWhoseAttachmentNeverArrivesEndsThroughExpiry) {
  useLoopbackPushHost(device());
  // The server takes this request and never replies, so the download cannot end by itself with
  // success or an error; only the time limit can finish the run.
  server.fault("GET", "/media/hang.png", Fault::kNeverAnswer);
  const std::string payload = payloadFile(
      "hang.json", R"({"aps": {"alert": {"title": "T", "body": "B"}, "mutable-content": 1},
                       "rid64": "11", "new_alert": {"title": "Late"},
                       "attachment": ")" +
                       server.url("/media/hang.png") + R"("})");
  const testing::ToolRun run =
      testing::runTool({"run", "--home", device(), "--time-limit", "1", payload});
  ASSERT_EQ(run.status, 0) << run.err;
  const Value result = parse(run.out);
  EXPECT_EQ(result["delivered"], true);
  EXPECT_EQ(result["expired"], true);
  EXPECT_TRUE(result["error"].is_null());
  // The original title, not "Late": an expired run shows the push as it came, although new_alert
  // asked for a change. Expiry still counts as delivered, with status 0 and no error.
  EXPECT_EQ(result["content"]["title"], "T");
  EXPECT_EQ(result["content"]["attachments"], Value::array());
  const Value delivered = parse(testing::runTool({"delivered", "--home", device()}).out);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["content"]["title"], "T");
}

// A budget too short for anything: every run still shows its push, and says whether it was the
// extension's content or, expired, the push as it came.
TEST_F(CliTest, ARunWithAVanishingTimeLimitAlwaysShowsThePush) {
  useLoopbackPushHost(device());
  // Which side wins the race is up to timing, so the run is repeated and either outcome is
  // accepted. Each round has its own rid64 and file name, from 20 to 24.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::string rid = std::to_string(20 + i);
    const std::string payload = payloadFile(
        "tiny-" + rid + ".json",
        R"({"aps": {"alert": {"title": "T", "body": "B"}, "mutable-content": 1}, "rid64": ")" +
            rid + R"(", "new_alert": {"title": "Changed"}})");
    const testing::ToolRun run =
        testing::runTool({"run", "--home", device(), "--time-limit", "0.000001", payload});
    ASSERT_EQ(run.status, 0) << run.err;
    const Value result = parse(run.out);
    EXPECT_EQ(result["delivered"], true);
    // Ties the title to the reported outcome: "T" if the run expired, "Changed" if the extension
    // finished first. A mix of the two fails, whichever way the race went.
    EXPECT_EQ(result["content"]["title"], result["expired"] == true ? "T" : "Changed");
  }
}

}  // namespace
}  // namespace zelk
