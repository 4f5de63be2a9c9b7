/*
 * Serves scripted HTTP answers on two loopback ports that share one route table, one request log
 * and one stopping flag. A cpp-httplib server gives the ordinary answers; a hand-written socket
 * listener gives the broken ones and those without a Content-Type, and url() picks the port from
 * the routes of the path. On either port a request is recorded first, then looked up, then
 * answered. One mutex guards the shared state, and its condition variable serves both tests
 * waiting for requests and delays that stop() must cut short. Register a route before asking url()
 * for its address.
 */
#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <variant>

namespace zelk::test {
namespace {

constexpr char kLoopback[] = "127.0.0.1";
constexpr std::size_t kMaxRequestHead = 64 * 1024;
constexpr std::size_t kGeneratedChunk = 64 * 1024;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: tolower() is undefined for a negative char, which a header byte
           // above 127 can be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Used for the raw side's status line only. A status not listed still gets a well-formed line, for
// example "HTTP/1.1 418 Status".
std::string reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string pathOf(std::string_view pathAndQuery) {
  // Without a '?' find() gives npos and substr() keeps the whole text; "/a?b=1" becomes "/a".
  return std::string(pathAndQuery.substr(0, pathAndQuery.find('?')));
}

}  // namespace

Answer Answer::redirect(std::string location, int status) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first match wins; a repeated header has its further values only in the headers list.
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

struct HttpTestServer::Route {
  // A fixed answer, a function that computes the answer from the recorded request, or a way to
  // break the exchange.
  std::variant<Answer, Handler, Fault> action;
  // Served by the raw listener: faults, and answers without a Content-Type header (cpp-httplib
  // always sends one).
  bool raw = false;
};

// ---------------------------------------------------------------------------------------------
// The cpp-httplib side: ordinary answers, keep-alive, compression.

class HttpTestServer::HttplibSide {
 public:
  explicit HttplibSide(HttpTestServer& owner) : owner_(owner) {
    // cpp-httplib takes ownership of the queue returned here and deletes it when its accept loop
    // ends.
    server_.new_task_queue = [this] { return new ThreadPerConnection(owner_); };
    server_.set_keep_alive_timeout(5);
    server_.set_keep_alive_max_count(1000);
    server_.set_tcp_nodelay(true);  // else Nagle and delayed ACKs add 40 ms to each answer
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      handle(request, response);
    };
    // One handler takes every path, and the route is looked up only when a request arrives. Routes
    // can therefore be added or replaced while the server runs. cpp-httplib also sends HEAD
    // requests to the Get handler.
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Patch(".*", handler);
    server_.Delete(".*", handler);
    server_.Options(".*", handler);
  }

