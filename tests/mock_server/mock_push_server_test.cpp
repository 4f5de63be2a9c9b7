// The mock push server over loopback: replacement answers by rule, show-event records, media with
// MIME types, the route that never answers, the request stream and the contract checks.
#include "mock_server/mock_push_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mock_server/media_types.h"

namespace zelk::mock {
namespace {

namespace fs = std::filesystem;

// A rules error is only an EXPECT failure, so the calling test goes on with default answers. The
// parser's own text is printed as the reason.
MockAnswers answersFrom(const Value& rules) {
  std::string error;
  auto answers = MockAnswers::fromValue(rules, &error);
  EXPECT_TRUE(answers) << error;
  return answers.value_or(MockAnswers());
}

// The folder exists before the test body runs, but the server does not: a test must call start()
// before client() or postForm(), because both take the port from server_.
class MockPushServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together make the folder unique, so test processes running side by
    // side do not delete each other's files.
    media_ = fs::temp_directory_path() /
             ("zelk_mock_media_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(media_ / "avatars");
    writeFile(media_ / "pic.png", "PNGDATA");
    writeFile(media_ / "ring.caf", "CAFDATA");
    writeFile(media_ / "avatars" / "ann.jpg", "JPG");
    writeFile(media_ / ".hidden", "secret");
    // This file sits one level above the media folder, so a path that climbs out would reach a
    // real file. A 404 for it therefore shows a refusal and not a missing file.
    writeFile(media_.parent_path() / "outside.txt", "outside");
  }
  void TearDown() override {
    // The server goes first, so nothing is serving from the folder while it is being deleted.
    server_.reset();
    fs::remove_all(media_);
  }

  static void writeFile(const fs::path& path, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // when the call returns. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
  }

  // The options leave the port at its default, and client() asks the running server which one it
  // got. The reference returned is valid until the next start() or TearDown, since both replace or
  // destroy server_.
  MockPushServer& start(Value rules = Value::object()) {
    MockPushServerOptions options;
    options.answers = answersFrom(rules);
    options.mediaDirectory = media_.string();
    server_ = std::make_unique<MockPushServer>(options);
    std::string error;
    EXPECT_TRUE(server_->start(&error)) << error;
    return *server_;
  }

  // Each call builds a new client with its own connection. The read timeout turns a server that
  // does not answer into a failed result after five seconds and not a hang.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(5);
    return c;
  }

  // The query is glued to the path unchanged, so it has to bring its own leading "?".
  httplib::Result postForm(const std::string& body, const std::string& query = "") {
    return client().Post((std::string(kReplacePath) + query).c_str(), body,
                         "application/x-www-form-urlencoded");
  }

  fs::path media_;
  std::unique_ptr<MockPushServer> server_;
};

// This is the well-formed body: the first test expects no problems for it. Other tests change one
// thing about it or its request, so a reported problem can be traced to that change.
const char* kForm =
    "vopush_sec_target_uid=acct-B&target_did=77&local_sec_uid=acct-A&send_sdk=13&token=tok"
    "&rid64=1001&uid_update_time=5&device_brand=Apple";

TEST_F(MockPushServerTest, AnswersTheReplacementRequestByTargetThenDefaultThenBuiltIn) {
  Value targetAnswer = {{"message", "success"}, {"replace", true}, {"replace_title", "Hidden"}};
  Value defaultAnswer = {{"message", "success"}, {"replace", false}, {"note", "default"}};
  // Only acct-B has a rule of its own, so any other target has to fall through to the default
  // answer.
  auto& server = start({{"targets", {{"acct-B", targetAnswer}}}, {"default", defaultAnswer}});

  auto forB = postForm(kForm);
  ASSERT_TRUE(forB);
  EXPECT_EQ(Value::parse(forB->body), targetAnswer);
  EXPECT_EQ(forB->get_header_value("Content-Type"), "application/json");

  std::string other = kForm;
  // Only the target changes: acct-B occurs once in the form, and local_sec_uid is acct-A. With
  // acct-C as target no entry under "targets" matches.
  other.replace(other.find("acct-B"), 6, "acct-C");
  auto forC = postForm(other);
  ASSERT_TRUE(forC);
  EXPECT_EQ(Value::parse(forC->body), defaultAnswer);

  // The answers are swapped while the server runs. Empty rules have neither a target nor a
  // default, so the same body that just got the default now gets the built-in answer.
  server.setAnswers(MockAnswers());
  auto builtIn = postForm(other);
  ASSERT_TRUE(builtIn);
  EXPECT_EQ(Value::parse(builtIn->body), MockAnswers::noReplacementAnswer());

  auto records = server.requests();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["kind"], "replace");
  EXPECT_EQ(records[0]["rule"], "target");
  EXPECT_EQ(records[1]["rule"], "default");
  EXPECT_EQ(records[2]["rule"], "built-in");
  // Sequence numbers start at 1, so the record at index 0 has seq 1 and the one at index 2 has seq
  // 3.
  EXPECT_EQ(records[0]["seq"], 1);
  EXPECT_EQ(records[2]["seq"], 3);
  EXPECT_EQ(records[0]["answer"], targetAnswer);
  EXPECT_EQ(records[0]["form"]["local_sec_uid"], "acct-A");
  EXPECT_EQ(records[0]["form"]["send_sdk"], "13");
  // A clean request has no "problems" key at all, so tests check for the key and not for an empty
  // list.
  EXPECT_FALSE(records[0].contains("problems")) << records[0].dump();
}

