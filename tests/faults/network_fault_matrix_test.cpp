// The network fault matrix: every network step of a push (replacement exchange, show event,
// custom sound, avatar, attachment) against every way a server or the network can fail. Each row
// runs one whole push through the service host and a fresh extension graph on a temporary home,
// with only that step's server misbehaving, and checks
//   - that the push ended within its bounds (through the expiry call only where the step has no
//     bound of its own: the attachment download),
//   - what the user is shown,
//   - what the show event and the extension log record (error numbers and texts),
//   - that no file changed beyond those the steps legitimately write, no temporary file is left
//     and nothing reached through a redirect to another scheme was copied anywhere.
// The rows of one step run in parallel threads: each has its own home, servers and graph.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/home_snapshot.h"
#include "tests/faults/whole_extension.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/tracking_transfer.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

using test::Answer;
using test::Fault;
using test::HttpTestServer;
using testing::TrackingTransfer;
using namespace std::chrono_literals;

constexpr const char* kGroup = kZELKStoreAppGroup;
using wire::kReplacePath;
using wire::kShowEventPath;
constexpr const char* kSoundPath = "/sounds/chime.caf";
constexpr const char* kAvatarPath = "/avatars/ann.png";
constexpr const char* kAttachmentPath = "/media/photo.png";
constexpr const char* kRid = "7";  // the log identifier of the push's show event
// Above every size limit in play: the data-task cap (16 MiB), the sound (6 MiB) and avatar (5 MiB)
// limits and, for the attachment, the attachment limit (50 MiB; announced, so nothing is streamed).
constexpr std::uint64_t kHugeBodySize = 17 * 1024 * 1024;
constexpr std::uint64_t kHugeAttachmentSize = 51 * 1024 * 1024;

// A 1x1 PNG image, the attachment.
constexpr char kPngBytes[] =
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\r"
    "IDATx\x9c\x63\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42\x60\x82";
const std::string kAttachmentBytes(kPngBytes, sizeof kPngBytes - 1);
const std::string kAvatarBytes = "\x89PNG\r\n\x1a\n avatar of Ann";
const std::string kPlaceholderBytes = "\x89PNG\r\n\x1a\n placeholder";
const std::string kSoundBytes = "caff chime";

