#include "mock_server/mock_push_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include "mock_server/media_types.h"
#include "zelkpush/base/internal/json_text.h"
#include "zelkpush/base/limits.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/platform/url_text.h"

namespace zelk::mock {

namespace {

// {name: value}; a name that repeats collects its values in an array.
Value fieldsToJson(const std::vector<std::pair<std::string, std::string>>& fields) {
  // For a=1, a=2, a=3 the first value is stored as the text "1", the second turns it into
  // ["1","2"] and the third is appended. Readers must therefore expect either a string or an array
  // under a name.
  Value object = Value::object();
  for (const auto& [name, value] : fields) {
    if (!object.contains(name)) {
      object[name] = value;
    } else {
      if (!object[name].is_array()) object[name] = Value::array({object[name]});
      object[name].push_back(value);
    }
  }
  return object;
}

// Wall-clock time, so it can be compared with other logs but may jump when the system clock is
// set.
double secondsSince1970() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Cuts parameters off the header: "application/json ; charset=utf-8" becomes "application/json".
// Case is kept, so the comparisons made with the result are case-sensitive. A missing header gives
// an empty string.
std::string mediaType(const httplib::Request& request) {
  std::string type = request.get_header_value("Content-Type");
  auto semicolon = type.find(';');
  if (semicolon != std::string::npos) type.resize(semicolon);
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return type;
}

// The contract of the replacement form: these fields, in this order.
const std::vector<std::string>& replaceFormFields() {
  namespace form = wire::replacement;
  static const std::vector<std::string> fields = {
      wire::kTargetUid, form::kTargetDid, wire::kLocalUid,      form::kSendSdk,
      form::kToken,     wire::kRid64,     form::kUidUpdateTime, wire::common::kDeviceBrand};
  return fields;
}

// Collects the breaches instead of stopping at the first. The result only goes into the record:
// the client gets its answer whatever is found here. An empty array means no breach, and record()
// then removes the key.
Value replaceProblems(const httplib::Request& request,
                      const std::vector<std::pair<std::string, std::string>>& fields) {
  Value problems = Value::array();
  if (mediaType(request) != "application/x-www-form-urlencoded") {
    problems.push_back("Content-Type is \"" + request.get_header_value("Content-Type") +
                       "\", expected application/x-www-form-urlencoded");
  }
  std::vector<std::string> names;
  for (const auto& field : fields) names.push_back(field.first);
  // Compares whole lists, so a missing, extra, repeated or misplaced field each counts as a
  // breach. An unescaped & inside a value also shows up here, because it splits off an additional
  // name.
  if (names != replaceFormFields()) {
    std::string got;
    for (const auto& name : names) got += (got.empty() ? "" : ",") + name;
    problems.push_back("form fields are [" + got + "], expected " +
                       "[vopush_sec_target_uid,target_did,local_sec_uid,send_sdk,token,rid64," +
                       "uid_update_time,device_brand] (an & or = inside a value is sent raw)");
  }
  for (const auto& [name, value] : fields) {
    if (name == wire::replacement::kSendSdk && value != "13") {
      problems.push_back("send_sdk is not 13");
    }
    if (name == wire::common::kDeviceBrand && value != "Apple") {
      problems.push_back("device_brand is not Apple");
    }
  }
  // Looks at the raw body, since after decoding a "+" that was sent escaped could no longer be
  // told from a raw one.
  if (request.body.find('+') != std::string::npos) {
    problems.push_back(
        "the form holds a raw \"+\", which a standard form decoder reads as a space");
  }
  return problems;
}

Value showEventProblems(const httplib::Request& request, const Value& body) {
  Value problems = Value::array();
  if (mediaType(request) != "application/json") {
    problems.push_back("Content-Type is \"" + request.get_header_value("Content-Type") +
                       "\", expected application/json");
  }
  // The order of the tests matters: body[0] may be read only once the body is known to be an array
  // holding one object.
  if (body.is_discarded()) {
    problems.push_back("the body is not JSON");
  } else if (!body.is_array() || body.size() != 1 || !body[0].is_object()) {
    problems.push_back("the body is not a JSON array of one object");
  } else {
    // find() is used because the key may be absent; the end() test has to come before the iterator
    // is read.
    auto event = body[0].find(wire::kEvent);
    if (event == body[0].end() || !event->is_string() ||
        (*event != "real_show" && *event != "intercept")) {
      problems.push_back("\"event\" is neither \"real_show\" nor \"intercept\"");
    }
  }
  return problems;
}

// A media name is a relative path of plain components: no "..", no hidden or empty parts, so a
// request can never reach outside the served folder.
bool isSafeMediaName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::stringstream parts(name);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part.front() == '.' || part.find('\\') != std::string::npos) return false;
  }
  // getline yields no empty part after a final slash, so "clips/" passes the loop and is refused
  // only here. "a//b" does give an empty part and fails inside the loop.
  return name.back() != '/';
}

