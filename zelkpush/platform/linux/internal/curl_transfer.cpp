#include "zelkpush/platform/linux/internal/curl_transfer.h"

#include <curl/curl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zelkpush/platform/linux/internal/completion_pool.h"
#include "zelkpush/platform/linux/internal/http_response_parts.h"

namespace zelk {
namespace {

constexpr char kUserAgent[] = "zelkpush/0.1";
constexpr char kAllowedProtocols[] = "http,https";
constexpr double kDefaultTimeoutSeconds = 60;
constexpr int kIdlePollMilliseconds = 1000;  // upper bound only: curl_multi_wakeup ends a poll
constexpr long kDownloadBufferBytes = 256 * 1024;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

NSError urlError(std::int64_t code, std::string description) {
  return NSError{NSURLErrorDomain, code, std::move(description)};
}

NSError cancelledError() {
  return urlError(url_error::kCancelled, "The request was cancelled.");
}

NSError tooLargeError() {
  return urlError(url_error::kDataLengthExceedsMaximum,
                  "The resource exceeds the maximum size allowed.");
}

NSError cannotWriteError() {
  return urlError(url_error::kCannotCreateFile, "The downloaded file could not be written.");
}

NSError errorForCurlCode(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return urlError(url_error::kTimedOut, "The request timed out.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return urlError(url_error::kCannotFindHost,
                      "A server with the specified hostname could not be found.");
    case CURLE_COULDNT_CONNECT:
      return urlError(url_error::kCannotConnectToHost, "Could not connect to the server.");
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return urlError(url_error::kNetworkConnectionLost, "The network connection was lost.");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return urlError(url_error::kBadServerResponse, "The server returned an invalid response.");
    case CURLE_TOO_MANY_REDIRECTS:
      return urlError(url_error::kHTTPTooManyRedirects, "There were too many redirects.");
    case CURLE_UNSUPPORTED_PROTOCOL:
      return urlError(url_error::kUnsupportedURL, "The URL's scheme is not supported.");
    case CURLE_URL_MALFORMAT:
      return urlError(url_error::kBadURL, "The URL is not valid.");
    case CURLE_FILESIZE_EXCEEDED:
      return tooLargeError();
    case CURLE_WRITE_ERROR:
      return cannotWriteError();
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return urlError(url_error::kSecureConnectionFailed,
                      "A TLS error occurred and a secure connection to the server cannot be "
                      "made.");
    case CURLE_ABORTED_BY_CALLBACK:
      return cancelledError();
    default:
      return urlError(url_error::kUnknown,
                      std::string("The transfer failed: ") + curl_easy_strerror(code) + ".");
  }
}

// Only absolute http and https URLs with a host are fetched; anything else fails before any I/O.
std::optional<NSError> refusalFor(const std::string& url) {
  return fetchRefusal(url);
}

bool isTokenCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

// A method or header that could smuggle extra lines into the request is refused outright.
std::optional<NSError> refusalFor(const URLRequest& request) {
  const bool badHeader =
      std::any_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
        return !isToken(header.first) ||
               header.second.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
      });
  if (!isToken(request.method) || badHeader) {
    return urlError(url_error::kBadURL, "The request has an invalid method or header field.");
  }
  return refusalFor(request.url);
}

long timeoutMilliseconds(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) seconds = kDefaultTimeoutSeconds;
  seconds = std::min(seconds, 365.0 * 24 * 3600);
  return std::max(1L, std::lround(seconds * 1000));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

enum class TaskKind { kData, kDownload };

// What the headers of one answer say about its body, read as they arrive.
struct AnnouncedBody {
  long status = 0;
  std::optional<std::uint64_t> length;  // Content-Length
  bool encoded = false;                 // a Content-Encoding other than identity
  bool redirects = false;               // a Location header

