// `zelkpush run --preview` writes the lock-screen page of the delivered push, pictures embedded;
// `zelkpush delivered` shows the same notification as a card or as JSON. Runs go through runMain
// against the mock push server, so the extension's requests stay on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "cli/mock/demo_media.h"
#include "cli/report/preview_page.h"
#include "mock_server/mock_push_server.h"
#include "tests/cli/tool_test_support.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/notification_service.h"

namespace zelk::cli {
namespace {

using testing::runCommand;

// Each test gets its own mock push server, which serves pictures from a folder in the temporary
// home. Tests point a device home at that server, run the tool through runCommand, then read back
// the page, the output or the delivered list.
class ToolRunPreviewTest : public zelk::testing::TempHomeTest {
 protected:
  void SetUp() override {
    // The pictures are written before the server is given their folder. A fatal failure here keeps
    // the test body from running, so no test meets a server that did not start.
    ASSERT_TRUE(writeDemoMedia(homePath("media"), nullptr));
    mock::MockPushServerOptions options;
    options.mediaDirectory = homePath("media");
    server_ = std::make_unique<mock::MockPushServer>(options);
    ASSERT_TRUE(server_->start());
  }
  // A device whose push host is the mock server.
  std::string device(const std::string& name) {
    const std::string path = homePath(name);
    // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that returns
    // a value. A failed command marks the test failed, yet the path is still returned.
    EXPECT_EQ(
        runCommand({"settings", "set", "--home", path, "push-host", server_->baseURL()}).status, 0);
    return path;
  }
  std::string payloadFile(const std::string& title, const std::string& body) {
    Value payload{{"aps", {{"alert", {{"title", title}, {"body", body}}}, {"mutable-content", 1}}},
                  {"rid64", "42"},
                  {"attachment", server_->mediaURL("hills.png")}};
    // One fixed name: each call overwrites the payload of the call before, so run a payload before
    // building the next.
    const std::string path = homePath("payload.json");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path) << payload.dump();
    return path;
  }
  // A file that cannot be opened reads as an empty string, not as an error.
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Null until SetUp creates it; device() and payloadFile() dereference it.
  std::unique_ptr<mock::MockPushServer> server_;
};

TEST_F(ToolRunPreviewTest, PreviewHoldsTitleBodyAndTheEmbeddedImage) {
  const std::string home = device("device");
  const std::string page = homePath("push.html");
  // The angle brackets in the title test escaping: the page must hold them as entities, while the
  // card and the JSON keep them as typed.
  auto run = runCommand({"run", "--home", home, "--preview", page,
                         payloadFile("Photos <from> the hike", "Ann shared a picture")});
  ASSERT_EQ(run.status, 0) << run.err;
  // A run exits with 0 even when its attachment fails, so the status alone does not prove that the
  // picture arrived.
  ASSERT_EQ(run.json()["content"]["attachments"].size(), 1u) << run.out;

  const std::string html = read(page);
  EXPECT_NE(html.find("Photos &lt;from&gt; the hike"), std::string::npos);
  EXPECT_NE(html.find("Ann shared a picture"), std::string::npos);
  // The expected text is built from the file the server hands out, so a match means the whole
  // picture reached the page unchanged.
  const std::string picture = *dataURIForFile(homePath("media/hills.png"));
  EXPECT_NE(html.find(picture), std::string::npos);
  EXPECT_NE(html.find("data:image/png;base64,"), std::string::npos);

  auto cards = runCommand({"delivered", "--home", home, "--human"});
  EXPECT_NE(cards.out.find("│ Photos <from> the hike"), std::string::npos) << cards.out;
  EXPECT_NE(cards.out.find("[public.png]"), std::string::npos) << cards.out;
  EXPECT_NE(cards.out.find("1 delivered"), std::string::npos);
  auto json = runCommand({"delivered", "--home", home});
  ASSERT_EQ(json.json().size(), 1u);
  EXPECT_EQ(json.json()[0]["content"]["title"], "Photos <from> the hike");
}

// Each notification keeps the date it was delivered, and the push's 64-bit ids are also given as
// text (jq 1.6 rounds numbers above 2^53).
TEST_F(ToolRunPreviewTest, DeliveredKeepsTheDateAndGivesIdsAsText) {
  const std::string home = device("device");
  // Doubles of this size are 1024 apart, so these odd ids would change if they passed through one.
  // The numeric rid and group_id must come back as exact text, and rid64, already text, is listed
  // with them.
  Value payload{{"aps", {{"alert", {{"title", "T"}, {"body", "B"}}}}},
                {"rid", 7301234567890123457u},
                {"rid64", "7301234567890123457"},
                {"group_id", 7301234567890123459u}};
  const std::string path = homePath("big-ids.json");
  std::ofstream(path) << payload.dump();
  const auto before = std::chrono::system_clock::now();
  ASSERT_EQ(runCommand({"run", "--home", home, path}).status, 0);
  // Taken before the delivered command runs, so the upper bound belongs to the run and not to the
  // listing.
  const auto after = std::chrono::system_clock::now();

  const auto json = runCommand({"delivered", "--home", home, "--json"}).json();
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["id_strings"], (Value{{"rid", "7301234567890123457"},
                                          {"rid64", "7301234567890123457"},
                                          {"group_id", "7301234567890123459"}}));
  // "2027-01-03T21:40:01.25Z", between the moments around the run.
  const std::string date = json[0]["date"].get<std::string>();
  std::tm parts{};
  // Parsing stops after the whole seconds and leaves the fraction and the zone unread, hence the
  // separate check for the final Z. timegm then reads the fields as UTC, whatever the local zone.
  ASSERT_NE(strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &parts), nullptr) << date;
  EXPECT_EQ(date.back(), 'Z') << date;
  const auto seconds = std::chrono::system_clock::from_time_t(timegm(&parts));
  // The parsed date has lost its fraction, so the lower bound must lose its own too: with a start
  // at 01.20 and delivery at 01.25, the date parses as 01.00 and would seem too early. The upper
  // bound needs no such care, as cutting only lowers the date.
  EXPECT_GE(seconds, std::chrono::time_point_cast<std::chrono::seconds>(before)) << date;
  EXPECT_LE(seconds, after) << date;
}

