// `zelkpush run` over many payloads in one process against a mock push server on loopback: the
// pushes are served in order by one extension (one process, its show events on the server in
// the order of the input), each push's record holds only its own transfers, centre calls and
// file failures, a line that cannot be read is reported where it was and the rest are served,
// and the closing summary counts what happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mock_server/mock_push_server.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

using testing::runTool;

class ToolBatchRunTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(homePath("media"));
    std::ofstream(homePath("media") + "/tone.caf", std::ios::binary) << "sound";
    mock::MockPushServerOptions options;
    options.mediaDirectory = homePath("media");
    server = std::make_unique<mock::MockPushServer>(options);
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
    Platform platform = makeLinuxPlatform(LinuxPlatformOptions{device(), {}, {}, {}});
    ASSERT_TRUE(platform.device->suiteDefaults(kZELKStoreAppGroup)
                    ->setObject(Value(server->baseURL()), kZELKPushHostKey));
  }

  std::string device() const { return homePath("device"); }

  static Value alert(const std::string& title, const std::string& rid64) {
    return {{"aps", {{"alert", {{"title", title}, {"body", "b"}}}, {"mutable-content", 1}}},
            {"rid64", rid64}};
  }

  // The records the tool printed, one JSON value a line.
  static std::vector<Value> records(const std::string& out) {
    std::vector<Value> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(Value::parse(line, nullptr, false));
      EXPECT_FALSE(lines.back().is_discarded()) << line;
    }
    return lines;
  }

  // The rid64 of every show event the server received, in order.
  std::vector<std::string> showEventRids() const {
    std::vector<std::string> rids;
    for (const Value& event : server->showEvents())
      rids.push_back(event.value("rid64", Value()).dump());
    return rids;
  }

  std::unique_ptr<mock::MockPushServer> server;
};

// The transfers a push's record names: its steps' transfers and its waits.
std::set<std::string> transferURLs(const Value& push) {
  std::set<std::string> urls;
  for (const auto& [name, step] : push["steps"].items()) {
    if (step.contains("transfer") && step["transfer"].is_object()) {
      urls.insert(step["transfer"].value("url", ""));
    }
  }
  return urls;
}