  // Bytes the body will hold after decoding, when the headers say so. An encoded body's
  // length is that of the compressed bytes, which says nothing about the decoded size.
  std::optional<std::uint64_t> decodedLength() const { return encoded ? std::nullopt : length; }
  // Interim answers, redirects that are followed, 204 and 304 (whose Content-Length may name
  // the resource's size) hand no body to the task.
  bool carriesTheBody() const {
    return status >= 200 && status != 204 && status != 304 && !(status / 100 == 3 && redirects);
  }
};

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parseLength(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// What one finished task hands to its completion.
struct Outcome {
  std::optional<Bytes> bytes;
  std::optional<std::string> location;
  std::optional<URLResponse> response;
  std::optional<NSError> error;
};

Outcome failure(NSError error) {
  return Outcome{{}, {}, {}, std::move(error)};
}

// One task. The flags are shared with the task handle; everything else is touched by the I/O
// thread only while the task runs, then handed to one completion job.
struct TaskState {
  TaskState(TaskKind taskKind, URLRequest taskRequest)
      : kind(taskKind), request(std::move(taskRequest)) {}
  ~TaskState() {
    if (headerList != nullptr) curl_slist_free_all(headerList);
    if (file != nullptr) std::fclose(file);
    if (!filePath.empty()) std::remove(filePath.c_str());
  }
  TaskState(const TaskState&) = delete;
  TaskState& operator=(const TaskState&) = delete;

  const TaskKind kind;
  const URLRequest request;
  Transfer::DataCompletion dataCompletion;
  Transfer::DownloadCompletion downloadCompletion;
  std::atomic<bool> cancelRequested{false};
  std::atomic<bool> delivered{false};
  bool queued = false;  // counted in TransferCore::undelivered_; set before the I/O thread sees it
  // Set by the I/O thread when the task lets go of its handle, before it is delivered.
  std::atomic<bool> requestSent{false};

  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  Bytes body;
  // Bytes after decoding: those of the body so far, and the most the task accepts.
  std::uint64_t received = 0;
  std::optional<std::uint64_t> byteLimit;
  bool tooLarge = false;
  AnnouncedBody announced;  // of the answer whose headers are arriving
  std::FILE* file = nullptr;
  std::string filePath;
  bool fileWriteFailed = false;
};

// Counts decoded bytes against the task's limit; false once they pass it.
bool admit(TaskState& task, std::size_t length) {
  task.received += length;
  if (task.byteLimit && task.received > *task.byteLimit) task.tooLarge = true;
  return !task.tooLarge;
}

std::size_t writeToMemory(char* data, std::size_t size, std::size_t count, void* user) {
  auto& task = *static_cast<TaskState*>(user);
  const std::size_t length = size * count;
  if (!admit(task, length)) return 0;  // ends the transfer with CURLE_WRITE_ERROR
  task.body.insert(task.body.end(), data, data + length);
  return length;
}

std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* user) {
  auto& task = *static_cast<TaskState*>(user);
  if (!admit(task, size * count)) return 0;
  const std::size_t written = std::fwrite(data, size, count, task.file);
  if (written != count) task.fileWriteFailed = true;
  return written * size;
}