// Media files up to this size are sent whole; larger ones in pieces of kPieceBytes.
constexpr std::size_t kWholeFileBytes = 4 * 1024 * 1024;
// Upper limit for one call of the content provider: a 10 MiB file takes 160 full pieces.
constexpr std::size_t kPieceBytes = 64 * 1024;

// An open media file and its size.
struct MediaFile {
  // Shared because the content provider's lambda is stored in a std::function, which must be
  // copyable, and a stream is not.
  std::shared_ptr<std::ifstream> stream;
  std::size_t size = 0;
};

// An empty result covers every refusal alike: no folder set, a name not allowed, no regular file,
// or a file that cannot be opened. The error_code overloads report file system trouble without
// throwing.
std::optional<MediaFile> openMediaFile(const std::string& directory, const std::string& name) {
  if (directory.empty() || !isSafeMediaName(name)) return std::nullopt;
  const auto path = std::filesystem::path(directory) / name;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*stream) return std::nullopt;
  return MediaFile{std::move(stream), static_cast<std::size_t>(size)};
}

// Sends a file. A large one goes in pieces as the client reads it, so it is never held whole in
// the server's memory; a small one goes at once, so a server stopping right after recording the
// request (serve-mock --exit-after) still answers it whole.
void sendFile(httplib::Response& response, MediaFile file, const std::string& type) {
  if (file.size <= kWholeFileBytes) {
    std::string bytes(file.size, '\0');
    file.stream->read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Keeps just the bytes really read, in case the file became shorter after its size was taken.
    bytes.resize(static_cast<std::size_t>(file.stream->gcount()));
    response.set_content(bytes, type.c_str());
    return;
  }
  // The library calls the provider after the handler has returned, again and again with a growing
  // offset, until the announced size is sent. The lambda therefore holds its own reference to the
  // stream. Returning false breaks the transfer off.
  response.set_content_provider(
      file.size, type,
      [stream = file.stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::vector<char> piece(std::min(length, kPieceBytes));
        stream->seekg(static_cast<std::streamoff>(offset));
        stream->read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(stream->gcount());
        // A file that shrank while being served ends the response early.
        return got > 0 && sink.write(piece.data(), got);
      });
}

}  // namespace

// answers_ copies from options_, not from the parameter, which has been moved from by then. This
// relies on options_ being declared before answers_ in the class.
MockPushServer::MockPushServer(MockPushServerOptions options)
    : options_(std::move(options)),
      server_(std::make_unique<httplib::Server>()),
      answers_(options_.answers) {}

// Joins the thread before the members go: destroying a std::thread that is still joinable ends the
// process.
MockPushServer::~MockPushServer() {
  stop();
}

bool MockPushServer::start(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  {
    std::lock_guard lock(mutex_);
    if (started_) return fail("the mock push server is already started");
    started_ = true;
  }
  if (!options_.mediaDirectory.empty() && !std::filesystem::is_directory(options_.mediaDirectory)) {
    return fail("the media folder " + options_.mediaDirectory + " is not a directory");
  }
  installRoutes();
  // A short keep-alive lets stop() finish quickly; clients simply open a new connection.
  server_->set_keep_alive_timeout(1);
  // A kept-alive connection serves many requests, as production servers' do (the library's own
  // default closes it after five), so a batch of pushes runs on one connection.
  server_->set_keep_alive_max_count(10000);
  // As production servers do: without it, an answer written in two pieces on a kept-alive
  // connection waits for the client's delayed acknowledgement (about 40 ms on Linux).
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(16 * 1024 * 1024);
  // Address reuse only: the library's default also sets SO_REUSEPORT, which would let a second
  // server share a port that is already taken instead of failing.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
    if (port_ <= 0) return fail("cannot listen on " + options_.host + " (no free port)");
  } else {
    if (!server_->bind_to_port(options_.host, options_.port)) {
      return fail("cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
                  " (port in use or not allowed)");
    }
    port_ = options_.port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only works on a running server, so do not hand it out before it runs.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Must not be called from the request listener: that runs on a worker thread, and the join waits
// for the workers to finish.
void MockPushServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a stall handler cannot test the flag, miss the notification and
    // then sleep on. Without the flag the join below could last up to stallLimit seconds.
    stopping_ = true;
  }
  changed_.notify_all();
  if (server_) server_->stop();
  // After the first call the thread is no longer joinable, which makes a second stop() harmless.
  if (thread_.joinable()) thread_.join();
}