  int start() {
    const int port = server_.bind_to_any_port(kLoopback);
    if (port <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
    // Kept for endOpenConnections(), which recognises accepted sockets by this local port.
    port_ = port;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a server that already runs its accept loop.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
  }

  void stop() {
    // The order matters. Closing the listener first means no new connection appears while the open
    // ones are shut down. The join comes last because the listening thread, on its way out, calls
    // shutdown() of the task queue, which waits for the connection threads; these end promptly
    // only once their sockets are shut down.
    server_.stop();
    endOpenConnections();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // One thread per accepted connection (no pool that held connections could exhaust), which
  // is also where connections are counted.
  class ThreadPerConnection : public httplib::TaskQueue {
   public:
    explicit ThreadPerConnection(HttpTestServer& owner) : owner_(owner) {}
    void enqueue(std::function<void()> work) override {
      owner_.countConnection();
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(work));
    }
    void shutdown() override {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        // Taken out under the lock and joined without it, so the mutex is not held for as long as
        // a connection lasts.
        threads.swap(threads_);
      }
      for (std::thread& thread : threads) thread.join();
    }

   private:
    HttpTestServer& owner_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
  };

  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    const auto question = request.target.find('?');
    if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
    for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);
    recorded.body = request.body;
    recorded.remotePort = request.remote_port;
    // Recorded before the lookup and before any delay, so a client that has its answer finds its
    // request in requests(), and a request without a route is logged as well.
    owner_.record(recorded);

    auto route = owner_.findRoute(request.method, request.path);
    // A HEAD request without a route of its own is answered from the GET route of the same path.
    if (!route && request.method == "HEAD") route = owner_.findRoute("GET", request.path);
    if (!route) {
      response.status = 404;
      response.set_content("no route", "text/plain");
      return;
    }
    // url() names the raw port only once the fault is registered, so a client using an address
    // made earlier can still arrive here. The plain 500 tells it apart from the intended fault.
    if (std::holds_alternative<Fault>(route->action)) {
      response.status = 500;
      response.set_content("this route is served on the raw port", "text/plain");
      return;
    }
    // No lock is held here, so a handler may call the server's own methods, such as requests(). It
    // runs on the connection's thread, and several connections can be in the same handler at once.
    const Answer answer = std::holds_alternative<Handler>(route->action)
                              ? std::get<Handler>(route->action)(recorded)
                              : std::get<Answer>(route->action);
    respond(answer, response);
  }

  void respond(const Answer& answer, httplib::Response& response) {
    // The delay passes before anything is sent, so the client sees a slow first byte. When stop()
    // interrupts it, the answer becomes a 503.
    if (!owner_.sleepUnlessStopping(answer.delay)) {
      response.status = 503;
      return;
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (answer.generatedBodySize > 0) {
      // The provider runs after respond() has returned, hence the copy of the answer in the
      // capture. A generated size takes precedence over body, and its filler is made chunk by
      // chunk, so a huge download never sits in memory whole.
      response.set_content_provider(
          answer.generatedBodySize, answer.contentType,
          [this, answer](std::size_t, std::size_t length, httplib::DataSink& sink) {
            if (!owner_.sleepUnlessStopping(answer.dripInterval)) return false;
            const std::size_t chunk = std::min(
                length, answer.dripInterval.count() > 0 ? answer.dripChunk : kGeneratedChunk);
            const std::string filler(chunk, 'z');
            return sink.write(filler.data(), filler.size());
          });
    } else if (answer.dripInterval.count() > 0 && !answer.body.empty()) {
      response.set_content_provider(
          answer.body.size(), answer.contentType,
          [this, answer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Each call sends one piece after one interval, and returning false breaks the answer
            // off when the server stops. A 10-byte body with a dripChunk of 4 goes out as 4, 4 and
            // 2 bytes. The lower bound of 1 keeps a dripChunk of 0 from making no progress.
            if (!owner_.sleepUnlessStopping(answer.dripInterval)) return false;
            const std::size_t chunk = std::min(length, std::max<std::size_t>(1, answer.dripChunk));
            return sink.write(answer.body.data() + offset, chunk);
          });
    } else {
      response.set_content(answer.body, answer.contentType);
    }
  }

  // cpp-httplib keeps an idle kept-alive connection open until its keep-alive timeout and offers
  // no way to end it sooner, so stop() would wait seconds for a client that keeps its connection
  // (as libcurl does). Once the listener is closed every connected socket of this process bound
  // to our port is one of our accepted connections: shut those down so their threads end now.
  // Each descriptor is checked and shut down through a duplicate, so a descriptor number reused
  // meanwhile is never touched.
  void endOpenConnections() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
      int fd = -1;
      try {
        fd = std::stoi(entry.path().filename().string());
      } catch (const std::exception&) {
        continue;
      }
      const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) continue;
      sockaddr_in local{};
      sockaddr_in peer{};
      socklen_t localLength = sizeof(local);
      socklen_t peerLength = sizeof(peer);
      // A test's client often lives in this same process, but its socket has our port as the peer
      // port, not the local one, so it is left alone. getpeername() fails on a socket that is not
      // connected, which leaves those out too.
      if (getsockname(copy, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
          local.sin_family == AF_INET && ntohs(local.sin_port) == port_ &&
          getpeername(copy, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
        // Shutting down the duplicate acts on the connection itself, so the thread blocked on the
        // original descriptor wakes. Closing the duplicate alone would not do that.
        shutdown(copy, SHUT_RDWR);
      }
      close(copy);
    }
  }

  HttpTestServer& owner_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The raw side: one request per connection, answered byte by byte as the route's fault says.

