// PushServer: what the tool and the tests see of the loopback mock push server, its options and
// its record format. The server itself (MockPushServer) is built on cpp-httplib; the tool reaches
// it through this interface only, from a module it loads when a command needs a server, so a plain
// `zelkpush run` never loads the HTTP server library. Any thread may call the members.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "mock_server/mock_answers.h"
#include "zelkpush/base/value.h"
#include "zelkpush/base/wire.h"

namespace zelk::mock {

using wire::kReplacePath;
using wire::kShowEventPath;
inline constexpr const char* kMediaPrefix = "/media/";
inline constexpr const char* kStallPrefix = "/stall/";
// A show-event body is parsed this many levels past the payload depth limit (the event array,
// its object and the fields the event adds).
inline constexpr std::size_t kEventBodyExtraDepth = 8;
// A list of records holds such a body three levels further down (list, record, body).
inline constexpr std::size_t kRecordListExtraDepth = kEventBodyExtraDepth + 3;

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
// Through the tool's module (cli/mock_server_module.h) records travel as JSON text: bytes that
// are not UTF-8 in a form value, body or path arrive as U+FFFD, as they do on the stream.
// The kinds of a record, as above.
inline constexpr const char* kReplaceRecord = "replace";  // not a wire key: a record's kind
inline constexpr const char* kShowEventRecord = "show_event";
inline constexpr const char* kMediaRecord = "media";
inline constexpr const char* kStallRecord = "stall";
inline constexpr const char* kUnknownRecord = "unknown";

class PushServer {
 public:
  virtual ~PushServer() = default;

  // Binds and serves on a thread of its own; false with a one-line reason when it cannot.
  virtual bool start(std::string* error = nullptr) = 0;
  // Releases held /stall/ requests, stops serving and joins. Safe to call twice.
  virtual void stop() = 0;

  virtual int port() const = 0;
  // "http://<host>:<port>", the value for the "PushHost" setting.
  virtual std::string baseURL() const = 0;
  // The URL of a media file in the served folder.
  std::string mediaURL(const std::string& fileName) const {
    return baseURL() + kMediaPrefix + fileName;
  }
  // A URL whose server never answers.
  std::string stallURL(const std::string& name) const { return baseURL() + kStallPrefix + name; }

  virtual void setAnswers(MockAnswers answers) = 0;

  // Every finished record also goes, as one JSON line, to the stream (nullptr: none) and to the
  // listener (empty: none). Both are called on server threads, one record at a time.
  virtual void setRequestStream(std::ostream* stream) = 0;
  virtual void setRequestListener(std::function<void(const Value& record)> listener) = 0;

  virtual std::vector<Value> requests() const = 0;
  virtual std::size_t requestCount() const = 0;
  // The records after the first `from` ones.
  virtual std::vector<Value> requestsSince(std::size_t from) const = 0;
  // The event objects of the show events received (the array's first element), in order.
  virtual std::vector<Value> showEvents() const = 0;
  // Waits until at least `count` records of the kind ("" for any) exist; false on time out.
  virtual bool waitForRequests(std::size_t count, double seconds,
                               const std::string& kind = "") const = 0;
  virtual void clearRequests() = 0;
};

}  // namespace zelk::mock