// Reads each answer's headers as they arrive, so a body announced larger than the task's limit
// is refused before its first byte.
std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& task = *static_cast<TaskState*>(user);
  const std::size_t length = size * count;
  const std::string_view line = trimmed(std::string_view(data, length));
  AnnouncedBody& announced = task.announced;
  if (line.empty()) {  // the end of one answer's headers
    const std::optional<std::uint64_t> decoded = announced.decodedLength();
    const bool bodyExpected = task.request.method != "HEAD" && announced.carriesTheBody();
    if (bodyExpected && task.byteLimit && decoded && *decoded > *task.byteLimit) {
      task.tooLarge = true;
      return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    return length;
  }
  if (line.substr(0, 5) == "HTTP/") {  // a new answer (interim, redirect or final) begins
    announced = AnnouncedBody{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      announced.status = static_cast<long>(parseLength(line.substr(space + 1, 3)).value_or(0));
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string_view name = trimmed(line.substr(0, colon));
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (equalsIgnoringCase(name, "Content-Length")) {
    announced.length = parseLength(value);
  } else if (equalsIgnoringCase(name, "Content-Encoding")) {
    announced.encoded = !value.empty() && !equalsIgnoringCase(value, "identity");
  } else if (equalsIgnoringCase(name, "Location")) {
    announced.redirects = true;
  }
  return length;
}

std::optional<std::string> stringInfo(CURL* easy, CURLINFO info) {
  char* text = nullptr;
  if (curl_easy_getinfo(easy, info, &text) != CURLE_OK || text == nullptr) return std::nullopt;
  return std::string(text);
}

long responseCode(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

URLResponse responseOf(CURL* easy) {
  URLResponse response;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.statusCode);
  response.url = stringInfo(easy, CURLINFO_EFFECTIVE_URL).value_or("");
  response.mimeType =
      http_response::mimeTypeFromContentType(stringInfo(easy, CURLINFO_CONTENT_TYPE));
  // The headers of the last answer only: those of redirects and interim answers are not its own.
  curl_header* previous = nullptr;
  while (curl_header* header = curl_easy_nextheader(easy, CURLH_HEADER, -1, previous)) {
    response.headers.emplace_back(header->name, header->value);
    previous = header;
  }
  std::optional<std::string_view> disposition;
  for (const auto& [name, value] : response.headers) {
    if (equalsIgnoringCase(name, "Content-Disposition")) disposition = value;
  }
  response.suggestedFilename = http_response::suggestedFilename(disposition, response.url);
  return response;
}

}  // namespace

// The shared heart of the service: the I/O thread, the multi handle and the completion pool.
// Task handles keep only a weak reference, so a handle may outlive the service.
class TransferCore {
 public:
  explicit TransferCore(CurlTransferOptions options);
  ~TransferCore();
  TransferCore(const TransferCore&) = delete;
  TransferCore& operator=(const TransferCore&) = delete;

  void start();
  void submit(const std::shared_ptr<TaskState>& task);
  void cancel(const std::shared_ptr<TaskState>& task);
  void cancelAll();
  // cancelAll, then the connections kept alive are closed; returns once they are.
  void closeConnections();
  // Ends every task with a cancellation, runs the completions still due and joins all threads.
  void shutdown();

 private:
  void runIo();
  void replaceMulti();
  void startTask(const std::shared_ptr<TaskState>& task);
  bool openTemporaryFile(TaskState& task) const;
  bool configure(TaskState& task);
  static void setHeaders(TaskState& task);
  static void setMethodAndBody(CURL* easy, const URLRequest& request);
  void finishRunning(CURL* easy, CURLcode result);
  void cancelRunning(CURL* easy);
  void detach(TaskState& task);
  void deliver(const std::shared_ptr<TaskState>& task, Outcome outcome);

  const CurlTransferOptions options_;
  curl_slist* connectTo_ = nullptr;  // from options_.connectTo; lives as long as the handles
  CompletionPool pool_;
  CURLM* multi_ = nullptr;
  std::thread io_;

  std::mutex mutex_;
  std::vector<std::shared_ptr<TaskState>> incoming_;    // guarded by mutex_
  std::vector<std::shared_ptr<TaskState>> cancelling_;  // guarded by mutex_
  bool cancelAllRequested_ = false;                     // guarded by mutex_
  bool stopping_ = false;                               // guarded by mutex_
  std::uint64_t closesAsked_ = 0;                       // guarded by mutex_
  std::uint64_t closesDone_ = 0;                        // guarded by mutex_
  std::condition_variable closed_;                      // closesDone_ grew, or stopping_
  // Tasks queued for the I/O thread whose completion is not yet due: with none, cancelAll has
  // nothing to cancel and does not wake the thread (the tool cancels after every push).
  std::atomic<std::size_t> undelivered_{0};

  std::unordered_map<CURL*, std::shared_ptr<TaskState>> running_;  // I/O thread only
};

namespace {

class CurlSessionTask : public URLSessionTask {
 public:
  CurlSessionTask(std::weak_ptr<TransferCore> core, std::shared_ptr<TaskState> state)
      : core_(std::move(core)), state_(std::move(state)) {}

  void cancel() override {
    state_->cancelRequested = true;
    if (auto core = core_.lock()) core->cancel(state_);
  }
  std::optional<bool> requestSent() const override {
    if (!state_->delivered) return std::nullopt;
    return state_->requestSent.load();
  }

 private:
  std::weak_ptr<TransferCore> core_;
  std::shared_ptr<TaskState> state_;
};

}  // namespace

TransferCore::TransferCore(CurlTransferOptions options) : options_(std::move(options)) {
  initialiseCurlOnce();
  multi_ = curl_multi_init();
  for (const std::string& entry : options_.connectTo) {
    connectTo_ = curl_slist_append(connectTo_, entry.c_str());
  }
}

TransferCore::~TransferCore() {
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  if (connectTo_ != nullptr) curl_slist_free_all(connectTo_);
}

void TransferCore::start() {
  if (multi_ != nullptr) io_ = std::thread(&TransferCore::runIo, this);
}

void TransferCore::submit(const std::shared_ptr<TaskState>& task) {
  if (auto refusal = task->kind == TaskKind::kData ? refusalFor(task->request)
                                                   : refusalFor(task->request.url)) {
    deliver(task, failure(*refusal));
    return;
  }
  bool unavailable = false;
  {
    std::lock_guard lock(mutex_);
    unavailable = multi_ == nullptr;
    if (!unavailable && !stopping_) {
      task->queued = true;
      undelivered_.fetch_add(1);
      incoming_.push_back(task);
      curl_multi_wakeup(multi_);
      return;
    }
  }
  if (unavailable) {
    deliver(task, failure(urlError(url_error::kUnknown, "The transfer service is unavailable.")));
    return;
  }
  deliver(task, failure(cancelledError()));
}

void TransferCore::cancel(const std::shared_ptr<TaskState>& task) {
  std::lock_guard lock(mutex_);
  if (stopping_ || multi_ == nullptr) return;  // shutdown cancels it anyway
  cancelling_.push_back(task);
  curl_multi_wakeup(multi_);
}

void TransferCore::cancelAll() {
  std::lock_guard lock(mutex_);
  if (stopping_ || multi_ == nullptr || undelivered_.load() == 0) return;
  // Tasks submitted but not yet started are cancelled too; later submissions are not.
  for (const auto& task : incoming_) task->cancelRequested = true;
  cancelAllRequested_ = true;
  curl_multi_wakeup(multi_);
}

void TransferCore::closeConnections() {
  std::unique_lock lock(mutex_);
  if (stopping_ || multi_ == nullptr) return;
  for (const auto& task : incoming_) task->cancelRequested = true;
  cancelAllRequested_ = true;
  const std::uint64_t ticket = ++closesAsked_;
  curl_multi_wakeup(multi_);
  closed_.wait(lock, [&] { return closesDone_ >= ticket || stopping_; });
}

void TransferCore::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }
  closed_.notify_all();
  if (io_.joinable()) io_.join();
  pool_.shutdown();
}