class HttpTestServer::RawSide {
 public:
  explicit RawSide(HttpTestServer& owner) : owner_(owner) {}

  int start() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port; getsockname() below then writes the chosen one
    // into the same structure, from which it is returned.
    address.sin_port = 0;
    inet_pton(AF_INET, kLoopback, &address.sin_addr);
    socklen_t length = sizeof(address);
    if (listenFd_ < 0 ||
        bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listenFd_, 64) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("test server: cannot bind the raw listener");
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return ntohs(address.sin_port);
  }

  void stop() {
    if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);  // wakes the blocked accept()
    // Once the accept thread has ended, openFds_ and threads_ can gain no entries, so the sweep
    // below reaches every connection.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (const int fd : openFds_) shutdown(fd, SHUT_RDWR);  // wakes blocked reads
      // The threads are joined outside the lock because serve() needs it to remove its descriptor
      // before it ends.
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
  }

 private:
  struct ParsedRequest {
    RecordedRequest recorded;
    // Set only when the head was parsed and the body arrived in full; otherwise serve() closes the
    // connection without recording or answering.
    bool complete = false;
  };

  void acceptLoop() {
    while (true) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // A signal or a client that gave up before being accepted does not end the loop. Other
        // errors do, among them the one caused by stop() shutting the listener down.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // A connection accepted while the server is stopping is dropped without being counted.
      if (owner_.stopping()) {
        close(fd);
        return;
      }
      owner_.countConnection();
      // Held across both insertions, so a very quick serve() cannot look for its descriptor before
      // it is in the list, and stop() sees the descriptor and its thread together.
      std::lock_guard lock(mutex_);
      openFds_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    ParsedRequest request = readRequest(fd);
    if (request.complete) {
      owner_.record(request.recorded);
      answer(fd, request.recorded);
    }
    // Removal and close happen under one lock. Were the descriptor closed while still listed, its
    // number could be reused and stop() would shut down a stranger's socket.
    std::lock_guard lock(mutex_);
    openFds_.erase(std::find(openFds_.begin(), openFds_.end(), fd));
    close(fd);
  }

  ParsedRequest readRequest(int fd) {
    ParsedRequest parsed;
    std::string data;
    std::size_t headEnd = std::string::npos;
    char buffer[4096];
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      // Checked before each read, so the buffered data can pass the limit by at most one buffer of
      // 4096 bytes.
      if (data.size() > kMaxRequestHead) return parsed;
      const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) return parsed;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    RecordedRequest& recorded = parsed.recorded;
    std::string_view head(data.data(), headEnd);
    const auto lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // position 4, the path "/a" and the query "b=1". A line with fewer than two spaces is given up
    // as incomplete.
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) {
      return parsed;
    }
    recorded.method = std::string(requestLine.substr(0, firstSpace));
    const std::string target(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    // The path is kept as sent, with no percent-decoding, so a route on the raw port has to be
    // registered in the same escaped form.
    recorded.path = pathOf(target);
    if (const auto question = target.find('?'); question != std::string::npos) {
      recorded.query = target.substr(question + 1);
    }
    std::size_t contentLength = 0;
    // The header lines start behind the request line. A head without a line break has none, and
    // the loop is skipped.
    std::size_t position = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
      auto next = head.find("\r\n", position);
      if (next == std::string_view::npos) next = head.size();
      const std::string_view line = head.substr(position, next - position);
      position = next + 2;
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      recorded.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      if (equalsIgnoringCase(line.substr(0, colon), "Content-Length")) {
        contentLength = std::stoul(std::string(value));
      }
    }
    // The reads for the head may already have brought in part of the body; the 4 skips the blank
    // line that ends the head. Without a Content-Length the body is just what had arrived by then.
    recorded.body = data.substr(headEnd + 4);
    while (recorded.body.size() < contentLength) {
      const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) return parsed;
      recorded.body.append(buffer, static_cast<std::size_t>(got));
    }
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
      recorded.remotePort = ntohs(peer.sin_port);
    }
    recorded.rawPort = true;
    parsed.complete = true;
    return parsed;
  }

  // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
  // by the client into an error result; without it SIGPIPE would end the test process.
  static bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // The length is written as given and not compared with any body, which lets applyFault()
  // announce more than it sends. Connection: close tells the client not to reuse the connection,
  // since serve() handles a single request.
  static std::string head(int status, std::string_view contentType, const HeaderList& headers,
                          std::uint64_t contentLength) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    if (!contentType.empty()) text += "Content-Type: " + std::string(contentType) + "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    text += "Content-Length: " + std::to_string(contentLength) + "\r\nConnection: close\r\n\r\n";
    return text;
  }

  void answer(int fd, const RecordedRequest& request) {
    const auto route = owner_.findRoute(request.method, request.path);
    if (!route) {
      // The 8 is the length of "no route"; change them together.
      sendAll(fd, head(404, "text/plain", {}, 8) + "no route");
      return;
    }
    if (const Fault* fault = std::get_if<Fault>(&route->action)) {
      applyFault(fd, *fault);
      return;
    }
    const Answer answer = std::holds_alternative<Handler>(route->action)
                              ? std::get<Handler>(route->action)(request)
                              : std::get<Answer>(route->action);
    if (!owner_.sleepUnlessStopping(answer.delay)) return;
    const std::uint64_t size =
        answer.generatedBodySize > 0 ? answer.generatedBodySize : answer.body.size();
    if (!sendAll(fd, head(answer.status, answer.contentType, answer.headers, size))) return;
    // HEAD gets the Content-Length of the full body, but no body.
    if (request.method == "HEAD") return;
    const std::size_t chunk = answer.dripInterval.count() > 0
                                  ? std::max<std::size_t>(1, answer.dripChunk)
                                  : kGeneratedChunk;
    for (std::uint64_t offset = 0; offset < size; offset += chunk) {
      // With no drip interval this does not wait, but it still checks for stopping, so a large
      // body is cut short when the server stops. A generated size of 100000 goes out as 65536 and
      // then 34464 bytes.
      if (!owner_.sleepUnlessStopping(answer.dripInterval)) return;
      const std::size_t length =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - offset));
      const std::string piece = answer.generatedBodySize > 0 ? std::string(length, 'z')
                                                             : answer.body.substr(offset, length);
      if (!sendAll(fd, piece)) return;
    }
  }

  void applyFault(int fd, Fault fault) {
    switch (fault) {
      case Fault::kNeverAnswer:
        // The wait ends with stop(), not when the client gives up, so the thread and its
        // connection remain until then.
        owner_.sleepUnlessStopping(std::chrono::hours(24));
        return;
      case Fault::kCloseWithoutAnswer:
        return;
      case Fault::kResetMidBody: {
        // 2000 bytes are announced and 1000 sent, so the client is still reading the body when the
        // reset comes. The reset itself goes out when serve() closes the descriptor.
        sendAll(fd, head(200, "application/octet-stream", {}, 2000) + std::string(1000, 'r'));
        linger reset{1, 0};  // closing with a zero linger time sends RST instead of FIN
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        return;
      }
      case Fault::kTruncatedBody:
        sendAll(fd, head(200, "application/octet-stream", {}, 1000) + std::string(400, 't'));
        // The client gets an orderly end of stream after 400 of the 1000 announced bytes, so it
        // can notice the loss only by comparing with Content-Length.
        shutdown(fd, SHUT_WR);
        return;
      case Fault::kMalformedAnswer:
        sendAll(fd, "this is not HTTP at all\r\n\r\n");
        return;
    }
  }

  HttpTestServer& owner_;
  int listenFd_ = -1;
  std::thread acceptThread_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<int> openFds_;
};