// Useful only after a successful start(): before it, port_ is 0 even when a fixed port was asked
// for.
std::string MockPushServer::baseURL() const {
  return "http://" + options_.host + ":" + std::to_string(port_);
}

void MockPushServer::setAnswers(MockAnswers answers) {
  std::lock_guard lock(mutex_);
  answers_ = std::move(answers);
}

// The stream is not owned. record() copies the pointer and writes after releasing mutex_, so the
// old stream may still receive a line shortly after this returns.
void MockPushServer::setRequestStream(std::ostream* stream) {
  std::lock_guard lock(mutex_);
  stream_ = stream;
}

void MockPushServer::setRequestListener(std::function<void(const Value&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::vector<Value> MockPushServer::requests() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::size_t MockPushServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

// Counts positions in the current list, not "seq" values: with 5 records, from = 3 returns the
// last two. After clearRequests() positions begin at 0 again while "seq" goes on.
std::vector<Value> MockPushServer::requestsSince(std::size_t from) const {
  std::lock_guard lock(mutex_);
  if (from >= records_.size()) return {};
  return {records_.begin() + static_cast<std::ptrdiff_t>(from), records_.end()};
}

std::vector<Value> MockPushServer::showEvents() const {
  std::vector<Value> events;
  // Works on the copy that requests() makes. mutex_ must not be held here, because requests()
  // locks it and it is not recursive.
  for (const auto& record : requests()) {
    // The record is const, so the key must exist: each handler sets "kind" before it calls
    // record().
    if (record["kind"] != kShowEventRecord) continue;
    const auto& body = record["show_event"];
    if (body.is_array() && !body.empty()) events.push_back(body[0]);
  }
  return events;
}

// The caller must hold mutex_; waitForRequests() does, as its predicate runs with the lock taken.
std::size_t MockPushServer::countOfKind(const std::string& kind) const {
  if (kind.empty()) return records_.size();
  std::size_t count = 0;
  for (const auto& record : records_) count += record["kind"] == kind ? 1 : 0;
  return count;
}

bool MockPushServer::waitForRequests(std::size_t count, double seconds,
                                     const std::string& kind) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so records already present count and a count of 0
  // returns true at once. A stop() wakes the wait but does not end it; it then runs on to its time
  // limit.
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return countOfKind(kind) >= count; });
}

void MockPushServer::clearRequests() {
  std::lock_guard lock(mutex_);
  // nextSeq_ is left alone, so a sequence number is not used twice in the life of a server.
  records_.clear();
}

// Makes the part common to all kinds. Without a "?" the query stays an empty object, so the key is
// present either way.
Value MockPushServer::startRecord(const httplib::Request& request) const {
  Value query = Value::object();
  const std::string& target = request.target;
  auto question = target.find('?');
  if (question != std::string::npos) query = fieldsToJson(formFields(target.substr(question + 1)));
  // The client's address and port name the TCP connection, so a reader can tell whether
  // requests shared a kept-alive connection.
  return {{"time", secondsSince1970()},
          {"method", request.method},
          {"path", request.path},
          {"query", query},
          {"connection", request.remote_addr + ":" + std::to_string(request.remote_port)}};
}

// Takes outputMutex_ first and mutex_ inside it; code that needs both must keep this order.
void MockPushServer::record(Value entry) {
  if (entry.contains("problems") && entry["problems"].empty()) entry.erase("problems");
  // Held throughout, so lines go out one at a time and in sequence order.
  std::lock_guard output(outputMutex_);
  std::ostream* stream = nullptr;
  std::function<void(const Value&)> listener;
  {
    std::lock_guard lock(mutex_);
    entry["seq"] = nextSeq_++;
    // The number is given and the entry stored under one lock, so the list is in "seq" order.
    records_.push_back(entry);
    stream = stream_;
    // Copied so that the listener runs without mutex_ and may call members such as requestCount().
    // It must not wait for further records, since they queue behind outputMutex_ until it returns.
    listener = listener_;
  }
  changed_.notify_all();
  // Waiters have been notified already, so waitForRequests() can return before the line is on the
  // stream. std::endl flushes, so that a reader of a pipe sees each record at once.
  if (stream) *stream << entry.dump(-1, ' ', false, Value::error_handler_t::replace) << std::endl;
  if (listener) listener(entry);
}