void TransferCore::runIo() {
  pthread_setname_np(pthread_self(), "zelk-transfer");
  while (true) {
    std::vector<std::shared_ptr<TaskState>> incoming;
    std::vector<std::shared_ptr<TaskState>> cancelling;
    bool cancelEverything = false;
    bool stopping = false;
    std::uint64_t closeTicket = 0;
    {
      std::lock_guard lock(mutex_);
      incoming.swap(incoming_);
      cancelling.swap(cancelling_);
      cancelEverything = std::exchange(cancelAllRequested_, false);
      stopping = stopping_;
      if (closesAsked_ > closesDone_) closeTicket = closesAsked_;
    }
    if (stopping || cancelEverything) {
      while (!running_.empty()) cancelRunning(running_.begin()->first);
    }
    for (const auto& task : cancelling) {
      if (task->easy != nullptr && running_.count(task->easy) != 0) cancelRunning(task->easy);
    }
    if (closeTicket != 0 && !stopping) {
      // Nothing runs now (a close cancels everything first); tasks that came after it start on
      // the fresh handle below.
      replaceMulti();
      {
        std::lock_guard lock(mutex_);
        closesDone_ = closeTicket;
      }
      closed_.notify_all();
    }
    for (const auto& task : incoming) {
      if (stopping || task->cancelRequested) {
        deliver(task, failure(cancelledError()));
      } else {
        startTask(task);
      }
    }
    if (stopping) return;

    int stillRunning = 0;
    curl_multi_perform(multi_, &stillRunning);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) finishRunning(message->easy_handle, message->data.result);
    }
    // Sleeps until a socket is ready, curl's own next timeout, or a wake-up from another thread.
    curl_multi_poll(multi_, nullptr, 0, kIdlePollMilliseconds, nullptr);
  }
}

// libcurl keeps idle connections in the multi handle's cache and has no call that empties it:
// cleaning the handle up closes them all, so an idle one is swapped for a fresh one. Only the I/O
// thread, with no transfer attached.
void TransferCore::replaceMulti() {
  CURLM* fresh = curl_multi_init();
  if (fresh == nullptr) return;  // the old handle stays, connections and all
  CURLM* old = nullptr;
  {
    std::lock_guard lock(mutex_);  // the wake-ups of other threads name the handle
    old = std::exchange(multi_, fresh);
  }
  curl_multi_cleanup(old);
}