TEST_F(MockPushServerTest, DecodesTheFormAndTheQueryAndFlagsWhatBreaksTheContract) {
  auto& server = start();
  // A space arrives as %20, an "&" inside a value arrives raw and splits the field.
  std::string body =
      "vopush_sec_target_uid=a%20b&target_did=&local_sec_uid=x&y&send_sdk=13&token=t+1"
      "&rid64=1&uid_update_time=&device_brand=Apple";
  // The repeated aid in the query checks that a second value is kept and does not overwrite the
  // first.
  ASSERT_TRUE(postForm(body, "?language=en%20GB&aid=42&aid=43"));
  auto record = server.requests().at(0);
  EXPECT_EQ(record["form"]["vopush_sec_target_uid"], "a b");
  EXPECT_EQ(record["form"]["target_did"], "");
  EXPECT_EQ(record["form"]["local_sec_uid"], "x");
  // In "local_sec_uid=x&y" the raw "&" ends the value at x, and the rest becomes a field named y.
  // Having no "=", it gets an empty value.
  EXPECT_EQ(record["form"]["y"], "");
  // The plus sign stays a plus and is not read as a space. Only %20 decodes to one, as the target
  // field shows.
  EXPECT_EQ(record["form"]["token"], "t+1");
  EXPECT_EQ(record["body"], body);
  EXPECT_EQ(record["query"]["language"], "en GB");
  // A key given once is a plain string, as language is, while a repeated key becomes an array in
  // the order of arrival.
  EXPECT_EQ(record["query"]["aid"], Value::array({"42", "43"}));
  ASSERT_TRUE(record.contains("problems"));
  std::string problems = record["problems"].dump();
  // The body has the same field names as kForm, which passes, plus the stray y.
  EXPECT_NE(problems.find("form fields are"), std::string::npos) << problems;
  // The problems are searched in dumped JSON, where a quote inside a message is written as a
  // backslash and a quote. The literal has to escape both characters.
  EXPECT_NE(problems.find("raw \\\"+\\\""), std::string::npos) << problems;

  // The body is the well-formed one, so the content type is the only thing left to complain about.
  ASSERT_TRUE(client().Post(kReplacePath, kForm, "text/plain"));
  EXPECT_NE(server.requests().at(1)["problems"].dump().find("Content-Type"), std::string::npos);
}

TEST_F(MockPushServerTest, RecordsShowEventsAndChecksTheirShape) {
  auto& server = start();
  Value event = {{"event", "real_show"}, {"rid", 42}, {"is_self", "1"}};
  // The indented dump spreads the JSON over several lines, which must be accepted like the compact
  // form.
  auto sent = client().Post(kShowEventPath, Value::array({event}).dump(2), "application/json");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200);
  // This is valid JSON, but the event is not wrapped in an array, so the shape check has to catch
  // it and not the parser.
  ASSERT_TRUE(client().Post(kShowEventPath, event.dump(), "application/json"));
  ASSERT_TRUE(client().Post(kShowEventPath, "not json", "application/json"));

  auto records = server.requests();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["show_event"], Value::array({event}));
  EXPECT_FALSE(records[0].contains("problems"));
  EXPECT_NE(records[1]["problems"].dump().find("array of one object"), std::string::npos);
  // Text that cannot be parsed leaves show_event null, and the raw body is still kept so that the
  // sender's mistake can be seen.
  EXPECT_TRUE(records[2]["show_event"].is_null());
  EXPECT_EQ(records[2]["body"], "not json");
  EXPECT_NE(records[2]["problems"].dump().find("not JSON"), std::string::npos);
  // Three posts give three records but one show event: malformed posts are recorded without being
  // counted as events.
  ASSERT_EQ(server.showEvents().size(), 1u);
  EXPECT_EQ(server.showEvents()[0], event);
  // The wait counts records of the given kind, malformed ones included, so three are already
  // there. The next call asks for a fourth that does not come, and its short timeout keeps the
  // test quick.
  EXPECT_TRUE(server.waitForRequests(3, 0.1, "show_event"));
  EXPECT_FALSE(server.waitForRequests(4, 0.05, "show_event"));
}