void MockPushServer::installRoutes() {
  auto& server = *server_;

  server.Post(kReplacePath, [this](const httplib::Request& req, httplib::Response& res) {
    Value entry = startRecord(req);
    auto fields = formFields(req.body);
    Value form = fieldsToJson(fields);
    std::string target;
    // A missing field, or one sent twice and so turned into an array, leaves target empty; the
    // rules are then asked with the empty string.
    if (form.contains(wire::kTargetUid) && form[wire::kTargetUid].is_string()) {
      target = form[wire::kTargetUid];
    }
    Value answer;
    std::string rule;
    {
      // One lock for both calls: a setAnswers() between them could otherwise record a rule that
      // did not give this answer.
      std::lock_guard lock(mutex_);
      answer = answers_.answerFor(target);
      rule = answers_.ruleFor(target);
    }
    entry["kind"] = kReplaceRecord;
    entry["form"] = form;
    entry["body"] = req.body;
    entry["rule"] = rule;
    entry["answer"] = answer;
    entry["problems"] = replaceProblems(req, fields);
    // Recorded before the response is filled in, so a client that has its answer can rely on the
    // record being there.
    record(entry);
    res.set_content(answer.dump(), "application/json");
  });

  server.Post(kShowEventPath, [this](const httplib::Request& req, httplib::Response& res) {
    Value entry = startRecord(req);
    // The event carries values of the payload (nested at most as deep as the depth limit) a few
    // levels down; anything deeper is recorded as text.
    Value body = parseJsonValue(req.body, Limits{}.maxValueDepth + kEventBodyExtraDepth)
                     .value_or(Value(Value::value_t::discarded));
    entry["kind"] = kShowEventRecord;
    entry["problems"] = showEventProblems(req, body);
    // A discarded value has no JSON form, so null stands in for it and the raw text is kept under
    // "body".
    if (body.is_discarded()) {
      entry["show_event"] = nullptr;
      entry["body"] = req.body;
    } else {
      entry["show_event"] = body;
    }
    record(entry);
    // The client is told success even when problems were found; they show in the record alone.
    res.set_content(R"({"message":"success"})", "application/json");
  });

  server.Get(std::string(kMediaPrefix) + "(.+)",
             [this](const httplib::Request& req, httplib::Response& res) {
               Value entry = startRecord(req);
               std::string name = req.matches[1];
               entry["kind"] = kMediaRecord;
               entry["file"] = name;
               auto file = openMediaFile(options_.mediaDirectory, name);
               // The refusal is recorded as well, so a test can see which name was asked for.
               if (!file) {
                 entry["status"] = 404;
                 record(entry);
                 res.status = 404;
                 res.set_content("no such media file\n", "text/plain");
                 return;
               }
               const std::string type = mimeTypeForFileName(name);
               entry["status"] = 200;
               entry["content_type"] = type;
               // The size found on opening, not a count of bytes delivered: the record is made
               // before sending starts.
               entry["bytes"] = file->size;
               record(entry);
               sendFile(res, std::move(*file), type);
             });

  // record() comes before the wait, so a test can see the request while it is still held. It also
  // has to come before the lock, because it takes mutex_ itself. The wait gives the mutex up,
  // letting other handlers go on, though each held request keeps a worker thread busy. After
  // stop() or stallLimit seconds the status is 504.
  auto stall = [this](const httplib::Request& req, httplib::Response& res) {
    Value entry = startRecord(req);
    entry["kind"] = kStallRecord;
    record(entry);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(options_.stallLimit),
                      [&] { return stopping_; });
    res.status = 504;
  };
  server.Get(std::string(kStallPrefix) + ".*", stall);
  server.Post(std::string(kStallPrefix) + ".*", stall);

  auto unknown = [this](const httplib::Request& req, httplib::Response& res) {
    Value entry = startRecord(req);
    entry["kind"] = kUnknownRecord;
    entry["status"] = 404;
    record(entry);
    res.status = 404;
    res.set_content(R"({"message":"not found"})", "application/json");
  };
  // The library takes the first pattern that matches, in order of registration, so these catch-all
  // routes must stay last. They also receive a known path with the wrong method, such as a POST
  // under /media/.
  server.Get(".*", unknown);
  server.Post(".*", unknown);
  server.Put(".*", unknown);
  server.Delete(".*", unknown);
  server.Patch(".*", unknown);
}

}  // namespace zelk::mock