void TransferCore::startTask(const std::shared_ptr<TaskState>& task) {
  task->easy = curl_easy_init();
  if (task->easy == nullptr) {
    deliver(task, failure(urlError(url_error::kUnknown, "The transfer could not be started.")));
    return;
  }
  if (task->kind == TaskKind::kDownload && !openTemporaryFile(*task)) {
    detach(*task);
    deliver(task, failure(cannotWriteError()));
    return;
  }
  if (!configure(*task) || curl_multi_add_handle(multi_, task->easy) != CURLM_OK) {
    detach(*task);
    deliver(task, failure(urlError(url_error::kUnknown, "The transfer could not be started.")));
    return;
  }
  running_.emplace(task->easy, task);
  // The completion will need a worker. One started now takes its first turn on a CPU while the
  // request is under way rather than after the answer came (on a busy machine a new thread's
  // first turn can take longer than a whole loopback request).
  if (pool_.workerCount() == 0) pool_.post([] {});
}

// The download's temporary file: private to the user (mkstemp makes it 0600).
bool TransferCore::openTemporaryFile(TaskState& task) const {
  std::error_code error;
  std::filesystem::path directory = options_.temporaryDirectory;
  if (directory.empty()) directory = std::filesystem::temp_directory_path(error);
  if (directory.empty()) directory = "/tmp";  // never the working directory
  std::string pattern = (directory / "zelkpush-download-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return false;
  task.filePath = pattern;
  task.file = fdopen(fd, "wb");
  if (task.file == nullptr) {
    close(fd);
    return false;
  }
  // Each piece libcurl hands over goes to the file in one write; a stdio buffer would only
  // split it.
  std::setvbuf(task.file, nullptr, _IONBF, 0);
  return true;
}

bool TransferCore::configure(TaskState& task) {
  CURL* easy = task.easy;
  const URLRequest& request = task.request;
  bool ok = curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options_.maxRedirects);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can decode
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &task);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &task);
  if (connectTo_ != nullptr) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo_);

  task.byteLimit = request.maxBodyBytes;
  if (task.kind == TaskKind::kDownload) {
    // Large reads: a big attachment then costs a few hundred receive, poll and write calls
    // instead of thousands, and the memory stays a fixed quarter megabyte.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kDownloadBufferBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMilliseconds(options_.downloadTimeout));
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    return ok;
  }

  task.byteLimit =
      std::min(options_.maxDataBodyBytes, request.maxBodyBytes.value_or(options_.maxDataBodyBytes));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeToMemory);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMilliseconds(request.timeoutInterval));
  setHeaders(task);
  setMethodAndBody(easy, request);
  return ok;
}

void TransferCore::setHeaders(TaskState& task) {
  bool expectSet = false;
  for (const auto& [name, value] : task.request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" would drop it).
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    task.headerList = curl_slist_append(task.headerList, line.c_str());
    expectSet = expectSet || equalsIgnoringCase(name, "Expect");
  }
  if (!expectSet) {
    // No "Expect: 100-continue" round trip before large bodies: servers rarely need it.
    task.headerList = curl_slist_append(task.headerList, "Expect:");
  }
  curl_easy_setopt(task.easy, CURLOPT_HTTPHEADER, task.headerList);
}

void TransferCore::setMethodAndBody(CURL* easy, const URLRequest& request) {
  // The body stays owned by the task's request, which outlives the transfer.
  const char* body = request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data());
  const auto bodySize = static_cast<curl_off_t>(request.body.size());
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    // Plain POST (not a custom verb) so 301/302/303 redirects continue as GET, as browsers do.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, bodySize);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, bodySize);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
    }
  }
}