// ---------------------------------------------------------------------------------------------

HttpTestServer::HttpTestServer()
    : httplib_(std::make_unique<HttplibSide>(*this)), raw_(std::make_unique<RawSide>(*this)) {
  port_ = httplib_->start();
  rawPort_ = raw_->start();
}

HttpTestServer::~HttpTestServer() {
  stop();
}

void HttpTestServer::route(const std::string& method, const std::string& path, Answer answer) {
  // An empty content type asks for an answer without that header, which moves the route to the raw
  // port. A handler's answer is unknown until a request arrives, so handler routes stay on the
  // cpp-httplib port.
  const bool raw = answer.contentType.empty();
  std::lock_guard lock(mutex_);
  // Registering the same method and path again replaces the route. A request already being
  // answered keeps the old one alive through its shared pointer.
  routes_[{method, path}] = std::make_shared<const Route>(Route{std::move(answer), raw});
}

void HttpTestServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{method, path}] = std::make_shared<const Route>(Route{std::move(handler), false});
}

void HttpTestServer::fault(const std::string& method, const std::string& path, Fault fault) {
  std::lock_guard lock(mutex_);
  routes_[{method, path}] = std::make_shared<const Route>(Route{fault, true});
}

std::string HttpTestServer::url(std::string_view pathAndQuery) const {
  const std::string path = pathOf(pathAndQuery);
  bool raw = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, route] : routes_) {
      // The method is not known here, so one raw route sends the whole path to the raw port. With
      // a fault on GET and a fixed answer on POST for "/a", both are reached there, as the two
      // sides share the route table.
      if (key.second == path && route->raw) raw = true;
    }
  }
  return "http://" + std::string(kLoopback) + ":" + std::to_string(raw ? rawPort_ : port_) +
         std::string(pathAndQuery);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> HttpTestServer::requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