TEST_F(ToolBatchRunTest, ServesEveryLineInOrderReportsEachAloneAndCountsWhatHappened) {
  std::ostringstream log;
  log << alert("first", "101").dump() << "\n";
  Value withAttachment = alert("second", "102");
  withAttachment["attachment"] = server->mediaURL("missing.png");  // answered 404
  log << withAttachment.dump() << "\n";
  log << "{\"aps\": broken\n";  // line 3: not JSON
  log << "\n";                  // blank: no payload
  Value withSound = alert("third", "103");
  withSound["sound_url"] = server->mediaURL("tone.caf");
  log << withSound.dump() << "\n";
  log << R"({"aps": {"content-available": 1}})"
      << "\n";  // line 6: background, not delivered
  log << alert("fifth", "105").dump() << "\n";

  const testing::ToolRun run = runTool(
      {"run", "--json", "--home", device(), "--request-id", "batch", "--jsonl", "-"}, log.str());
  EXPECT_EQ(run.status, 1) << run.err;  // one line unread, one push not delivered
  const std::vector<Value> lines = records(run.out);
  ASSERT_EQ(lines.size(), 7u) << run.out;

  // In the input's order, each push with its own identifier and its line.
  const std::vector<std::pair<std::string, int>> expected = {
      {"push", 1}, {"push", 2}, {"unreadable", 3}, {"push", 5}, {"push", 6}, {"push", 7}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i]["record"], expected[i].first) << lines[i].dump();
    EXPECT_EQ(lines[i]["line"], expected[i].second) << lines[i].dump();
    EXPECT_EQ(lines[i]["source"], "standard input");
  }
  EXPECT_NE(lines[2].value("reason", "").find("not valid JSON"), std::string::npos) << lines[2];
  const std::vector<Value> pushes = {lines[0], lines[1], lines[3], lines[4], lines[5]};
  for (std::size_t i = 0; i < pushes.size(); ++i) {
    EXPECT_EQ(pushes[i]["push"], i + 1);
    EXPECT_EQ(pushes[i]["request_identifier"], "batch-" + std::to_string(i + 1));
  }
  EXPECT_EQ(pushes[0]["content"]["title"], "first");
  EXPECT_EQ(pushes[3]["delivered"], false);
  EXPECT_EQ(pushes[3]["presentation"], "background");

  // The show events reached the server in the input's order (the background push sends none).
  EXPECT_EQ(showEventRids(), (std::vector<std::string>{"101", "102", "103", "105"}));

  // Each record holds its own push's transfers only: the attachment's download in the second,
  // the sound's in the third, neither in the others; every de-duplication listed and removed
  // nothing (the ids differ), and no push names another's file failures.
  EXPECT_EQ(pushes[1]["steps"]["attachment"]["status"], "failed") << pushes[1]["steps"];
  EXPECT_EQ(pushes[1]["steps"]["attachment"]["http_status"], 404);
  EXPECT_TRUE(transferURLs(pushes[1]).count(server->mediaURL("missing.png")));
  EXPECT_TRUE(transferURLs(pushes[2]).count(server->mediaURL("tone.caf")))
      << pushes[2]["steps"]["sound"];
  for (const std::size_t i : {0u, 2u, 4u}) {
    EXPECT_FALSE(transferURLs(pushes[i]).count(server->mediaURL("missing.png"))) << i;
    EXPECT_EQ(pushes[i]["steps"]["attachment"]["status"], "skipped") << i;
  }
  for (const std::size_t i : {0u, 1u, 4u}) {
    EXPECT_FALSE(transferURLs(pushes[i]).count(server->mediaURL("tone.caf"))) << i;
  }
  for (const std::size_t i : {0u, 1u, 2u, 4u}) {
    std::size_t showEvents = 0;
    for (const Value& wait : pushes[i]["waits"]) showEvents += wait["id"] == "show_event";
    EXPECT_EQ(showEvents, 1u) << pushes[i]["waits"];
    EXPECT_EQ(pushes[i]["steps"]["deduplication"]["removed"], Value::array()) << i;
    EXPECT_EQ(pushes[i]["file_errors"], Value::array()) << i;
  }

  // The summary, from what each push's record says.
  const Value& summary = lines[6];
  EXPECT_EQ(summary["record"], "summary");
  EXPECT_EQ(summary["pushes"], 5);
  EXPECT_EQ(summary["delivered"], 4);
  EXPECT_EQ(summary["not_delivered"], 1);
  EXPECT_EQ(summary["unreadable"], 1);
  EXPECT_EQ(summary["replaced"], 0);
  EXPECT_EQ(summary["silenced"], 0);
  EXPECT_EQ(summary["presentation"], (Value{{"alert", 4}, {"background", 1}}));
  auto countOf = [&](const char* step, const std::string& cause) {
    for (const Value& entry : summary["causes"][step]) {
      if (entry["cause"] == cause) return entry["count"].get<int>();
    }
    return 0;
  };
  EXPECT_EQ(countOf("show_event", "answered: HTTP 200"), 4) << summary["causes"];
  EXPECT_EQ(countOf("show_event", "not run"), 1);
  EXPECT_EQ(countOf("attachment", "no attachment in this push"), 3);
  EXPECT_EQ(countOf("delivery", "not delivered (background)"), 1);
  std::set<std::string> failedSteps;
  for (const Value& failure : summary["failures"]) {
    failedSteps.insert(failure.value("step", ""));
    EXPECT_EQ(failure["count"], 1) << failure;
  }
  EXPECT_EQ(failedSteps, (std::set<std::string>{"attachment", "delivery"})) << summary["failures"];
}

TEST_F(ToolBatchRunTest, APushSeenAgainInTheSameProcessReplacesTheFirstAndIsSilenced) {
  const std::string file = homePath("push.json");
  std::ofstream(file) << alert("again", "700").dump();
  const testing::ToolRun run = runTool({"run", "--json", "--home", device(), file, file, file});
  EXPECT_EQ(run.status, 0) << run.err;  // every push delivered
  const std::vector<Value> lines = records(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0]["steps"]["deduplication"]["removed"], Value::array());
  for (const int i : {1, 2}) {
    // Each later push removed the one before it only (the delivered list as it found it).
    ASSERT_EQ(lines[i]["steps"]["deduplication"]["removed"].size(), 1u) << lines[i]["steps"];
    EXPECT_EQ(lines[i]["steps"]["deduplication"]["removed"][0]["identifier"],
              lines[i - 1]["request_identifier"]);
    EXPECT_EQ(lines[i]["line"], nullptr);
    EXPECT_EQ(lines[i]["source"], file);
  }
  EXPECT_EQ(lines[3]["replaced"], 2);
  EXPECT_EQ(lines[3]["silenced"], 2);
  EXPECT_EQ(lines[3]["delivered"], 3);
  EXPECT_EQ(showEventRids().size(), 3u);
  // One extension process: its show events reuse its connection to the push host (three
  // processes would make three; a keep-alive that ran out between two pushes makes two).
  std::set<std::string> connections;
  for (const Value& record : server->requests()) connections.insert(record.value("connection", ""));
  EXPECT_LT(connections.size(), 3u) << server->requests().size();
}