TEST_F(MockPushServerTest, ServesMediaWithItsTypeAndNothingOutsideTheFolder) {
  auto& server = start();
  struct Case {
    std::string path;
    int status;
    std::string type;
    std::string body;
  };
  // The last two rows climb out of the folder with encoded slashes. From avatars it takes two
  // steps up to reach the outside.txt that SetUp wrote, and from the media root it takes one.
  const Case cases[] = {
      {"/media/pic.png", 200, "image/png", "PNGDATA"},
      {"/media/ring.caf", 200, "audio/x-caf", "CAFDATA"},
      {"/media/avatars/ann.jpg", 200, "image/jpeg", "JPG"},
      {"/media/missing.png", 404, "", ""},
      {"/media/.hidden", 404, "", ""},
      {"/media/..%2Foutside.txt", 404, "", ""},
      {"/media/avatars/..%2F..%2Foutside.txt", 404, "", ""},
  };
  for (const auto& c : cases) {
    auto got = client().Get(c.path.c_str());
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(got->status, c.status) << c.path;
    // The 404 rows leave type and body blank because only a served file has them checked.
    if (c.status == 200) {
      EXPECT_EQ(got->get_header_value("Content-Type"), c.type) << c.path;
      EXPECT_EQ(got->body, c.body) << c.path;
    }
  }
  auto first = server.requests().at(0);
  EXPECT_EQ(first["kind"], "media");
  EXPECT_EQ(first["content_type"], "image/png");
  // The size is that of the content "PNGDATA", seven bytes.
  EXPECT_EQ(first["bytes"], 7);
  EXPECT_EQ(server.mediaURL("pic.png"), server.baseURL() + "/media/pic.png");
}

TEST_F(MockPushServerTest, StreamsALargeMediaFileWhole) {
  // Large enough to be sent in pieces, and not a multiple of a piece.
  std::string large(5 * 1024 * 1024 + 12345, '\0');
  // The second term keeps the bytes from repeating every 256: byte 0 is 0, while byte 256 is 1792
  // + 1, whose low eight bits are 1. The pattern repeats only after 251 * 256 = 64256 bytes, so
  // lost or swapped pieces are likely to show.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
  writeFile(media_ / "clip.mp4", large);
  auto& server = start();
  auto got = client().Get("/media/clip.mp4");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->get_header_value("Content-Type"), "video/mp4");
  // Comparing inside EXPECT_TRUE keeps a failure from printing more than five megabytes twice. The
  // size alone is reported.
  EXPECT_TRUE(got->body == large) << "body of " << got->body.size() << " bytes differs";
  EXPECT_EQ(server.requests().at(0)["bytes"], large.size());
}

TEST_F(MockPushServerTest, RecordsTheConnectionEachRequestCameOn) {
  auto& server = start();
  auto kept = client();
  // Without keep-alive the two requests below could use separate connections, and the equality
  // check on them would fail.
  kept.set_keep_alive(true);
  ASSERT_TRUE(kept.Get("/media/pic.png"));
  ASSERT_TRUE(kept.Post(kShowEventPath, R"([{"event":"real_show"}])", "application/json"));
  ASSERT_TRUE(client().Get("/media/pic.png"));  // a connection of its own
  auto records = server.requests();
  ASSERT_EQ(records.size(), 3u);
  const std::string first = records[0]["connection"];
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // What follows the colon differs between connections.
  EXPECT_EQ(first.rfind("127.0.0.1:", 0), 0u) << first;
  EXPECT_EQ(records[1]["connection"], first);
  EXPECT_NE(records[2]["connection"], first);
}

TEST_F(MockPushServerTest, StallRouteNeverAnswersAndStopReleasesIt) {
  auto& server = start();
  auto c = client();
  // The arguments are seconds and microseconds, so this client gives up after 0.3 seconds and not
  // after the five set by client().
  c.set_read_timeout(0, 300 * 1000);
  auto got = c.Get("/stall/picture.png");
  EXPECT_FALSE(got);  // timed out: no answer came
  // The client giving up does not prove that the server has written its record yet, so the test
  // waits for it.
  ASSERT_TRUE(server.waitForRequests(1, 5, "stall"));
  // A held request must not keep the server from stopping.
  server.stop();
  // A second stop must be harmless, because TearDown also destroys a server that is already
  // stopped.
  server.stop();
}

TEST_F(MockPushServerTest, UnknownRoutesAre404AndRecorded) {
  auto& server = start();
  auto got = client().Get("/nothing/here?x=1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 404);
  // The path exists, but only for POST, so a GET for it is recorded as unknown like a path that
  // does not exist.
  ASSERT_TRUE(client().Get(kReplacePath));  // the replacement is POST only
  auto records = server.requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["kind"], "unknown");
  EXPECT_EQ(records[0]["query"]["x"], "1");
  EXPECT_EQ(records[1]["kind"], "unknown");
}

