// The tool's mock push server comes from the module through a table of C functions; every call
// of the server interface has to arrive there and come back the same as from the server itself.
#include "cli/mock/mock_server_module.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <sstream>
#include <vector>

#include "zelkpush/base/value.h"

namespace zelk::cli {
namespace {

// Drives one server through the interface pointer in the order a caller would: set rules and
// observers, start, send requests, read the records back, change the rules, stop, clear. Requests
// go over real HTTP while control goes through `server`, so both sides must agree on what
// happened.
TEST(MockServerModuleTest, TheServerFromTheModuleRecordsAnswersAndReportsLikeTheServerItself) {
  std::string error;
  auto rules = mock::MockAnswers::fromValue(
      Value{{"targets", {{"acct-ben", {{"message", "success"}, {"replace", true}}}}}}, &error);
  // `rules` is dereferenced two lines below, so a failed parse has to end the test here.
  ASSERT_TRUE(rules) << error;
  mock::MockPushServerOptions options;
  options.answers = *rules;
  const std::unique_ptr<mock::PushServer> server = makeMockPushServer(options);
  std::ostringstream lines;
  // The listener runs while the client is sending requests, possibly on another thread, so `heard`
  // is touched under this mutex on both sides.
  std::mutex heardMutex;
  std::vector<Value> heard;
  // Stream and listener are attached before `start` so that they miss no request; the counts of
  // three further down depend on it.
  server->setRequestStream(&lines);
  server->setRequestListener([&](const Value& record) {
    std::lock_guard lock(heardMutex);
    heard.push_back(record);
  });
  ASSERT_TRUE(server->start(&error)) << error;
  EXPECT_EQ(server->baseURL(), "http://127.0.0.1:" + std::to_string(server->port()));

  httplib::Client client("127.0.0.1", server->port());
  // "acct-ben" is the target named in the rules above, which is why the first answer is `replace:
  // true`.
  const std::string form = "vopush_sec_target_uid=acct-ben&target_did=";
  auto replaced = client.Post(mock::kReplacePath, form, "application/x-www-form-urlencoded");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(Value::parse(replaced->body)["replace"], true);
  ASSERT_TRUE(client.Post(mock::kShowEventPath, R"([{"event": "real_show"}])", "application/json"));
  // The client having its answers need not mean both records are stored, so wait for two before
  // counting.
  ASSERT_TRUE(server->waitForRequests(2, 10));

  EXPECT_EQ(server->requestCount(), 2u);
  const std::vector<Value> records = server->requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["kind"], "replace");
  // The argument is the number of records to skip: `requestsSince(1)` leaves out the replace
  // request, so index 0 is the show event.
  EXPECT_EQ(server->requestsSince(1).at(0)["kind"], "show_event");
  ASSERT_EQ(server->showEvents().size(), 1u);
  EXPECT_EQ(server->showEvents()[0]["event"], "real_show");
  // Two requests are already recorded, so this would succeed at once if the kind were ignored.
  // Neither is "media", so the wait has to run out and return false.
  EXPECT_FALSE(server->waitForRequests(1, 0.05, "media"));

  // New rules replace the old ones.
  server->setAnswers(mock::MockAnswers());
  // The same form as before now gets false, because the empty rules hold no entry for "acct-ben".
  replaced = client.Post(mock::kReplacePath, form, "application/x-www-form-urlencoded");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(Value::parse(replaced->body)["replace"], false);
  ASSERT_TRUE(server->waitForRequests(3, 10));
  // Stopped before `lines` is read, since that stream has no lock on the test's side.
  server->stop();

  // The stream got one JSON line per record and the listener every record, in order.
  std::istringstream written(lines.str());
  std::vector<Value> streamed;
  for (std::string line; std::getline(written, line);) streamed.push_back(Value::parse(line));
  ASSERT_EQ(streamed.size(), 3u);
  EXPECT_EQ(streamed[1]["kind"], "show_event");
  {
    std::lock_guard lock(heardMutex);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[2]["seq"], 3);
  }
  server->clearRequests();
  EXPECT_EQ(server->requestCount(), 0u);
}

// The second server asks for the port the first one still holds, so its start must fail with a
// message. `stop` is then called on a server that never started and twice on one that did; neither
// may crash or hang.
TEST(MockServerModuleTest, AServerThatCannotStartSaysWhyAndStopsTwiceHarmlessly) {
  std::string error;
  const std::unique_ptr<mock::PushServer> first = makeMockPushServer({});
  ASSERT_TRUE(first->start(&error)) << error;
  mock::MockPushServerOptions samePort;
  samePort.port = first->port();
  const std::unique_ptr<mock::PushServer> second = makeMockPushServer(samePort);
  EXPECT_FALSE(second->start(&error));
  EXPECT_FALSE(error.empty());
  second->stop();
  first->stop();
  first->stop();
}

}  // namespace
}  // namespace zelk::cli