TEST_F(ToolBatchRunTest, PeopleGetALinePerPushAndTheSummary) {
  const std::string file = homePath("push.json");
  std::ofstream(file) << alert("for people", "800").dump();
  const testing::ToolRun run =
      runTool({"run", "--human", "--home", device(), file, "--jsonl", "-"},
              "{\"aps\": 1,\n" + alert("from the log", "801").dump() + "\n");
  EXPECT_EQ(run.status, 1) << run.err;  // the first line of the log
  EXPECT_NE(run.out.find("1  " + file + "  delivered \"for people\""), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("-  standard input:1  not read: not valid JSON"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("2  standard input:2  delivered \"from the log\""), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("2 pushes in "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("2 delivered, 0 not delivered; 1 entry unreadable"), std::string::npos)
      << run.out;
  // Not a terminal: no progress bar.
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
}

TEST_F(ToolBatchRunTest, ReplaySendsToTheGivenPushHostAndSummarises) {
  // The home names a push host that does not resolve; --push-host sends there instead.
  const std::string home = homePath("replayed");
  Platform platform = makeLinuxPlatform(LinuxPlatformOptions{home, {}, {}, {}});
  auto defaults = platform.device->suiteDefaults(kZELKStoreAppGroup);
  ASSERT_TRUE(defaults->setObject(Value("https://push.zelk.example"), kZELKPushHostKey));
  const std::string log = homePath("pushes.log");
  {
    std::ofstream out(log);
    out << alert("one", "201").dump() << "\n"
        << "[1, 2]\n"
        << alert("two", "202").dump() << "\n";
  }
  const std::string report = homePath("report");
  const testing::ToolRun run = runTool({"replay", "--human", "--home", home, "--push-host",
                                        server->baseURL(), "--report", report, log});
  EXPECT_EQ(run.status, 1) << run.err;  // line 2 is no payload
  EXPECT_EQ(showEventRids(), (std::vector<std::string>{"201", "202"}));
  EXPECT_NE(run.out.find("2 pushes in "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("answered: HTTP 200"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(log + ":2: not a JSON object"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("slowest\n"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(report + "/index.html"));
  // The home's own push host is left as it was.
  EXPECT_EQ(defaults->stringForKey(kZELKPushHostKey).value_or(""), "https://push.zelk.example");

  const std::vector<std::vector<std::string>> refused = {
      {"replay", "--home", home, "--push-host", "ftp://host", log},
      {"replay", "--home", home, "--push-host", server->baseURL(), "--mock", log},
      {"replay", "--home", home, "--report", log, log},  // a file, not a folder
  };
  for (const auto& args : refused) {
    const testing::ToolRun bad = runTool(args);
    EXPECT_EQ(bad.status, 2) << bad.err;
  }
  EXPECT_EQ(showEventRids().size(), 2u);
}

TEST_F(ToolBatchRunTest, BadUsageOfABatchIsRefusedBeforeAnythingRuns) {
  const std::string file = homePath("push.json");
  std::ofstream(file) << alert("x", "900").dump();
  const std::vector<std::vector<std::string>> cases = {
      {"run", "--home", device()},
      {"run", "--home", device(), "-", "--jsonl", "-"},
      {"run", "--home", device(), "--preview", homePath("p.html"), file, file},
      // PAYLOAD files are checked before anything runs, as a single run's is.
      {"run", "--home", device(), file, homePath("missing.json")},
      {"run", "--home", device(), file, homePath("."), "--jsonl", file},
  };
  for (const auto& args : cases) {
    const testing::ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 2) << args.back() << ": " << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(showEventRids().empty());
  // The home was not made: nothing ran.
  EXPECT_FALSE(std::filesystem::exists(device() + "/Library"));
}

}  // namespace
}  // namespace zelk
