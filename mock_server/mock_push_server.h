// MockPushServer: the loopback push server behind `zelkpush demo`, `zelkpush serve-mock` and the
// tests. It answers the replacement request from rules, records show events, serves media files
// from a folder and has a route that never answers. Every request becomes one record (a JSON
// object). Any thread may call the members; the handlers run on the server's own threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mock_server/mock_answers.h"
#include "zelkpush/platform/value.h"
#include "zelkpush/platform/wire.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace zelk::mock {

using wire::kReplacePath;
using wire::kShowEventPath;
inline constexpr const char* kMediaPrefix = "/media/";
inline constexpr const char* kStallPrefix = "/stall/";

struct MockPushServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  MockAnswers answers;
  std::string mediaDirectory;  // served under /media/; empty: no media
  double stallLimit = 300;     // seconds a /stall/ request is held at most (stop() ends it sooner)
};

// One record per request, in arrival order:
//   {"seq", "time", "method", "path", "query": {name: value}, "connection", "kind", ...}
// "connection" is the client's "address:port", the same for requests on one TCP connection.
// kind "replace":    "form" (the decoded form), "body" (as sent), "rule", "answer"
// kind "show_event": "show_event" (the JSON body as received, or null), "body" when not JSON
// kind "media":      "file", "status", "content_type", "bytes"
// kind "stall":      nothing more; the request is never answered
// kind "unknown":    "status" 404
// "problems": a list of texts, present when the request breaks the push server's contract.
class MockPushServer {
 public:
  explicit MockPushServer(MockPushServerOptions options = {});
  ~MockPushServer();  // stops
  MockPushServer(const MockPushServer&) = delete;
  MockPushServer& operator=(const MockPushServer&) = delete;

  // Binds and serves on a thread of its own; false with a one-line reason when it cannot.
  bool start(std::string* error = nullptr);
  // Releases held /stall/ requests, stops serving and joins. Safe to call twice.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", the value for the "PushHost" setting.
  std::string baseURL() const;
  // The URL of a media file in the served folder.
  std::string mediaURL(const std::string& fileName) const;
  // A URL whose server never answers.
  std::string stallURL(const std::string& name) const;

  void setAnswers(MockAnswers answers);

  // Every finished record also goes, as one JSON line, to the stream (nullptr: none) and to the
  // listener (empty: none). Both are called on server threads, one record at a time.
  void setRequestStream(std::ostream* stream);
  void setRequestListener(std::function<void(const Value& record)> listener);

  std::vector<Value> requests() const;
  std::size_t requestCount() const;
  // The records after the first `from` ones.
  std::vector<Value> requestsSince(std::size_t from) const;
  // The event objects of the show events received (the array's first element), in order.
  std::vector<Value> showEvents() const;
  // Waits until at least `count` records of the kind ("" for any) exist; false on time out.
  bool waitForRequests(std::size_t count, double seconds, const std::string& kind = "") const;
  void clearRequests();

 private:
  void installRoutes();
  void record(Value record);
  Value startRecord(const httplib::Request& request) const;
  std::size_t countOfKind(const std::string& kind) const;

  MockPushServerOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  MockAnswers answers_;
  std::vector<Value> records_;
  std::size_t nextSeq_ = 1;
  std::ostream* stream_ = nullptr;
  std::function<void(const Value&)> listener_;
  bool stopping_ = false;
  bool started_ = false;

  std::mutex outputMutex_;  // serialises the stream and the listener
};

}  // namespace zelk::mock