bool HttpTestServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts the requests of both ports since the start, not since this call. The result is false if
  // the count is not reached in time.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::size_t HttpTestServer::acceptedConnections() const {
  std::lock_guard lock(mutex_);
  // Covers both ports; set against the number of requests it shows whether a client reused its
  // connections.
  return accepted_;
}

void HttpTestServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // Lets a test stop the server itself and the destructor call this again. A second caller
    // returns at once, even if the first is still stopping.
    if (stopping_) return;
    stopping_ = true;
  }
  // Wakes the delays before the sides are stopped. Their threads are joined there, and a
  // kNeverAnswer route would otherwise hold the join for up to 24 hours.
  changed_.notify_all();
  httplib_->stop();
  raw_->stop();
}

std::shared_ptr<const HttpTestServer::Route> HttpTestServer::findRoute(
    const std::string& method, const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = routes_.find({method, path});
  return found == routes_.end() ? nullptr : found->second;
}

void HttpTestServer::record(RecordedRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  // Also wakes threads in sleepUnlessStopping(); these find stopping_ unset and sleep on for the
  // rest of their time.
  changed_.notify_all();
}

void HttpTestServer::countConnection() {
  std::lock_guard lock(mutex_);
  ++accepted_;
}

bool HttpTestServer::sleepUnlessStopping(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  if (duration.count() <= 0) return !stopping_;
  // True means the full time passed and the caller may go on, false that the server is stopping.
  // The predicate is checked before waiting too, so a delay begun after stop() ends immediately.
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

bool HttpTestServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

}  // namespace zelk::test
