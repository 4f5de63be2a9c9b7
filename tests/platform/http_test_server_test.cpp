// The loopback test server itself, driven by a plain cpp-httplib client: what it records, what it
// answers, and that stop() ends while connections are held or answers are pending.
#include "tests/support/http_test_server.h"
#include "tests/support/tls_test_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>

namespace zelk::test {
namespace {

using namespace std::chrono_literals;

// Picks the listener from the URL the server gives for the path, so the path has to be routed
// before this is called. The colon and the slash around the number make the whole port match, not
// just a part of a longer one.
httplib::Client clientFor(const HttpTestServer& server, const std::string& path) {
  const int port =
      server.url(path).find(":" + std::to_string(server.rawPort()) + "/") != std::string::npos
          ? server.rawPort()
          : server.port();
  httplib::Client client("127.0.0.1", port);
  // Bounds a read that gets no answer to ten seconds, so a server that stays silent fails a test
  // instead of hanging it.
  client.set_read_timeout(10, 0);
  return client;
}

TEST(HttpTestServer, RecordsMethodPathQueryHeadersAndBody) {
  HttpTestServer server;
  server.route("POST", "/submit", Answer{.status = 202, .body = "accepted"});
  auto client = clientFor(server, "/submit");
  // The query is sent with an escape in it to show that the server records it as sent: "b=x%20y"
  // stays undecoded, and the question mark belongs to neither path nor query.
  const auto result =
      client.Post("/submit?a=1&b=x%20y", {{"X-Trace", "t-1"}}, "payload", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 202);
  EXPECT_EQ(result->body, "accepted");
  const auto requests = server.requests();
  // Has to be an ASSERT, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/submit");
  EXPECT_EQ(requests[0].query, "a=1&b=x%20y");
  // Sent as "X-Trace" and looked up as "x-trace": the lookup ignores the case of the header name.
  EXPECT_EQ(requests[0].header("x-trace"), "t-1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, "payload");
  EXPECT_GT(requests[0].remotePort, 0);
}

TEST(HttpTestServer, AnswersFromHandlersFixedAnswersAndUnscriptedPaths) {
  HttpTestServer server;
  // The handler runs per request and sees the recorded form of it. For "/echo?q=1" the query is
  // "q=1", hence the body "query=q=1".
  server.route("GET", "/echo", [](const RecordedRequest& request) {
    return Answer{.body = "query=" + request.query, .headers = {{"X-Handled", "yes"}}};
  });
  server.route("GET", "/typed", Answer{.body = "{}", .contentType = "application/json"});
  server.route("GET", "/untyped", Answer{.body = "bare", .contentType = ""});
  auto client = clientFor(server, "/echo");
  const auto echoed = client.Get("/echo?q=1");
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->body, "query=q=1");
  EXPECT_EQ(echoed->get_header_value("X-Handled"), "yes");
  const auto typed = client.Get("/typed");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->get_header_value("Content-Type"), "application/json");
  // A path with no route still gets a proper HTTP answer, so the result is set and the 404 can be
  // read from it.
  const auto missing = client.Get("/nowhere");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // An answer without a Content-Type is served by the raw listener, which sends none.
  EXPECT_EQ(server.url("/untyped"),
            "http://127.0.0.1:" + std::to_string(server.rawPort()) + "/untyped");
  // A client is bound to one port, so the untyped path needs a second one. clientFor() finds the
  // raw port in the URL checked above.
  auto rawClient = clientFor(server, "/untyped");
  const auto untyped = rawClient.Get("/untyped");
  ASSERT_TRUE(untyped);
  EXPECT_EQ(untyped->body, "bare");
  EXPECT_FALSE(untyped->has_header("Content-Type"));
}

TEST(HttpTestServer, CountsAcceptedConnections) {
  HttpTestServer server;
  server.route("GET", "/x", Answer{.body = "x"});
  auto client = clientFor(server, "/x");
  // Without keep-alive the client would connect anew for its second request, and the count of one
  // below would not hold.
  client.set_keep_alive(true);
  ASSERT_TRUE(client.Get("/x"));
  ASSERT_TRUE(client.Get("/x"));
  EXPECT_EQ(server.acceptedConnections(), 1u);
  const auto requests = server.requests("/x");
  ASSERT_EQ(requests.size(), 2u);
  // The same remote port on both requests confirms that they came over one connection.
  EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
  // A separate client has its own socket, so its first request raises the count from one to two.
  auto other = clientFor(server, "/x");
  ASSERT_TRUE(other.Get("/x"));
  EXPECT_EQ(server.acceptedConnections(), 2u);
}

TEST(HttpTestServer, StopEndsWhileAnswersAreHeldOrPending) {
  // One client per kind of hold; stop() must release all of them (the test's own timeout
  // catches a hang).
  HttpTestServer server;
  server.fault("GET", "/never", Fault::kNeverAnswer);
  // An hour is far beyond the waits in this test, so an answer held this long cannot finish by
  // itself while the test runs.
  server.route("GET", "/late", Answer{.body = "late", .delay = 1h});
  server.route("GET", "/drip", Answer{.body = "drip", .dripInterval = 1h});
  std::vector<std::future<bool>> clients;
  for (const char* path : {"/never", "/late", "/drip"}) {
    // Each client blocks in Get(), so each needs its own thread. The path is captured by value
    // because the loop variable changes. The server may be captured by reference: the futures are
    // declared after it, and a future from std::async waits for its task when destroyed, so no
    // task outlives the server.
    clients.push_back(std::async(std::launch::async, [&server, path] {
      auto client = clientFor(server, path);
      return static_cast<bool>(client.Get(path));
    }));
  }
  // Waits until the three requests have reached the server. Otherwise stop() could run before a
  // client had connected, and that kind of hold would not be exercised.
  ASSERT_TRUE(server.waitForRequests(3));
  server.stop();
  for (auto& client : clients) {
    // Twenty seconds leaves room above the client's own ten second read timeout. The outcome of
    // Get() is not checked, since a released request may well end in an error.
    EXPECT_EQ(client.wait_for(20s), std::future_status::ready);
  }
  server.stop();  // idempotent
}

TEST(HttpTestServer, HugeBodyIsGeneratedOnTheFly) {
  HttpTestServer server;
  server.route("GET", "/huge",
               Answer{.contentType = "application/octet-stream", .generatedBodySize = 3'000'000});
  auto client = clientFor(server, "/huge");
  std::size_t received = 0;
  // The receiver is handed the body piece by piece, so the test only adds up lengths and never
  // holds the three million bytes. Returning true asks for more; false would cancel the download.
  const auto result = client.Get("/huge", [&](const char*, std::size_t length) {
    received += length;
    return true;
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(received, 3'000'000u);
}

TEST(TlsTestServer, AnswersClientsThatSkipVerification) {
  TlsTestServer server;
  httplib::SSLClient client("127.0.0.1", server.port());
  // Without this the client would check the server's certificate and could refuse the connection
  // before sending a request.
  client.enable_server_certificate_verification(false);
  const auto result = client.Get("/anything");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "secret");
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace zelk::test