void TransferCore::finishRunning(CURL* easy, CURLcode result) {
  auto found = running_.find(easy);
  if (found == running_.end()) return;
  std::shared_ptr<TaskState> task = std::move(found->second);
  running_.erase(found);

  Outcome outcome;
  if (task->tooLarge) {
    outcome = failure(tooLargeError());
  } else if (task->fileWriteFailed) {
    outcome = failure(cannotWriteError());
  } else if (result == CURLE_UNSUPPORTED_PROTOCOL && responseCode(easy) == 0) {
    // Only redirects can lead to another scheme here (first URLs are checked before); without
    // any HTTP answer it was libcurl refusing a reply that is not HTTP/1.x or later.
    outcome = failure(errorForCurlCode(CURLE_WEIRD_SERVER_REPLY));
  } else if (result != CURLE_OK) {
    outcome = failure(errorForCurlCode(result));
  } else {
    outcome.response = responseOf(easy);
    if (task->kind == TaskKind::kData) {
      outcome.bytes = std::move(task->body);
    } else if (std::fclose(std::exchange(task->file, nullptr)) == 0) {
      outcome.location = std::exchange(task->filePath, {});
    } else {
      outcome = failure(cannotWriteError());
    }
  }
  detach(*task);
  deliver(task, std::move(outcome));
}

void TransferCore::cancelRunning(CURL* easy) {
  auto found = running_.find(easy);
  if (found == running_.end()) return;
  std::shared_ptr<TaskState> task = std::move(found->second);
  running_.erase(found);
  detach(*task);
  deliver(task, failure(cancelledError()));
}

// Releases the task's curl handle and any partial download; the file of a finished download
// has been handed over to the outcome before.
void TransferCore::detach(TaskState& task) {
  if (task.easy != nullptr) {
    long requestBytes = 0;
    curl_easy_getinfo(task.easy, CURLINFO_REQUEST_SIZE, &requestBytes);
    task.requestSent = requestBytes > 0;
    curl_multi_remove_handle(multi_, task.easy);
    curl_easy_cleanup(task.easy);
    task.easy = nullptr;
  }
  if (task.headerList != nullptr) {
    curl_slist_free_all(task.headerList);
    task.headerList = nullptr;
  }
  if (task.file != nullptr) {
    std::fclose(task.file);
    task.file = nullptr;
  }
  if (!task.filePath.empty()) {
    std::remove(task.filePath.c_str());
    task.filePath.clear();
  }
}

void TransferCore::deliver(const std::shared_ptr<TaskState>& task, Outcome outcome) {
  if (task->delivered.exchange(true)) return;  // a completion runs exactly once
  if (task->queued) undelivered_.fetch_sub(1);
  if (task->kind == TaskKind::kData) {
    pool_.post([completion = std::move(task->dataCompletion),
                outcome = std::move(outcome)]() mutable {
      if (completion) {
        completion(std::move(outcome.bytes), std::move(outcome.response), std::move(outcome.error));
      }
    });
    return;
  }
  pool_.post(
      [completion = std::move(task->downloadCompletion), outcome = std::move(outcome)]() mutable {
        const std::optional<std::string> location = outcome.location;
        if (completion) completion(location, std::move(outcome.response), std::move(outcome.error));
        // The temporary file lives only until the completion returns (it may have moved it away).
        if (location) std::remove(location->c_str());
      });
}

class CurlTransfer::Impl {
 public:
  std::shared_ptr<TransferCore> core;
};

CurlTransfer::CurlTransfer(CurlTransferOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->core = std::make_shared<TransferCore>(std::move(options));
  impl_->core->start();
}

CurlTransfer::~CurlTransfer() {
  impl_->core->shutdown();
}

std::shared_ptr<URLSessionTask> CurlTransfer::dataTask(URLRequest request,
                                                       DataCompletion completion) {
  auto task = std::make_shared<TaskState>(TaskKind::kData, std::move(request));
  task->dataCompletion = std::move(completion);
  impl_->core->submit(task);
  return std::make_shared<CurlSessionTask>(impl_->core, task);
}

std::shared_ptr<URLSessionTask> CurlTransfer::downloadTask(DownloadRequest download,
                                                           DownloadCompletion completion) {
  URLRequest request;
  request.url = std::move(download.url);
  request.maxBodyBytes = download.maxBytes;
  auto task = std::make_shared<TaskState>(TaskKind::kDownload, std::move(request));
  task->downloadCompletion = std::move(completion);
  impl_->core->submit(task);
  return std::make_shared<CurlSessionTask>(impl_->core, task);
}

void CurlTransfer::cancelAll() {
  impl_->core->cancelAll();
}

void CurlTransfer::closeConnections() {
  impl_->core->closeConnections();
}

}  // namespace zelk
