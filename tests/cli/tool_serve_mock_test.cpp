// `zelkpush serve-mock`: the mock push server on its own prints one JSON line per request and
// answers from the rules file.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "mock_server/mock_push_server.h"
#include "tests/cli/tool_test_support.h"
#include "tests/support/temp_home.h"

namespace zelk::cli {
namespace {

using testing::runCommand;

class ToolServeMockTest : public zelk::testing::TempHomeTest {
 protected:
  // A port that was free a moment ago.
  static int freePort() {
    mock::MockPushServer probe;
    EXPECT_TRUE(probe.start());
    return probe.port();
  }
};

TEST_F(ToolServeMockTest, AnswersFromTheRulesAndPrintsEveryRequestAsAJsonLine) {
  const std::string answers = homePath("answers.json");
  std::ofstream(answers) << R"({"targets": {"acct-ben": {"message": "success", "replace": true,
                                 "replace_title": "Hidden"}}})";
  std::ofstream(homePath("pic.png")) << "PNG";
  const int port = freePort();

  testing::CommandRun run;
  std::thread server([&] {
    run = runCommand({"serve-mock", "--port", std::to_string(port), "--answers", answers, "--media",
                      home(), "--exit-after", "2"});
  });
  httplib::Client client("127.0.0.1", port);
  // The command binds in its own thread; retry until it listens.
  auto post = [&] {
    return client.Post(mock::kReplacePath, "vopush_sec_target_uid=acct-ben&target_did=",
                       "application/x-www-form-urlencoded");
  };
  auto answer = post();
  // A busy machine may take a while to start the thread: the deadline only stops a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!answer && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    answer = post();
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(Value::parse(answer->body)["replace_title"], "Hidden");
  auto media = client.Get("/media/pic.png");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->get_header_value("Content-Type"), "image/png");
  server.join();

  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  std::vector<Value> records;
  while (std::getline(lines, line)) records.push_back(Value::parse(line));
  // The first line says where the server listens, before any request.
  ASSERT_EQ(records.size(), 3u) << run.out;
  EXPECT_EQ(records[0]["listening"], "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(records[0]["port"], port);
  EXPECT_EQ(records[1]["kind"], "replace");
  EXPECT_EQ(records[1]["form"]["vopush_sec_target_uid"], "acct-ben");
  EXPECT_EQ(records[2]["kind"], "media");
  EXPECT_NE(run.err.find("listening on http://127.0.0.1:" + std::to_string(port)),
            std::string::npos);
}

TEST_F(ToolServeMockTest, BadRulesOrPortExitWithTwo) {
  const std::string broken = homePath("broken.json");
  std::ofstream(broken) << R"({"targets": []})";
  auto bad = runCommand({"serve-mock", "--answers", broken});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("\"targets\""), std::string::npos) << bad.err;

  mock::MockPushServer taken;
  ASSERT_TRUE(taken.start());
  auto busy = runCommand({"serve-mock", "--port", std::to_string(taken.port())});
  EXPECT_EQ(busy.status, 2);
  EXPECT_NE(busy.err.find("cannot listen"), std::string::npos) << busy.err;
  EXPECT_EQ(runCommand({"serve-mock", "--port", "70000"}).status, 2);
}

}  // namespace
}  // namespace zelk::cli
