// MockPushServer: the loopback push server behind `zelkpush demo`, `zelkpush serve-mock` and the
// tests, built on cpp-httplib. It answers the replacement request from rules, records show
// events, serves media files from a folder and has a route that never answers. Every request
// becomes one record (push_server.h). Any thread may call the members; the handlers run on the
// server's own threads.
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

#include "mock_server/push_server.h"
#include "zelkpush/base/value.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace zelk::mock {

class MockPushServer : public PushServer {
 public:
  explicit MockPushServer(MockPushServerOptions options = {});
  ~MockPushServer() override;  // stops
  MockPushServer(const MockPushServer&) = delete;
  MockPushServer& operator=(const MockPushServer&) = delete;

  bool start(std::string* error = nullptr) override;
  void stop() override;

  int port() const override { return port_; }
  std::string baseURL() const override;
  void setAnswers(MockAnswers answers) override;
  void setRequestStream(std::ostream* stream) override;
  void setRequestListener(std::function<void(const Value& record)> listener) override;
  std::vector<Value> requests() const override;
  std::size_t requestCount() const override;
  std::vector<Value> requestsSince(std::size_t from) const override;
  std::vector<Value> showEvents() const override;
  bool waitForRequests(std::size_t count, double seconds,
                       const std::string& kind = "") const override;
  void clearRequests() override;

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