TEST_F(MockPushServerTest, StreamsEveryRecordAsOneJsonLineAndToTheListener) {
  auto& server = start();
  std::ostringstream lines;
  std::vector<Value> heard;
  std::mutex heardMutex;
  server.setRequestStream(&lines);
  // The lock guards heard, because the listener may run on a thread other than the test's own.
  server.setRequestListener([&](const Value& record) {
    std::lock_guard lock(heardMutex);
    heard.push_back(record);
  });
  ASSERT_TRUE(postForm(kForm));
  ASSERT_TRUE(client().Get("/media/pic.png"));
  // The stream is detached before its text is read. It is also a local of this test, while the
  // server lives until TearDown, so the server must not keep the pointer.
  server.setRequestStream(nullptr);

  std::istringstream in(lines.str());
  std::string line;
  // Parsing line by line works only if no record contains a line break of its own.
  std::vector<Value> parsed;
  while (std::getline(in, line)) parsed.push_back(Value::parse(line));
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0]["kind"], "replace");
  EXPECT_EQ(parsed[1]["kind"], "media");
  std::lock_guard lock(heardMutex);
  EXPECT_EQ(heard, parsed);
  // With two records present, passing 1 skips the first and leaves one.
  EXPECT_EQ(server.requestsSince(1).size(), 1u);
  server.clearRequests();
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(MockPushServerTest, AGivenPortInUseFailsWithAReason) {
  auto& first = start();
  MockPushServerOptions options;
  // The first server is still running and holds this port, so the second cannot bind it.
  options.port = first.port();
  MockPushServer second(options);
  std::string error;
  EXPECT_FALSE(second.start(&error));
  EXPECT_NE(error.find(std::to_string(first.port())), std::string::npos) << error;
}

TEST(MockAnswersTest, RejectsRulesOfTheWrongShape) {
  // Each pair holds rules and a piece of the error they must cause. An unknown key is refused by
  // name, since ignoring a misspelt "default" would silently leave the built-in answer in force.
  const std::pair<Value, std::string> cases[] = {
      {Value::array(), "JSON object"},
      {Value{{"targets", "x"}}, "\"targets\""},
      {Value{{"defualt", Value::object()}}, "unknown key \"defualt\""},
  };
  for (const auto& [rules, reason] : cases) {
    std::string error;
    EXPECT_FALSE(MockAnswers::fromValue(rules, &error)) << rules.dump();
    EXPECT_NE(error.find(reason), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(MockAnswers::fromFile("/nonexistent/answers.json", &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
  // A non-object answer is allowed: it lets a back end see how the extension takes it.
  auto odd = MockAnswers::fromValue({{"default", "plain text"}}, &error);
  ASSERT_TRUE(odd);
  // No targets are given, so any name gets the default, here a bare string.
  EXPECT_EQ(odd->answerFor("anyone"), "plain text");
}

TEST(MockAnswersTest, ReadsARulesFile) {
  auto path = fs::temp_directory_path() / ("zelk_answers_" + std::to_string(::getpid()) + ".json");
  // The temporary stream closes at the end of the statement, so the file is complete before
  // fromFile reads it.
  std::ofstream(path) << R"({"targets": {"b": {"message": "success", "replace": true}}})";
  std::string error;
  auto answers = MockAnswers::fromFile(path.string(), &error);
  ASSERT_TRUE(answers) << error;
  EXPECT_EQ(answers->answerFor("b")["replace"], true);
  // The file has no "default", so a target without a rule gets the built-in answer.
  EXPECT_EQ(answers->answerFor("c"), MockAnswers::noReplacementAnswer());
  // Opening the file again truncates it, so the broken text replaces the valid rules and is not
  // appended to them.
  std::ofstream(path) << "{broken";
  EXPECT_FALSE(MockAnswers::fromFile(path.string(), &error));
  EXPECT_NE(error.find("not valid JSON"), std::string::npos);
  fs::remove(path);
}

TEST(MediaTypesTest, ChoosesTheTypeByExtension) {
  // Matching ignores case, as a.JPG shows. In "dir.d/file" the dot belongs to the directory, so
  // the name counts as having no extension and gets the fallback type.
  const std::pair<std::string, std::string> cases[] = {
      {"a.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.caf", "audio/x-caf"},
      {"a.aiff", "audio/aiff"},
      {"a.wav", "audio/wav"},
      {"a.mp3", "audio/mpeg"},
      {"a.mp4", "video/mp4"},
      {"noext", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mimeTypeForFileName(name), type) << name;
}

}  // namespace
}  // namespace zelk::mock