// Bytes no server step can make sense of: not JSON, not an image, not text.
std::string garbageBytes() {
  std::mt19937 random(20261213);
  std::string bytes(600, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  bytes[0] = '\xff';  // never a valid start of JSON or UTF-8
  return bytes;
}
const std::string kGarbage = garbageBytes();

// Well-formed JSON nested far deeper than any answer: an object inside an object, 500,000 times.
std::string deeplyNestedJson() {
  constexpr std::size_t kDepth = 500'000;
  std::string json;
  json.reserve(kDepth * 6 + 1);
  for (std::size_t i = 0; i < kDepth; ++i) json += R"({"a":)";
  json += '1';
  json.append(kDepth, '}');
  return json;
}
const std::string kDeepJson = deeplyNestedJson();

enum class Step { kReplacement, kShowEvent, kSound, kAvatar, kAttachment };

enum class NetworkFault {
  kNone,                   // the healthy server: the control row
  kRefused,                // nothing listens on the port
  kNeverAnswer,            // the request is read, then nothing ever comes back
  kClosedWithoutAnswer,    // the request is read, then the connection is closed
  kLateAnswer,             // a good answer, sent only after the step's bound
  kSlowDrip,               // headers at once, then one byte every 100 ms, past the bound
  kResetMidBody,           // half the body, then a reset
  kTruncatedBody,          // fewer bytes than announced, then a clean close
  kServerError,            // 500 with a text body
  kGarbageBody,            // 200 with binary garbage under the step's usual content type
  kDeeplyNested,           // 200 with valid JSON nested 500,000 levels deep
  kNotHttp,                // bytes that are not HTTP at all
  kHugeBody,               // 200 with 17 MiB under the step's usual content type
  kRedirectLoop,           // a redirect to itself, for ever
  kRedirectToOtherScheme,  // a redirect to a file:// URL of a file beside the home
};

const char* faultName(NetworkFault fault) {
  switch (fault) {
    case NetworkFault::kNone:
      return "healthy";
    case NetworkFault::kRefused:
      return "refused";
    case NetworkFault::kNeverAnswer:
      return "never answers";
    case NetworkFault::kClosedWithoutAnswer:
      return "closes without answer";
    case NetworkFault::kLateAnswer:
      return "answers after the bound";
    case NetworkFault::kSlowDrip:
      return "slow drip";
    case NetworkFault::kResetMidBody:
      return "reset mid-body";
    case NetworkFault::kTruncatedBody:
      return "truncated body";
    case NetworkFault::kServerError:
      return "500";
    case NetworkFault::kGarbageBody:
      return "garbage body";
    case NetworkFault::kDeeplyNested:
      return "deeply nested JSON";
    case NetworkFault::kNotHttp:
      return "not HTTP";
    case NetworkFault::kHugeBody:
      return "huge body";
    case NetworkFault::kRedirectLoop:
      return "redirect loop";
    case NetworkFault::kRedirectToOtherScheme:
      return "redirect to file://";
  }
  return "?";
}

// A 200 answer whose body makes no sense to the step (garbage, absurd nesting).
bool isUselessBody(NetworkFault fault) {
  return fault == NetworkFault::kGarbageBody || fault == NetworkFault::kDeeplyNested;
}
const std::string& servedBody(NetworkFault fault) {
  return fault == NetworkFault::kDeeplyNested ? kDeepJson : kGarbage;
}

const char* stepName(Step step) {
  switch (step) {
    case Step::kReplacement:
      return "Replacement";
    case Step::kShowEvent:
      return "ShowEvent";
    case Step::kSound:
      return "Sound";
    case Step::kAvatar:
      return "Avatar";
    case Step::kAttachment:
      return "Attachment";
  }
  return "?";
}

// Names the step in test output.
void PrintTo(Step step, std::ostream* out) {
  *out << stepName(step);
}

// What the step gets back from the transfer service.
enum class Outcome {
  kHealthy,         // the good answer
  kTransportError,  // an error value with the row's code, within the step's bound
  kServerAnswer,    // an HTTP answer the step has to judge (500, garbage, huge download)
  kNoAnswerInTime,  // nothing before the step's bound ends
};

struct Row {
  NetworkFault fault;
  Outcome outcome;
  std::int64_t code = 0;  // NSURLErrorDomain code of a transport error
};

// Data tasks (replacement, show event, avatar) carry their own request timeout, shorter than the
// step's wait, so a server that stays silent ends as a timeout error within the wait. Their bodies
// are held in memory up to a limit, so a huge body is a transport error too.
const std::vector<Row> kDataTaskRows = {
    {NetworkFault::kNone, Outcome::kHealthy},
    {NetworkFault::kRefused, Outcome::kTransportError, url_error::kCannotConnectToHost},
    {NetworkFault::kNeverAnswer, Outcome::kTransportError, url_error::kTimedOut},
    {NetworkFault::kClosedWithoutAnswer, Outcome::kTransportError,
     url_error::kNetworkConnectionLost},
    {NetworkFault::kLateAnswer, Outcome::kTransportError, url_error::kTimedOut},
    {NetworkFault::kSlowDrip, Outcome::kTransportError, url_error::kTimedOut},
    {NetworkFault::kResetMidBody, Outcome::kTransportError, url_error::kNetworkConnectionLost},
    {NetworkFault::kTruncatedBody, Outcome::kTransportError, url_error::kNetworkConnectionLost},
    {NetworkFault::kServerError, Outcome::kServerAnswer},
    {NetworkFault::kGarbageBody, Outcome::kServerAnswer},
    {NetworkFault::kDeeplyNested, Outcome::kServerAnswer},
    {NetworkFault::kNotHttp, Outcome::kTransportError, url_error::kBadServerResponse},
    {NetworkFault::kHugeBody, Outcome::kTransportError, url_error::kDataLengthExceedsMaximum},
    {NetworkFault::kRedirectLoop, Outcome::kTransportError, url_error::kHTTPTooManyRedirects},
    {NetworkFault::kRedirectToOtherScheme, Outcome::kTransportError, url_error::kUnsupportedURL},
};

// Download tasks (sound, attachment) use the service's long default timeout: a silent server
// outlasts the step's wait (the sound) or the whole time budget (the attachment). A file past the
// step's size limit is a transport error too.
const std::vector<Row> kDownloadRows = {
    {NetworkFault::kNone, Outcome::kHealthy},
    {NetworkFault::kRefused, Outcome::kTransportError, url_error::kCannotConnectToHost},
    {NetworkFault::kNeverAnswer, Outcome::kNoAnswerInTime},
    {NetworkFault::kClosedWithoutAnswer, Outcome::kTransportError,
     url_error::kNetworkConnectionLost},
    {NetworkFault::kLateAnswer, Outcome::kNoAnswerInTime},
    {NetworkFault::kSlowDrip, Outcome::kNoAnswerInTime},
    {NetworkFault::kResetMidBody, Outcome::kTransportError, url_error::kNetworkConnectionLost},
    {NetworkFault::kTruncatedBody, Outcome::kTransportError, url_error::kNetworkConnectionLost},
    {NetworkFault::kServerError, Outcome::kServerAnswer},
    {NetworkFault::kGarbageBody, Outcome::kServerAnswer},
    {NetworkFault::kDeeplyNested, Outcome::kServerAnswer},
    {NetworkFault::kNotHttp, Outcome::kTransportError, url_error::kBadServerResponse},
    {NetworkFault::kHugeBody, Outcome::kTransportError, url_error::kDataLengthExceedsMaximum},
    {NetworkFault::kRedirectLoop, Outcome::kTransportError, url_error::kHTTPTooManyRedirects},
    {NetworkFault::kRedirectToOtherScheme, Outcome::kTransportError, url_error::kUnsupportedURL},
};

const std::vector<Row>& rowsFor(Step step) {
  return step == Step::kSound || step == Step::kAttachment ? kDownloadRows : kDataTaskRows;
}

// The default waits (2 s, 10 s, 6 s ...) shortened, with room for a loaded machine: every request
// timeout ends at least a second before its wait.
Timeouts matrixTimeouts() {
  Timeouts timeouts;
  timeouts.deduplicationWait = 1;
  timeouts.removeOldReplaceWait = 1;
  timeouts.replaceWait = 2.5;
  timeouts.replaceRequest = 1.5;
  timeouts.soundWait = 2;
  timeouts.showEventWait = 2;
  timeouts.showEventRequest = 1;
  timeouts.avatarRequest = 1.5;
  timeouts.avatarWaitMargin = 1;
  // Rows that must not expire end within one step's bound (2.5 s at most) plus healthy steps;
  // the budget leaves a loaded machine several seconds beyond that.
  timeouts.serviceTimeBudget = 10;
  return timeouts;
}

// How long the step may take before it has to go on without an answer.
double stepBound(Step step, const Timeouts& timeouts) {
  switch (step) {
    case Step::kReplacement:
      return timeouts.replaceWait;
    case Step::kShowEvent:
      return timeouts.showEventWait;
    case Step::kSound:
      return timeouts.soundWait;
    case Step::kAvatar:
      return timeouts.avatarRequest + timeouts.avatarWaitMargin;
    case Step::kAttachment:
      return timeouts.serviceTimeBudget;  // no bound of its own
  }
  return 0;
}

// Every bounded wait of one push, end to end.
double pipelineBound(const Timeouts& timeouts) {
  return timeouts.deduplicationWait + timeouts.removeOldReplaceWait + timeouts.replaceWait +
         timeouts.soundWait + timeouts.avatarRequest + timeouts.avatarWaitMargin +
         timeouts.showEventWait;
}

// Slack for thread start-up and a loaded machine; the matrix proves bounds, not speed.
constexpr double kSlackSeconds = 3;

// A TCP port on 127.0.0.1 that refuses connections: bound (so nobody else takes it) but not
// listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot reserve a port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_;
  int port_ = 0;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files a push may write, relative to the home: the delivered list, the extension log, the sound,
// attachment files, the avatar's disk cache entry (and the clean-up time its first write stores
// in the extension's own defaults), the avatar image of the updated content, and the lock files
// beside these stores.
const std::vector<std::regex>& legitimateWrites() {
  static const std::vector<std::regex> patterns = {
      std::regex(R"(Library/Notifications(/delivered\.(json|lock))?)"),
      std::regex(R"(AppGroups/group\.com\.zelk\.push/push_extension_log\.plist(\.lock)?)"),
      std::regex(R"(AppGroups/group\.com\.zelk\.push/Library(/Sounds(\.lock|/chime\.caf)?)?)"),
      std::regex(R"(Library/Caches/attachments(/[0-9A-F-]{36}\.[a-z]+)?)"),
      std::regex(
          R"(Library/Caches/com\.zelk\.extension\.diskcache(/com\.zelk\.extension\.file\.cache(\.lock|/[0-9a-f]{32})?)?)"),
      std::regex(R"(Library/Caches/CommunicationAvatars(\.lock|/[0-9a-f]{32}\.(png|img))?)"),
      std::regex(R"(Library/Preferences(/[^/]+\.plist(\.lock)?)?)"),
  };
  return patterns;
}

// One row: a temporary home, a loopback server scripted with the fault, a fresh extension graph
// behind the service host, and one push.
class FaultRun {
 public:
  FaultRun(Step step, Row row) : step_(step), row_(row) {}

  void runAndCheck() {
    SCOPED_TRACE(std::string(stepName(step_)) + " / " + faultName(row_.fault));
    prepareHome();
    scriptServer();
    const faults::TreeSnapshot before = faults::snapshotTree(home_.path());
    push();
    server_.stop();
    const faults::TreeSnapshot after = faults::snapshotTree(home_.path());
    readLog();

    checkBoundsAndDelivery();
    checkFiles(before, after);
    // A request whose time ran out is over: it neither logs nor reports anything afterwards.
    if (result_.expired) {
      EXPECT_TRUE(event().empty()) << event().dump();
      EXPECT_TRUE(server_.requests(wire::kShowEventPath).empty());
    } else {
      checkShowEventLog();
    }
    switch (step_) {
      case Step::kReplacement:
        checkReplacement();
        break;
      case Step::kShowEvent:
        checkShowEvent();
        break;
      case Step::kSound:
        checkSound();
        break;
      case Step::kAvatar:
        checkAvatar();
        break;
      case Step::kAttachment:
        checkAttachment();
        break;
    }
  }

 private:
  bool faulty(Step step) const { return step_ == step && row_.fault != NetworkFault::kNone; }
  bool refused(Step step) const { return step_ == step && row_.fault == NetworkFault::kRefused; }

  // Media are fetched from the fault server; a refused step names the refusing port instead.
  std::string mediaURL(Step step, const char* path) const {
    return refused(step) ? refusingPort_.url(path) : serverURL(path);
  }
  std::string serverURL(const std::string& path) const {
    // The raw listener serves answers and faults alike, so one host serves every route.
    return "http://127.0.0.1:" + std::to_string(server_.rawPort()) + path;
  }
  // Both server steps share the push host: refusing one refuses the other too.
  std::string pushHost() const {
    const bool hostRefused = refused(Step::kReplacement) || refused(Step::kShowEvent);
    return hostRefused ? refusingPort_.url("") : serverURL("");
  }

  std::string secretPath() const { return home_ / "outside/secret.png"; }

  void prepareHome() {
    std::filesystem::create_directories(home_ / "outside");
    std::ofstream(secretPath(), std::ios::binary) << "\x89PNG\r\n\x1a\n not for the network";

    Platform platform = makeLinuxPlatform(LinuxPlatformOptions{home_.path(), {}, timeouts_, {}});
    transfer_ = std::make_shared<TrackingTransfer>(platform.transfer);
    platform.transfer = transfer_;
    platform_ = platform;

    auto defaults = platform.device->suiteDefaults(kGroup);
    ASSERT_TRUE(defaults);
    ASSERT_TRUE(defaults->setObject(Value(pushHost()), kZELKPushHostKey));
    ASSERT_TRUE(defaults->setObject(Value("enable"), ZELKPushEnableNSELogKey));
    ASSERT_TRUE(defaults->setObject(Value("me"), ZELKPushExtensionEncryptedUserIDKey));
    platform.device->cachesDirectory();  // made on first use; exists on any real device

    extension_ = faults::makeWholeExtension(platform);
    extension_->setPlaceholder(bytesFromString(kPlaceholderBytes));
    if (step_ == Step::kReplacement) {
      auto model = std::make_shared<ZELKPushReplaceModel>();
      model->title = "Model title";
      model->content = "Model body";
      extension_->setDefaultReplaceModel(model);
    }
  }

  // The healthy answer of each route; the faulty step's route gets the fault instead.
  void scriptServer() {
    const Value replaceAnswer = step_ == Step::kReplacement
                                    ? Value{{"message", "success"},
                                            {"replace", true},
                                            {"replace_title", "Server title"},
                                            {"replace_content", "Server body"}}
                                    : Value{{"message", "success"}, {"replace", false}};
    script(Step::kReplacement, "POST", kReplacePath,
           Answer{.body = replaceAnswer.dump(), .contentType = "application/json"});
    script(Step::kShowEvent, "POST", kShowEventPath,
           Answer{.body = R"({"message":"success"})", .contentType = "application/json"});
    script(Step::kSound, "GET", kSoundPath,
           Answer{.body = kSoundBytes, .contentType = "audio/x-caf"});
    script(Step::kAvatar, "GET", kAvatarPath,
           Answer{.body = kAvatarBytes, .contentType = "image/png"});
    script(Step::kAttachment, "GET", kAttachmentPath,
           Answer{.body = kAttachmentBytes, .contentType = "image/png"});
  }

  void script(Step step, const std::string& method, const std::string& path, Answer healthy) {
    if (step != step_) {
      server_.route(method, path, std::move(healthy));
      return;
    }
    const auto bound =
        std::chrono::milliseconds(static_cast<std::int64_t>(stepBound(step, timeouts_) * 1000));
    // A redirect after a POST is followed with a GET: both methods redirect.
    auto redirect = [&](const std::string& location) {
      server_.route(method, path, Answer::redirect(location));
      server_.route("GET", path, Answer::redirect(location));
    };
    switch (row_.fault) {
      case NetworkFault::kNone:
      case NetworkFault::kRefused:  // never reached: the URL names the refusing port
        server_.route(method, path, std::move(healthy));
        break;
      case NetworkFault::kNeverAnswer:
        server_.fault(method, path, Fault::kNeverAnswer);
        break;
      case NetworkFault::kClosedWithoutAnswer:
        server_.fault(method, path, Fault::kCloseWithoutAnswer);
        break;
      case NetworkFault::kLateAnswer:
        healthy.delay = bound + 500ms;
        server_.route(method, path, std::move(healthy));
        break;
      case NetworkFault::kSlowDrip:
        healthy.body += std::string(static_cast<std::size_t>(bound / 100ms) + 10, ' ');
        healthy.dripInterval = 100ms;
        healthy.dripChunk = 1;
        server_.route(method, path, std::move(healthy));
        break;
      case NetworkFault::kResetMidBody:
        server_.fault(method, path, Fault::kResetMidBody);
        break;
      case NetworkFault::kTruncatedBody:
        server_.fault(method, path, Fault::kTruncatedBody);
        break;
      case NetworkFault::kServerError:
        server_.route(method, path,
                      Answer{.status = 500, .body = "internal error", .contentType = "text/plain"});
        break;
      case NetworkFault::kGarbageBody:
      case NetworkFault::kDeeplyNested:
        server_.route(method, path,
                      Answer{.body = servedBody(row_.fault), .contentType = healthy.contentType});
        break;
      case NetworkFault::kNotHttp:
        server_.fault(method, path, Fault::kMalformedAnswer);
        break;
      case NetworkFault::kHugeBody:
        server_.route(method, path,
                      Answer{.contentType = healthy.contentType,
                             .generatedBodySize =
                                 step_ == Step::kAttachment ? kHugeAttachmentSize : kHugeBodySize});
        break;
      case NetworkFault::kRedirectLoop:
        redirect(path);
        break;
      case NetworkFault::kRedirectToOtherScheme:
        redirect("file://" + secretPath());
        break;
    }
  }

  Value payload() const {
    return {
        {"aps",
         {{"alert", {{"title", "Pushed title"}, {"body", "Pushed body"}}},
          {"sound", "own.caf"},
          {"mutable-content", 1}}},
        {"rid64", "9001"},
        {"rid", kRid},
        {"vopush_sec_target_uid", "someone-else"},
        {"vopush_need_filter_uid", "1"},
        {"sound_url", mediaURL(Step::kSound, kSoundPath)},
        {"apns_avatar_arg",
         {{"is_communication", true},
          {"avatar_url", mediaURL(Step::kAvatar, kAvatarPath)},
          {"display_name", "Ann"},
          {"phone", "+15550100"}}},
        {"attachment", mediaURL(Step::kAttachment, kAttachmentPath)},
    };
  }

  // Delivers the push, then lets everything it started settle (a download still under way is
  // cancelled, as the tool does once a request is over) and drops the graph.
  void push() {
    request_ = ServiceHost::requestFromPayload(payload(), "push-1");
    {
      ServiceHost host(platform_, std::make_shared<NotificationService>(extension_));
      const auto start = std::chrono::steady_clock::now();
      result_ = host.receive(payload(), "push-1");
      seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_TRUE(host.waitForWorker(30));
      // After an expiry the host has cancelled the download already; the request's late end
      // must find its way out of the pipeline on its own, not be cut short here.
      if (result_.expired) {
        EXPECT_TRUE(transfer_->waitUntilIdle(30s)) << "the expired request never ended";
      }
      transfer_->cancelAll();
      EXPECT_TRUE(transfer_->waitUntilIdle(30s)) << "a completion never returned";
      delivered_ = platform_.notificationCenter->deliveredNotifications();
    }
    extension_.reset();
    platform_ = Platform{};
    transfer_.reset();
  }

  void readLog() {
    LinuxFileSystem files;
    log_ = readPropertyListDictionary(
        files, home_ / (std::string("AppGroups/") + kGroup + "/" + kZELKNSELogFileName));
  }

  // The event as logged before it was sent (the server may never have received it).
  Value event() const {
    if (!log_ || !log_->contains(kRid)) return Value::object();
    return log_->at(kRid);
  }

  void checkBoundsAndDelivery() {
    const bool expectExpiry =
        step_ == Step::kAttachment && row_.outcome == Outcome::kNoAnswerInTime;
    EXPECT_TRUE(result_.delivered);
    EXPECT_EQ(result_.expired, expectExpiry);
    const double bound = expectExpiry ? timeouts_.serviceTimeBudget : pipelineBound(timeouts_);
    EXPECT_LE(seconds_, bound + kSlackSeconds);
    ASSERT_TRUE(result_.content);
    // Shown once, as delivered, even when the pipeline completed after the expiry.
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].request.content, *result_.content);
  }

  void checkFiles(const faults::TreeSnapshot& before, const faults::TreeSnapshot& after) {
    const auto changed = faults::changedPaths(before, after);
    EXPECT_EQ(faults::unexpectedChanges(changed, legitimateWrites()), std::vector<std::string>{});
    for (const auto& [path, entry] : after) {
      EXPECT_NE(path.rfind("tmp/", 0), 0u) << "left behind: " << path;
      if (path != "outside/secret.png") {
        EXPECT_NE(entry.digest, after.at("outside/secret.png").digest) << "copied to " << path;
      }
    }
  }

  // The event entry is always written before sending; a failed send adds one entry more.
  void checkShowEventLog() {
    ASSERT_TRUE(log_) << "no extension log";
    ASSERT_TRUE(log_->contains(kRid));
    EXPECT_EQ(event()["event"], "real_show");
    const bool sendFails =
        (step_ == Step::kShowEvent && row_.outcome == Outcome::kTransportError) ||
        refused(Step::kReplacement);
    std::vector<Value> failures;
    for (const auto& [key, entry] : log_->items()) {
      if (entry.is_object() && entry.contains("push_show_error")) failures.push_back(entry);
    }
    if (!sendFails) {
      EXPECT_TRUE(failures.empty()) << Value(failures).dump();
      return;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["rid"], kRid);
    EXPECT_NE(
        failures[0]["push_show_error"].get<std::string>().find("Code=" + std::to_string(row_.code)),
        std::string::npos)
        << failures[0].dump();
  }

  // The answer handler: a failed or unusable exchange falls back on the default replace model;
  // only the healthy server's own replacement wins over it.
  void checkReplacement() {
    const UNNotificationContent& content = *result_.content;
    const bool server = row_.outcome == Outcome::kHealthy;
    EXPECT_EQ(content.title, server ? "Server title" : "Model title");
    EXPECT_EQ(content.body, server ? "Server body" : "Model body");
    EXPECT_EQ(content.userInfo.value("zelk_push_replaced_key", ""), "replaced");
    // A replaced push shows neither the real sender nor the real attachment.
    EXPECT_FALSE(content.communication);
    EXPECT_FALSE(content.userInfo.contains("apns_avatar_arg"));
    EXPECT_TRUE(content.attachments.empty());
    EXPECT_EQ(result_.error, (NSError{NSURLErrorDomain, 0, "attachmentURL is nil"}));
    EXPECT_EQ(event()["real_filter"], "1");
  }

  // The report's own failure never changes what is shown.
  void checkShowEvent() {
    const UNNotificationContent& content = *result_.content;
    EXPECT_EQ(content.title, "Pushed title");
    EXPECT_EQ(content.sound, UNNotificationSound::soundNamed("chime.caf"));
    EXPECT_TRUE(content.communication);
    EXPECT_EQ(content.attachments.size(), 1u);
    EXPECT_FALSE(result_.error);
    EXPECT_EQ(event()["real_filter"], "0");
    EXPECT_EQ(event()["attachment_errno"], 0);
  }

  void checkSound() {
    const std::string stored =
        home_ / (std::string("AppGroups/") + kGroup + "/Library/Sounds/chime.caf");
    const bool gotFile =
        row_.outcome == Outcome::kHealthy ||
        (row_.outcome == Outcome::kServerAnswer && row_.fault != NetworkFault::kServerError);
    const UNNotificationContent& content = *result_.content;
    if (gotFile) {
      // The sound is not examined: whatever a 200 delivers is stored and used.
      EXPECT_EQ(content.sound, UNNotificationSound::soundNamed("chime.caf"));
      EXPECT_FALSE(event().contains("ring_errno"));
      const std::uint64_t expectedSize =
          isUselessBody(row_.fault) ? servedBody(row_.fault).size() : kSoundBytes.size();
      std::error_code error;
      EXPECT_EQ(std::filesystem::file_size(stored, error), expectedSize);
    } else if (row_.outcome == Outcome::kNoAnswerInTime) {
      // Too late for this push: its own sound, no error number.
      EXPECT_EQ(content.sound, UNNotificationSound::soundNamed("own.caf"));
      EXPECT_FALSE(event().contains("ring_errno"));
    } else {
      EXPECT_EQ(content.sound, UNNotificationSound::soundNamed("own.caf"));
      EXPECT_EQ(event()["ring_errno"], 1);
      EXPECT_FALSE(std::filesystem::exists(stored));
    }
  }

  void checkAvatar() {
    const UNNotificationContent& content = *result_.content;
    ASSERT_TRUE(content.communication);
    ASSERT_TRUE(content.communication->senderAvatarPath);
    const std::string avatar = readFile(*content.communication->senderAvatarPath);
    const Value shown = event();
    EXPECT_EQ(shown["cache_location"], "download");
    switch (row_.outcome) {
      case Outcome::kHealthy:
        EXPECT_EQ(avatar, kAvatarBytes);
        EXPECT_TRUE(shown.contains("metric"));
        EXPECT_FALSE(shown.contains("err_code"));
        break;
      case Outcome::kServerAnswer:
        if (isUselessBody(row_.fault)) {
          // Bytes are not decoded here: the platform shows or drops the image.
          EXPECT_EQ(avatar, servedBody(row_.fault));
          EXPECT_FALSE(shown.contains("err_code"));
        } else {
          EXPECT_EQ(avatar, kPlaceholderBytes);
          EXPECT_EQ(shown["err_code"], "0");
          EXPECT_EQ(shown["err_msg"], "download cache data error");
        }
        break;
      case Outcome::kTransportError:
        EXPECT_EQ(avatar, kPlaceholderBytes);
        EXPECT_EQ(shown["err_code"], std::to_string(row_.code));
        EXPECT_TRUE(shown.value("err_msg", "") != "") << shown.dump();
        break;
      case Outcome::kNoAnswerInTime:
        ADD_FAILURE() << "a data task always ends within its wait";
        break;
    }
    // The notification is still built, with whichever image it got.
    EXPECT_FALSE(shown.contains("update_error"));
    EXPECT_EQ(content.title, "Pushed title");
    EXPECT_EQ(content.attachments.size(), 1u);
  }

  void checkAttachment() {
    const UNNotificationContent& content = *result_.content;
    const Value shown = event();
    if (row_.outcome == Outcome::kNoAnswerInTime) {
      // The budget ran out: the content as pushed. The host then cancelled the download, and
      // the request, ended, reported nothing more.
      EXPECT_EQ(content, request_.content);
      EXPECT_FALSE(shown.contains("attachment_download_errno"));
      return;
    }
    // Garbage bytes under a picture's type are attached (the platform shows or drops them);
    // JSON is text no picture starts with, and the attachment check refuses it.
    const bool attached =
        row_.outcome == Outcome::kHealthy || row_.fault == NetworkFault::kGarbageBody;
    EXPECT_EQ(content.title, "Pushed title");
    if (attached) {
      ASSERT_EQ(content.attachments.size(), 1u);
      EXPECT_EQ(readFile(content.attachments[0].path),
                row_.outcome == Outcome::kHealthy ? kAttachmentBytes : servedBody(row_.fault));
      EXPECT_FALSE(result_.error);
      EXPECT_EQ(shown["attachment_errno"], 0);
      return;
    }
    EXPECT_TRUE(content.attachments.empty());
    ASSERT_TRUE(result_.error);
    EXPECT_EQ(shown["attachment_errno"], result_.error->description());
    if (row_.outcome == Outcome::kTransportError) {
      EXPECT_EQ(result_.error->domain, NSURLErrorDomain);
      EXPECT_EQ(result_.error->code, 0);
      EXPECT_FALSE(result_.error->localizedDescription.empty());
      EXPECT_EQ(shown["attachment_download_errno"], 1);
      EXPECT_FALSE(std::filesystem::exists(home_ / "Library/Caches/attachments"));
    } else {
      // A file arrived (the status is not examined); the attachment check refused it, and the
      // refused file is gone.
      EXPECT_FALSE(shown.contains("attachment_download_errno"));
      EXPECT_NE(result_.error->localizedDescription.find("Unrecognized"), std::string::npos)
          << result_.error->localizedDescription;
      EXPECT_TRUE(std::filesystem::is_empty(home_ / "Library/Caches/attachments"));
    }
  }

  const Step step_;
  const Row row_;
  const Timeouts timeouts_ = matrixTimeouts();
  testing::TempHome home_;
  RefusingPort refusingPort_;
  HttpTestServer server_;

  Platform platform_;
  std::shared_ptr<TrackingTransfer> transfer_;
  std::shared_ptr<ZELKPushExtension> extension_;

  UNNotificationRequest request_;
  ServiceHostResult result_;
  double seconds_ = 0;
  std::vector<UNNotification> delivered_;
  std::optional<Value> log_;
};

class NetworkFaultMatrix : public ::testing::TestWithParam<Step> {};

TEST_P(NetworkFaultMatrix, EveryFaultEndsInTimeWithThePrescribedContentAndRecords) {
  std::vector<std::thread> rows;
  for (const Row& row : rowsFor(GetParam())) {
    rows.emplace_back([step = GetParam(), row] { FaultRun(step, row).runAndCheck(); });
  }
  for (std::thread& row : rows) row.join();
}

INSTANTIATE_TEST_SUITE_P(Steps, NetworkFaultMatrix,
                         ::testing::Values(Step::kReplacement, Step::kShowEvent, Step::kSound,
                                           Step::kAvatar, Step::kAttachment),
                         [](const ::testing::TestParamInfo<Step>& step) {
                           return std::string(stepName(step.param));
                         });

}  // namespace
}  // namespace zelk