// Only a failed attachment step puts an error on the page: not a push that has no attachment,
// while one whose file is not on the server names why.
TEST_F(ToolRunPreviewTest, ThePageNamesAnErrorOnlyWhenTheAttachmentFailed) {
  const std::string home = device("device");
  const std::string page = homePath("push.html");
  Value plain{{"aps", {{"alert", {{"title", "T"}, {"body", "B"}}}, {"mutable-content", 1}}},
              {"rid64", "1"}};
  const std::string plainFile = homePath("plain.json");
  std::ofstream(plainFile) << plain.dump();
  ASSERT_EQ(runCommand({"run", "--home", home, "--preview", page, plainFile}).status, 0);
  std::string html = read(page);
  EXPECT_EQ(html.find("attachmentURL is nil"), std::string::npos) << html;
  EXPECT_EQ(html.find("attachment failed"), std::string::npos) << html;

  // The same payload, now with an attachment, goes to the same page path, so the page must be read
  // again after the second run.
  plain["attachment"] = server_->mediaURL("no-such-picture.png");
  std::ofstream(plainFile, std::ios::trunc) << plain.dump();
  ASSERT_EQ(runCommand({"run", "--home", home, "--preview", page, plainFile}).status, 0);
  html = read(page);
  EXPECT_NE(html.find("<th>attachment failed</th>"), std::string::npos) << html;
}

// The steps name where each request went; the mock server's own line only with --verbose.
TEST_F(ToolRunPreviewTest, TheMockServerLineComesOnlyWithVerbose) {
  // The attachment address still names the fixture's server, although both runs use --mock and
  // homes without the push-host setting.
  const std::string payload = payloadFile("T", "B");
  const auto quiet = runCommand({"run", "--home", homePath("quiet"), "--mock", "--json", payload});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("mock push server on"), std::string::npos) << quiet.err;
  const auto verbose =
      runCommand({"run", "--home", homePath("verbose"), "--mock", "--verbose", "--json", payload});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  // The match stops before the port, so the test does not depend on its number.
  EXPECT_NE(verbose.err.find("zelkpush: mock push server on http://127.0.0.1:"), std::string::npos)
      << verbose.err;
}

// Both runs share one process, so a home remembered from the first would put two notifications in
// one list and none in the other. The counts catch that, and the titles catch a swap.
TEST_F(ToolRunPreviewTest, EachRunHonoursItsOwnHome) {
  const std::string first = device("first");
  const std::string second = device("second");
  ASSERT_EQ(runCommand({"run", "--home", first, payloadFile("One", "1")}).status, 0);
  ASSERT_EQ(runCommand({"run", "--home", second, payloadFile("Two", "2")}).status, 0);
  auto inFirst = runCommand({"delivered", "--home", first}).json();
  auto inSecond = runCommand({"delivered", "--home", second}).json();
  ASSERT_EQ(inFirst.size(), 1u);
  ASSERT_EQ(inSecond.size(), 1u);
  EXPECT_EQ(inFirst[0]["content"]["title"], "One");
  EXPECT_EQ(inSecond[0]["content"]["title"], "Two");
}

TEST_F(ToolRunPreviewTest, APreviewPathThatCannotBeWrittenIsBadUsage) {
  // Not made with device(), whose settings command works on the home: the last check needs a
  // folder nothing has touched. It shows that the bad path is refused before the run leaves
  // anything there.
  const std::string home = homePath("untouched");
  auto run = runCommand({"run", "--home", home, "--preview", homePath("no/such/folder/p.html"),
                         payloadFile("T", "B")});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find("preview"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home));
}

}  // namespace
}  // namespace zelk::cli
