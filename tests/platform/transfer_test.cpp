// The transfer service on libcurl against the loopback test server: answers, requests, errors,
// downloads, connection reuse, completion threads, cancellation and shutdown.
#include "zelkpush/platform/linux/internal/curl_transfer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <future>
#include <semaphore>

#include "tests/platform/transfer_test_helpers.h"
#include "tests/support/http_test_server.h"
#include "tests/support/tls_test_server.h"
#include "zelkpush/platform/bounded_wait.h"
#include "zelkpush/platform/temporary_folder.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::Fault;
using test::HttpTestServer;

// A loopback port nobody listens on.
int closedPort() {
  // The socket is bound but never passed to listen(), so once it is closed a connection to this
  // port is refused. That gives the error tests a reproducible "could not connect" case without
  // leaving the loopback interface.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // sin_port is still zero from the value initialisation, which asks the kernel to pick a free
  // port. getsockname then writes the chosen number back into address. It has to run before close,
  // since the descriptor names nothing afterwards.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  // The port is held in network byte order, so it is converted before callers paste it into a URL
  // as decimal text.
  return ntohs(address.sin_port);
}

// Fixture that pairs a loopback server with a transfer service built on first use. A test first
// adjusts options_ and the server's routes, then calls transfer(). The service writes its
// downloads into a folder of its own, so a test can check that nothing was left behind.
class TransferTest : public ::testing::Test {
 protected:
  TransferTest() { downloads_ = makeTemporaryFolder("transfer-test").value_or(""); }
  ~TransferTest() override {
    // The service goes first because its destructor ends running transfers and joins its threads.
    // Removing the folder before that could pull it away from a download that is still writing, or
    // let a late file appear after the removal.
    transfer_.reset();
    std::filesystem::remove_all(downloads_);
  }

  // Options are read when the service is constructed, so a change to options_ after the first call
  // has no effect until transfer_ is reset. The next call then builds a new service with the
  // current options.
  CurlTransfer& transfer() {
    if (!transfer_) transfer_ = std::make_unique<CurlTransfer>(options());
    return *transfer_;
  }
  CurlTransferOptions options() const {
    // Works on a copy, so limits set by a test are kept while the temporary directory is replaced
    // by the fixture's folder whatever options_ holds.
    CurlTransferOptions options = options_;
    options.temporaryDirectory = downloads_.string();
    return options;
  }
  bool downloadsDirectoryEmpty() const { return std::filesystem::is_empty(downloads_); }

  HttpTestServer server_;  // declared first, so it outlives the transfer service
  CurlTransferOptions options_;
  std::filesystem::path downloads_;
  // Null until transfer() is first called. Tests reset it early when they need all completions to
  // have returned before they check something.
  std::unique_ptr<CurlTransfer> transfer_;
};

// Builds a request with a timeout in seconds. The default of 10 is far longer than a loopback
// answer needs, so a test about timeouts passes its own small value.
URLRequest requestFor(const std::string& url, std::string method = "GET", std::string body = "",
                      double timeout = 10) {
  URLRequest request;
  request.url = url;
  request.method = std::move(method);
  request.body = bytesFromString(body);
  request.timeoutInterval = timeout;
  return request;
}

// --- answers ----------------------------------------------------------------------------------

TEST_F(TransferTest, DataTaskReportsStatusHeadersMimeTypeAndBody) {
  // The route is registered without a query while the request adds "?x=1". The server therefore
  // matches on the path alone, and the reported URL must still carry the query.
  server_.route("GET", "/hello",
                Answer{.status = 201,
                       .body = "hello there",
                       .contentType = "application/json; charset=utf-8",
                       .headers = {{"X-Answer", "forty-two"}}});
  const auto result = test::fetch(transfer(), server_.url("/hello?x=1"));
  // ASSERT is used where later lines dereference the value, because it leaves the test at once.
  // EXPECT records a failure and goes on, which would then read an empty optional.
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->error);
  ASSERT_TRUE(result->response);
  EXPECT_EQ(result->response->statusCode, 201);
  // The MIME type is the Content-Type without its parameters: "application/json; charset=utf-8"
  // becomes "application/json". The next check looks up "x-answer" although the server sent
  // "X-Answer", so header names have to match regardless of case.
  EXPECT_EQ(result->response->mimeType, "application/json");
  EXPECT_EQ(test::headerValue(*result->response, "x-answer"), "forty-two");
  EXPECT_EQ(result->response->url, server_.url("/hello?x=1"));
  EXPECT_EQ(result->text(), "hello there");
  // Completions must not run on the thread that started the task. A caller that blocks while
  // waiting for the result would otherwise never be woken.
  EXPECT_NE(result->thread, std::this_thread::get_id());
}

TEST_F(TransferTest, HttpErrorStatusIsACompletedTransferWithItsBody) {
  server_.route("GET", "/missing",
                Answer{.status = 404, .body = "<h1>not here</h1>", .contentType = "text/html"});
  const auto result = test::fetch(transfer(), server_.url("/missing"));
  ASSERT_TRUE(result);
  // An error value stands for a transfer that broke, not for an HTTP status the server chose to
  // send. Code using the service has to look at statusCode itself to tell 404 from 200.
  EXPECT_FALSE(result->error);
  ASSERT_TRUE(result->response);
  EXPECT_EQ(result->response->statusCode, 404);
  EXPECT_EQ(result->response->mimeType, "text/html");
  EXPECT_EQ(result->text(), "<h1>not here</h1>");
}

TEST_F(TransferTest, AnswerWithoutContentTypeHasNoMimeType) {
  server_.route("GET", "/bare", Answer{.body = "raw bytes", .contentType = ""});
  const auto result = test::fetch(transfer(), server_.url("/bare"));
  ASSERT_TRUE(result && result->response);
  // A missing type is reported as no value rather than as an empty string or a guessed default,
  // and the body still arrives unchanged.
  EXPECT_FALSE(result->response->mimeType);
  EXPECT_EQ(result->text(), "raw bytes");
}

TEST_F(TransferTest, RequestCarriesMethodHeadersAndBody) {
  struct Case {
    std::string method;
    std::string body;
  };
  // The empty POST and DELETE bodies matter as much as the filled ones: the method must reach the
  // server as given and not be changed because there is nothing to send.
  const Case cases[] = {{"POST", "a=1&b=two"}, {"POST", ""},   {"PUT", "{\"k\":1}"},
                        {"PATCH", "patch"},    {"DELETE", ""}, {"GET", ""}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " '" + c.body + "'");
    // A path of its own for each case ("/echo-1", "/echo-2" and so on) lets requests(path) return
    // exactly one record, although the server keeps the records of earlier cases too.
    const std::string path = "/echo-" + std::to_string(++index);
    server_.route(c.method, path, [](const test::RecordedRequest& request) {
      return Answer{.body = request.method + ":" + request.body};
    });
    URLRequest request = requestFor(server_.url(path), c.method, c.body);
    // X-Custom is given twice on purpose. Both lines must go out, so a request's headers cannot be
    // folded into a map that keeps one value per name. The lookup below finds "one", and the loop
    // counts both.
    request.headers = {
        {"Content-Type", "application/x-test"}, {"X-Custom", "one"}, {"X-Custom", "two"}};
    const auto result = test::fetch(transfer(), request);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(result->text(), c.method + ":" + c.body);
    const auto recorded = server_.requests(path);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, c.method);
    EXPECT_EQ(recorded[0].body, c.body);
    EXPECT_EQ(recorded[0].header("X-Custom"), "one");
    int customCount = 0;
    // The comparison yields 0 or 1, so the sum is the number of lines with exactly this name.
    for (const auto& [name, value] : recorded[0].headers) customCount += name == "X-Custom";
    EXPECT_EQ(customCount, 2);
    if (!c.body.empty()) {
      EXPECT_EQ(recorded[0].header("Content-Type"), "application/x-test");
    }
    // libcurl can add "Expect: 100-continue" to an upload by itself and then hold the body back
    // until the server reacts. The service must keep that header out of its requests.
    EXPECT_FALSE(recorded[0].header("Expect"));
  }
}

TEST_F(TransferTest, HeadRequestHasAnEmptyBody) {
  // The route is registered for GET and the server answers HEAD from it. The result must hold an
  // empty byte sequence rather than no bytes, because an absent body is how the error cases look.
  server_.route("GET", "/head", Answer{.body = "not sent"});
  const auto result = test::fetch(transfer(), requestFor(server_.url("/head"), "HEAD"));
  ASSERT_TRUE(result && result->bytes);
  EXPECT_EQ(result->response->statusCode, 200);
  EXPECT_TRUE(result->bytes->empty());
  EXPECT_EQ(server_.requests("/head").at(0).method, "HEAD");
}

TEST_F(TransferTest, RequestWithLineBreakInHeaderOrMethodIsRefused) {
  // Three ways to break the request head: CR LF in a value would start a new header line, a space
  // is not allowed in a header name, and a method with its own line end would supply a whole
  // request line. All three are reported as a bad URL.
  URLRequest badHeader = requestFor(server_.url("/x"));
  badHeader.headers = {{"X-Evil", "a\r\nInjected: yes"}};
  URLRequest badName = requestFor(server_.url("/x"));
  badName.headers = {{"X Evil", "a"}};
  URLRequest badMethod = requestFor(server_.url("/x"), "GET /other HTTP/1.1\r\n");
  for (const URLRequest& request : {badHeader, badName, badMethod}) {
    const auto result = test::fetch(transfer(), request);
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(result->error->code, url_error::kBadURL);
    EXPECT_FALSE(result->response);
  }
  // Shows that the refusal happened before anything was sent, not because the server rejected the
  // request.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(TransferTest, CompressedAnswersAreDecoded) {
  // A long run of one letter compresses well, so comparing the text with the original proves that
  // the body was decoded and not handed over in its wire form.
  const std::string text(20000, 'q');
  server_.route("GET", "/text", Answer{.body = text, .contentType = "text/plain"});
  for (const char* accept : {"gzip", "br", ""}) {
    SCOPED_TRACE(accept);
    URLRequest request = requestFor(server_.url("/text"));
    // The empty entry sends no Accept-Encoding of its own, which leaves the choice to libcurl.
    // Since it is the last entry, the final check of the test finds that request with back().
    if (*accept != '\0') request.headers = {{"Accept-Encoding", accept}};
    const auto result = test::fetch(transfer(), request);
    ASSERT_TRUE(result && result->response);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(result->text(), text);
    if (*accept != '\0') {
      // Content-Encoding stays visible in the response although the body is already decoded. Code
      // that reads this header must not decode the bytes a second time.
      EXPECT_EQ(test::headerValue(*result->response, "Content-Encoding"), accept);
    }
  }
  // libcurl offers its encodings by itself.
  EXPECT_TRUE(server_.requests().back().header("Accept-Encoding"));
}

// --- redirects ------------------------------------------------------------------------------

TEST_F(TransferTest, RedirectsAreFollowedAndTheFinalUrlReported) {
  // The first Location is relative and has to be resolved against the current URL, while the
  // second is absolute. The reported URL must be the last address, not the one that was asked for.
  server_.route("GET", "/first", Answer::redirect("/second", 301));
  server_.route("GET", "/second", Answer::redirect(server_.url("/final"), 307));
  server_.route("GET", "/final", Answer{.body = "arrived"});
  const auto result = test::fetch(transfer(), server_.url("/first"));
  ASSERT_TRUE(result && result->response);
  EXPECT_EQ(result->response->statusCode, 200);
  EXPECT_EQ(result->response->url, server_.url("/final"));
  EXPECT_EQ(result->text(), "arrived");
  EXPECT_FALSE(test::headerValue(*result->response, "Location"));  // only the last answer's
}

TEST_F(TransferTest, RedirectLoopEndsWithTooManyRedirects) {
  server_.route("GET", "/loop", Answer::redirect("/loop"));
  const auto result = test::fetch(transfer(), server_.url("/loop"));
  ASSERT_TRUE(result && result->error);
  EXPECT_EQ(result->error->domain, NSURLErrorDomain);
  EXPECT_EQ(result->error->code, url_error::kHTTPTooManyRedirects);
  // The redirect answers themselves were received, but the last of them must not be handed out as
  // if it were the result.
  EXPECT_FALSE(result->response);
  EXPECT_LE(server_.requests("/loop").size(), 11u);  // the first request and 10 redirects
}

TEST_F(TransferTest, RedirectToAnotherSchemeIsRefused) {
  // The starting URL is an ordinary http one and passes the first check, so the scheme has to be
  // checked again at the redirect. Otherwise a server could send the client on to a local file.
  const std::string targets[] = {"file:///etc/passwd", "ftp://127.0.0.1/file",
                                 "gopher://127.0.0.1/x"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    server_.route("GET", "/away", Answer::redirect(target));
    const auto result = test::fetch(transfer(), server_.url("/away"));
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(result->error->code, url_error::kUnsupportedURL);
    const auto downloaded = test::download(transfer(), server_.url("/away"));
    ASSERT_TRUE(downloaded && downloaded->error);
    EXPECT_EQ(downloaded->error->code, url_error::kUnsupportedURL);
    EXPECT_FALSE(downloaded->location);
  }
  EXPECT_TRUE(downloadsDirectoryEmpty());
}

// --- errors ---------------------------------------------------------------------------------

TEST_F(TransferTest, RefusedUrlsFailAtOnceWithoutNetworkOrDisk) {
  struct Case {
    std::string url;
    std::int64_t code;
  };
  const Case cases[] = {
      {"file:///etc/passwd", url_error::kUnsupportedURL},
      {"ftp://127.0.0.1/file", url_error::kUnsupportedURL},
      {"FILE:///etc/hostname", url_error::kUnsupportedURL},
      {"not a url", url_error::kBadURL},
      {"", url_error::kBadURL},
      {"http://", url_error::kBadURL},
      {"/relative/path", url_error::kBadURL},
      {"http://bad host/x", url_error::kBadURL},
      {"http:/127.0.0.1/x", url_error::kBadURL},
      {"https:///127.0.0.1/x", url_error::kBadURL},
      {"127.0.0.1/x", url_error::kBadURL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto data = test::fetch(transfer(), c.url);
    ASSERT_TRUE(data && data->error);
    EXPECT_EQ(data->error->domain, NSURLErrorDomain);
    EXPECT_EQ(data->error->code, c.code);
    EXPECT_FALSE(data->error->localizedDescription.empty());
    EXPECT_FALSE(data->response);
    EXPECT_FALSE(data->bytes);
    // Even a refusal that needs no network reaches the completion on another thread. A caller may
    // thus hold a lock while starting a task without its own completion running inside that call.
    EXPECT_NE(data->thread, std::this_thread::get_id());
    const auto downloaded = test::download(transfer(), c.url);
    ASSERT_TRUE(downloaded && downloaded->error);
    EXPECT_EQ(downloaded->error->code, c.code);
    EXPECT_FALSE(downloaded->location);
  }
  EXPECT_TRUE(downloadsDirectoryEmpty());
  EXPECT_EQ(server_.acceptedConnections(), 0u);
}

TEST_F(TransferTest, TransportFailuresBecomeErrorValues) {
  // These faults break the exchange at different points: before any answer, in the middle of a
  // body, after fewer bytes than announced, and with text that is not HTTP. The first three count
  // as a lost connection and the last as a bad server response.
  server_.fault("GET", "/close", Fault::kCloseWithoutAnswer);
  server_.fault("GET", "/reset", Fault::kResetMidBody);
  server_.fault("GET", "/short", Fault::kTruncatedBody);
  server_.fault("GET", "/garbage", Fault::kMalformedAnswer);
  struct Case {
    std::string url;
    std::int64_t code;
    std::string description;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", url_error::kCannotConnectToHost,
       "Could not connect to the server."},
      {server_.url("/close"), url_error::kNetworkConnectionLost,
       "The network connection was lost."},
      {server_.url("/reset"), url_error::kNetworkConnectionLost,
       "The network connection was lost."},
      {server_.url("/short"), url_error::kNetworkConnectionLost,
       "The network connection was lost."},
      {server_.url("/garbage"), url_error::kBadServerResponse,
       "The server returned an invalid response."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto data = test::fetch(transfer(), c.url);
    ASSERT_TRUE(data && data->error);
    EXPECT_EQ(data->error->domain, NSURLErrorDomain);
    EXPECT_EQ(data->error->code, c.code);
    EXPECT_EQ(data->error->localizedDescription, c.description);
    // For /reset and /short part of an answer had already come in. It is dropped, so a completion
    // never sees an error together with a response or a partial body.
    EXPECT_FALSE(data->response);
    EXPECT_FALSE(data->bytes);
    const auto downloaded = test::download(transfer(), c.url);
    ASSERT_TRUE(downloaded && downloaded->error);
    EXPECT_EQ(downloaded->error->code, c.code);
    EXPECT_FALSE(downloaded->location);
  }
  EXPECT_TRUE(downloadsDirectoryEmpty());  // partial downloads are deleted
}

TEST_F(TransferTest, WholeTransferTimesOut) {
  server_.fault("GET", "/never", Fault::kNeverAnswer);
  server_.route("GET", "/late", Answer{.body = "too late", .delay = 5s});
  // Headers come at once, but the body drips for longer than the timeout allows.
  server_.route("GET", "/drip",
                Answer{.body = std::string(100, 'd'), .dripInterval = 50ms, .dripChunk = 1});
  // The timeout of 0.3 s covers the whole transfer, not the pause between bytes. In /drip a byte
  // arrives each 50 ms, so no single pause is too long, but 100 bytes need about 5 s.
  for (const char* path : {"/never", "/late", "/drip"}) {
    SCOPED_TRACE(path);
    const auto result = test::fetch(transfer(), requestFor(server_.url(path), "GET", "", 0.3));
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(result->error->code, url_error::kTimedOut);
    EXPECT_EQ(result->error->localizedDescription, "The request timed out.");
    EXPECT_FALSE(result->response);
  }
}

TEST_F(TransferTest, SlowDripWithinTheTimeoutArrivesWhole) {
  server_.route("GET", "/drip",
                Answer{.body = "slowly but surely", .dripInterval = 5ms, .dripChunk = 3});
  // The 17 bytes arrive in six pieces, 5 ms apart, which is a few hundredths of a second against
  // the default timeout of 10 s. A body in many small pieces must be joined in order.
  const auto result = test::fetch(transfer(), server_.url("/drip"));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->error);
  EXPECT_EQ(result->text(), "slowly but surely");
}

TEST_F(TransferTest, OverSizeDataAnswerIsATransferError) {
  // Set before the first call of transfer(), because the service takes its options when it is
  // built.
  options_.maxDataBodyBytes = 1000;
  // Announced by Content-Length; and compressed, so only the decoded size tells.
  server_.route("GET", "/big",
                Answer{.contentType = "application/octet-stream", .generatedBodySize = 5000});
  server_.route("GET", "/packed",
                Answer{.body = std::string(5000, 'p'), .contentType = "text/plain"});
  server_.route("GET", "/fits", Answer{.body = std::string(1000, 'f')});
  // /big can be refused from its announced 5000 bytes. The 5000 equal letters of /packed shrink to
  // far less than 1000 bytes on the wire, so that limit must be checked while decoding. A body of
  // exactly 1000 bytes is still accepted further down.
  for (const char* path : {"/big", "/packed"}) {
    SCOPED_TRACE(path);
    const auto result = test::fetch(transfer(), server_.url(path));
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(result->error->code, url_error::kDataLengthExceedsMaximum);
    EXPECT_FALSE(result->bytes);
    EXPECT_FALSE(result->response);
  }
  const auto fits = test::fetch(transfer(), server_.url("/fits"));
  ASSERT_TRUE(fits);
  EXPECT_FALSE(fits->error);
  EXPECT_EQ(fits->text().size(), 1000u);
}

TEST_F(TransferTest, UntrustedTlsCertificateIsRefused) {
  test::TlsTestServer tls;  // self-signed: no trusted authority vouches for it
  const auto data = test::fetch(transfer(), tls.url("/secret"));
  ASSERT_TRUE(data && data->error);
  EXPECT_EQ(data->error->code, url_error::kSecureConnectionFailed);
  EXPECT_FALSE(data->response);
  const auto downloaded = test::download(transfer(), tls.url("/secret"));
  ASSERT_TRUE(downloaded && downloaded->error);
  EXPECT_EQ(downloaded->error->code, url_error::kSecureConnectionFailed);
  EXPECT_FALSE(downloaded->location);
  // The handshake fails before any HTTP is spoken, so the server must not have seen a request, and
  // with it no path, header or body.
  EXPECT_EQ(tls.requestCount(), 0u);
}

// --- downloads ------------------------------------------------------------------------------

TEST_F(TransferTest, DownloadReportsMimeTypeAndSuggestedFilename) {
  struct Case {
    std::string path;
    Answer answer;
    std::optional<std::string> mimeType;
    std::string suggested;
  };
  // The suggested name comes from Content-Disposition if there is one, cut to its last path
  // component: "../../etc/photo.jpg" gives "photo.jpg". Without that header it is the last part of
  // the URL path, percent-decoded, so "clip%20one.mp4" gives "clip one.mp4". "/sounds/" gives
  // "sounds", and a bare "/" falls back to the host.
  const Case cases[] = {
      {"/img",
       Answer{.body = "jpeg bytes",
              .contentType = "image/jpeg; charset=binary",
              .headers = {{"Content-Disposition", "attachment; filename=\"../../etc/photo.jpg\""}}},
       "image/jpeg", "photo.jpg"},
      {"/media/clip%20one.mp4", Answer{.body = "video", .contentType = "video/mp4"}, "video/mp4",
       "clip one.mp4"},
      {"/sounds/", Answer{.body = "dir", .contentType = "audio/x-aiff"}, "audio/x-aiff", "sounds"},
      {"/", Answer{.body = "root", .contentType = "text/html"}, "text/html", "127.0.0.1"},
      {"/untyped.bin", Answer{.body = "no type", .contentType = ""}, std::nullopt, "untyped.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The test server compares decoded paths, so the route needs a real space where the URL has
    // "%20".
    server_.route("GET", c.path == "/media/clip%20one.mp4" ? "/media/clip one.mp4" : c.path,
                  c.answer);
    const auto result = test::download(transfer(), server_.url(c.path));
    ASSERT_TRUE(result && result->response && result->location);
    EXPECT_FALSE(result->error);
    EXPECT_TRUE(result->fileExisted);
    EXPECT_EQ(result->content, c.answer.body);
    EXPECT_EQ(result->response->mimeType, c.mimeType);
    EXPECT_EQ(result->response->suggestedFilename, c.suggested);
    // The temporary file belongs to the service and is deleted once the completion has run. A
    // completion that wants to keep the content has to move or copy it before returning. The
    // deletion may come slightly later, hence the wait.
    EXPECT_TRUE(test::eventuallyGone(*result->location));
  }
}

TEST_F(TransferTest, DownloadOfAnErrorPageStillDeliversTheFile) {
  server_.route("GET", "/gone",
                Answer{.status = 404, .body = "<p>gone</p>", .contentType = "text/html"});
  // An error page is saved like any other body. Whoever receives the file must check the status
  // and the MIME type before treating it as the content that was asked for.
  const auto result = test::download(transfer(), server_.url("/gone"));
  ASSERT_TRUE(result && result->response && result->location);
  EXPECT_FALSE(result->error);
  EXPECT_EQ(result->response->statusCode, 404);
  EXPECT_EQ(result->response->mimeType, "text/html");
  EXPECT_EQ(result->content, "<p>gone</p>");
}

TEST_F(TransferTest, DownloadFileMayBeMovedAwayByTheCompletion) {
  server_.route("GET", "/keep.png", Answer{.body = "png", .contentType = "image/png"});
  // The target lies in the same folder as the temporary file, so rename stays within one file
  // system and cannot fail for crossing to another.
  const std::filesystem::path kept = downloads_ / "kept.png";
  std::promise<void> done;
  transfer().downloadTask(server_.url("/keep.png"), [&](auto location, auto, auto) {
    std::filesystem::rename(*location, kept);
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(test::kSafetyWait), std::future_status::ready);
  // The promise is set inside the completion, so at this point the service may not yet have done
  // its own cleanup. Only after the threads are joined does the check show that the cleanup left
  // the moved file alone.
  transfer_.reset();  // every completion has returned
  EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST_F(TransferTest, HugeDownloadStreamsToDiskWhileADataTaskRefusesIt) {
  constexpr std::uint64_t kSize = 40ull * 1024 * 1024;  // beyond the 16 MiB data-task cap
  server_.route("GET", "/huge",
                Answer{.contentType = "application/octet-stream", .generatedBodySize = kSize});
  // The download is given no limit and so may pass the cap that holds for data tasks. A data task
  // collects its body in memory, while a download writes it to disk.
  const auto downloaded = test::download(transfer(), server_.url("/huge"));
  ASSERT_TRUE(downloaded && downloaded->location);
  EXPECT_FALSE(downloaded->error);
  EXPECT_EQ(downloaded->size, kSize);
  const auto data = test::fetch(transfer(), server_.url("/huge"));
  ASSERT_TRUE(data && data->error);
  EXPECT_EQ(data->error->code, url_error::kDataLengthExceedsMaximum);
}

// --- size limits --------------------------------------------------------------------------------

// Bodies around a limit of 1000 bytes: announced by Content-Length (and then refused before the
// first byte: those bodies would take an hour to arrive), compressed so that only the decoded
// size tells, or behind a redirect whose own body does not count.
struct LimitCase {
  // One body around the limit, shared by the download and the data tests so that both count in the
  // same way.
  const char* path;
  bool fits;
};
const LimitCase kLimitCases[] = {
    {"/exact", true},       {"/announced", false}, {"/packed", false},
    {"/packed-fits", true}, {"/redirected", true},
};

void routeLimitCases(HttpTestServer& server) {
  constexpr auto kHour = std::chrono::hours(1);
  // Exactly 1000 bytes: the limit is inclusive, so this fits and 1001 does not.
  server.route("GET", "/exact",
               Answer{.contentType = "application/octet-stream", .generatedBodySize = 1000});
  // If the announced length were ignored, the client would sit waiting for the body and end with
  // some other outcome than the size error. The one-hour interval thus proves that the refusal
  // came from the header.
  server.route("GET", "/announced",
               Answer{.contentType = "application/octet-stream",
                      .dripInterval = kHour,
                      .generatedBodySize = 1001});
  server.route("GET", "/packed",
               Answer{.body = std::string(1001, 'p'), .contentType = "text/plain"});
  server.route("GET", "/packed-fits",
               Answer{.body = std::string(1000, 'p'), .contentType = "text/plain"});
  // The redirect's own 5000 bytes are far over the limit while the final body has 1000. A byte
  // count that is not started afresh for the final answer would wrongly refuse this case.
  Answer redirect = Answer::redirect("/exact");
  redirect.body = std::string(5000, 'r');
  redirect.contentType = "application/octet-stream";  // sent as it is: its length is announced
  server.route("GET", "/redirected", redirect);
}

TEST_F(TransferTest, DownloadLimitCountsDecodedBytesAndRemovesThePartialFile) {
  routeLimitCases(server_);
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.path);
    const auto result = test::download(transfer(), DownloadRequest(server_.url(c.path), 1000));
    ASSERT_TRUE(result);
    if (c.fits) {
      EXPECT_FALSE(result->error);
      ASSERT_TRUE(result->location);
      EXPECT_EQ(result->size, 1000u);
      // Waiting here is needed for the empty-folder check at the end of the pass, since a
      // delivered file is removed only after its completion. A refused download gets no such wait:
      // its partial file must already be gone when the error is reported.
      ASSERT_TRUE(test::eventuallyGone(*result->location));
    } else {
      ASSERT_TRUE(result->error);
      EXPECT_EQ(result->error->code, url_error::kDataLengthExceedsMaximum);
      EXPECT_FALSE(result->location);
      EXPECT_FALSE(result->response);
    }
    EXPECT_TRUE(downloadsDirectoryEmpty());
  }
  // Compressed on the wire: the limit was held against the decoded bytes.
  const auto packed =
      test::download(transfer(), DownloadRequest(server_.url("/packed-fits"), 1000));
  ASSERT_TRUE(packed && packed->response);
  EXPECT_TRUE(test::headerValue(*packed->response, "Content-Encoding"));
  // Without a limit the same bodies arrive whole.
  const auto unbounded = test::download(transfer(), server_.url("/packed"));
  ASSERT_TRUE(unbounded);
  EXPECT_FALSE(unbounded->error);
  EXPECT_EQ(unbounded->size, 1001u);
}

TEST_F(TransferTest, DataTaskLimitIsTheSmallerOfTheRequestsAndTheServices) {
  routeLimitCases(server_);
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.path);
    // options_ is untouched here, so the service's much larger default cap applies and the
    // request's 1000 bytes is the smaller bound that decides.
    URLRequest request = requestFor(server_.url(c.path));
    request.maxBodyBytes = 1000;
    const auto result = test::fetch(transfer(), request);
    ASSERT_TRUE(result);
    if (c.fits) {
      EXPECT_FALSE(result->error);
      EXPECT_EQ(result->text().size(), 1000u);
    } else {
      ASSERT_TRUE(result->error);
      EXPECT_EQ(result->error->code, url_error::kDataLengthExceedsMaximum);
      EXPECT_FALSE(result->bytes);
    }
  }
  // A HEAD answer announces a body it does not carry.
  URLRequest head = requestFor(server_.url("/exact"), "HEAD");
  // /exact announces 1000 bytes, a hundred times this limit. For HEAD that length describes a body
  // that will not come, so the check against Content-Length must be skipped.
  head.maxBodyBytes = 10;
  const auto headResult = test::fetch(transfer(), head);
  ASSERT_TRUE(headResult);
  EXPECT_FALSE(headResult->error);
  EXPECT_EQ(headResult->text(), "");
  // A request cannot raise the service's own bound.
  options_.maxDataBodyBytes = 999;
  // Drops the service built with the old cap so that the next call of transfer() picks up 999. The
  // 1000 bytes of /exact are then one too many, although the request itself would allow a million.
  transfer_.reset();
  URLRequest generous = requestFor(server_.url("/exact"));
  generous.maxBodyBytes = 1'000'000;
  const auto capped = test::fetch(transfer(), generous);
  ASSERT_TRUE(capped && capped->error);
  EXPECT_EQ(capped->error->code, url_error::kDataLengthExceedsMaximum);
}

// --- connections and threads ------------------------------------------------------------------

TEST_F(TransferTest, RequestsToOneHostReuseOneConnection) {
  server_.route("GET", "/a", Answer{.body = "a"});
  server_.route("POST", "/b", Answer{.body = "b"});
  // The three transfers run one after the other, so the connection is idle again when the next one
  // starts. The client's port identifies the connection: equal ports mean that data tasks and
  // downloads draw on the same kept connections.
  ASSERT_TRUE(test::fetch(transfer(), server_.url("/a")));
  ASSERT_TRUE(test::fetch(transfer(), requestFor(server_.url("/b"), "POST", "x")));
  ASSERT_TRUE(test::download(transfer(), server_.url("/a")));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
  EXPECT_EQ(requests[1].remotePort, requests[2].remotePort);
  EXPECT_EQ(server_.acceptedConnections(), 1u);
}

// Before a server it talked to stops: a server waits for an idle kept-alive client to leave.
TEST_F(TransferTest, CloseConnectionsEndsTasksAndClosesKeptConnectionsButServesLaterOnes) {
  server_.route("GET", "/a", Answer{.body = "a"});
  server_.fault("GET", "/never", Fault::kNeverAnswer);
  std::promise<std::optional<NSError>> stalled;
  transfer().dataTask(requestFor(server_.url("/never")),
                      [&](auto, auto, auto error) { stalled.set_value(error); });
  // Once the server has read /never, that connection is busy, so the following fetch has to open a
  // second one. Without the wait, closeConnections could also run before the stalled request was
  // under way.
  ASSERT_TRUE(server_.waitForRequests(1));
  ASSERT_TRUE(test::fetch(transfer(), server_.url("/a")));  // a second connection, kept after
  transfer().closeConnections();
  auto stalledEnd = stalled.get_future();
  ASSERT_EQ(stalledEnd.wait_for(test::kSafetyWait), std::future_status::ready);
  const auto stalledError = stalledEnd.get();
  ASSERT_TRUE(stalledError);
  EXPECT_EQ(stalledError->code, url_error::kCancelled);

  const auto later = test::fetch(transfer(), server_.url("/a"));
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->error);
  ASSERT_TRUE(test::fetch(transfer(), server_.url("/a")));
  const auto requests = server_.requests("/a");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].remotePort, requests[1].remotePort);  // the kept one was closed
  EXPECT_EQ(requests[1].remotePort, requests[2].remotePort);  // and reuse goes on after
  // One connection for /never, one for the first /a, and one opened after the close, which the
  // last /a uses again.
  EXPECT_EQ(server_.acceptedConnections(), 3u);
}

TEST_F(TransferTest, CompletionMayWaitForAnotherTransfer) {
  server_.route("GET", "/outer", Answer{.body = "outer"});
  server_.route("POST", "/inner", Answer{.body = "inner", .delay = 20ms});
  std::promise<std::string> result;
  transfer().dataTask(requestFor(server_.url("/outer")), [&](auto, auto, auto) {
    // As the pipeline does: send a second request from inside the completion and wait for it.
    std::binary_semaphore innerDone(0);
    std::string innerBody;
    transfer().dataTask(requestFor(server_.url("/inner"), "POST", "report"),
                        [&](auto bytes, auto, auto) {
                          innerBody = bytes ? stringFromBytes(*bytes) : "no bytes";
                          innerDone.release();
                        });
    const bool inTime = innerDone.try_acquire_for(test::kSafetyWait);
    result.set_value(inTime ? innerBody : "timed out");
  });
  auto future = result.get_future();
  // Twice the inner wait, so that a stuck inner transfer is reported as "timed out" by the outer
  // completion instead of ending this wait first.
  ASSERT_EQ(future.wait_for(test::kSafetyWait * 2), std::future_status::ready);
  EXPECT_EQ(future.get(), "inner");
}

TEST_F(TransferTest, CompletionsRunConcurrently) {
  // Each completion waits for the other: on one serial thread this could never finish.
  server_.route("GET", "/one", Answer{.body = "1"});
  std::barrier meeting(2);
  std::atomic<int> met{0};
  std::promise<void> bothDone;
  auto completion = [&](auto, auto, auto) {
    meeting.arrive_and_wait();
    // Counted after the barrier, so exactly one of the two completions sees 2 and sets the
    // promise. Setting it twice would throw.
    if (++met == 2) bothDone.set_value();
  };
  transfer().dataTask(requestFor(server_.url("/one")), completion);
  transfer().dataTask(requestFor(server_.url("/one")), completion);
  EXPECT_EQ(bothDone.get_future().wait_for(test::kSafetyWait), std::future_status::ready);
}

TEST_F(TransferTest, LateCompletionAfterTheWaiterGaveUpRunsOnceHarmlessly) {
  server_.route("GET", "/slow", Answer{.body = "slow", .delay = 300ms});
  std::atomic<int> calls{0};
  std::promise<void> lateCallDone;
  {
    // Both objects are shared and captured by value, because the completion arrives after this
    // block has ended and plain locals would be gone by then.
    auto wait = std::make_shared<BoundedWait>();
    auto outcome = std::make_shared<std::string>("nothing");
    transfer().dataTask(requestFor(server_.url("/slow")),
                        [wait, outcome, &calls, &lateCallDone](auto bytes, auto, auto) {
                          wait->complete([&] { *outcome = stringFromBytes(*bytes); });
                          // Counted outside complete(), so the call is noted whatever became of
                          // the waiter. The server takes 300 ms while the waiter gives up after 20
                          // ms, so the completion runs late.
                          ++calls;
                          lateCallDone.set_value();
                        });
    EXPECT_FALSE(wait->waitAndClose(0.02));  // the waiter gives up and goes on
    EXPECT_EQ(*outcome, "nothing");
  }
  ASSERT_EQ(lateCallDone.get_future().wait_for(test::kSafetyWait), std::future_status::ready);
  // Joining the threads first means that a second, unwanted call would have happened before calls
  // is compared with 1.
  transfer_.reset();
  EXPECT_EQ(calls, 1);
}

// --- cancellation and shutdown ----------------------------------------------------------------

TEST_F(TransferTest, CancelEndsATaskWithCancelled) {
  server_.fault("GET", "/never", Fault::kNeverAnswer);
  std::promise<std::optional<NSError>> outcome;
  auto task = transfer().dataTask(requestFor(server_.url("/never")),
                                  [&](auto, auto, auto error) { outcome.set_value(error); });
  // Makes sure the request is on its way, so cancel ends a running transfer and not one still
  // waiting to start. If the second cancel ran the completion again, set_value would throw on the
  // already filled promise.
  ASSERT_TRUE(server_.waitForRequests(1));
  task->cancel();
  task->cancel();  // a second cancel changes nothing
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(test::kSafetyWait), std::future_status::ready);
  const auto error = future.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, url_error::kCancelled);
}

// Whether the request went out is known once a task ended: answered, cancelled after the
// server read it, or never connected (nothing listens; a URL refused before any I/O).
TEST_F(TransferTest, AnEndedTaskTellsWhetherItsRequestWentOut) {
  server_.route("POST", "/ok", Answer{.body = "ok"});
  server_.fault("POST", "/never", Fault::kNeverAnswer);
  struct Case {
    std::string url;
    bool cancelAfterSent;
    bool sent;
  };
  const Case cases[] = {{server_.url("/ok"), false, true},
                        {server_.url("/never"), true, true},
                        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/x", false, false},
                        {"ftp://127.0.0.1/x", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::promise<void> ended;
    // The server's count runs on over all cases. After /ok it stands at 1, so the /never case
    // waits for 2 requests; waiting for a fixed 1 would return too early and cancel before the
    // request was sent.
    const std::size_t before = server_.requests().size();
    auto task = transfer().dataTask(requestFor(c.url, "POST", "[{}]"),
                                    [&](auto, auto, auto) { ended.set_value(); });
    if (c.cancelAfterSent) {
      ASSERT_TRUE(server_.waitForRequests(before + 1));
      task->cancel();
    }
    ASSERT_EQ(ended.get_future().wait_for(test::kSafetyWait), std::future_status::ready);
    // The promise is set from inside the completion, so the answer must be settled by the time the
    // completion is called. Comparing with a filled optional also rejects "unknown", which plain
    // false would hide.
    EXPECT_EQ(task->requestSent(), std::optional<bool>(c.sent));
  }
}

TEST_F(TransferTest, CancelAllEndsEveryRunningTaskButNotLaterOnes) {
  server_.fault("GET", "/never", Fault::kNeverAnswer);
  server_.route("GET", "/ok", Answer{.body = "ok"});
  constexpr int kTasks = 3;
  std::atomic<int> cancelled{0};
  std::promise<void> allDone;
  std::atomic<int> done{0};
  for (int i = 0; i < kTasks; ++i) {
    const auto completion = [&](auto error) {
      // The cancelled count is raised before done, so when the last completion sets the promise
      // all three results are already included.
      cancelled += error && error->code == url_error::kCancelled;
      if (++done == kTasks) allDone.set_value();
    };
    // One task is a download and the others are data tasks, so cancelAll has to reach both kinds.
    // The folder check at the end covers the download's partial file.
    if (i == 0) {
      transfer().downloadTask(server_.url("/never"),
                              [completion](auto, auto, auto error) { completion(error); });
    } else {
      transfer().dataTask(requestFor(server_.url("/never")),
                          [completion](auto, auto, auto error) { completion(error); });
    }
  }
  ASSERT_TRUE(server_.waitForRequests(kTasks));
  transfer().cancelAll();
  ASSERT_EQ(allDone.get_future().wait_for(test::kSafetyWait), std::future_status::ready);
  EXPECT_EQ(cancelled, kTasks);
  const auto later = test::fetch(transfer(), server_.url("/ok"));
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->error);
  EXPECT_TRUE(downloadsDirectoryEmpty());
}

TEST_F(TransferTest, DestructionCancelsRunningTasksAndRunsEachCompletionOnce) {
  server_.fault("GET", "/never", Fault::kNeverAnswer);
  std::atomic<int> calls{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> followUpCancelled{0};
  std::shared_ptr<URLSessionTask> task;
  {
    // The completions use this plain pointer and not transfer(). unique_ptr::reset clears the
    // pointer before it deletes the object, so during the shutdown transfer() would find null and
    // build a second service.
    auto* service = &transfer();
    for (int i = 0; i < 2; ++i) {
      task = service->dataTask(
          requestFor(server_.url("/never")), [&, service](auto, auto, auto error) {
            ++calls;
            cancelled += error && error->code == url_error::kCancelled;
            // A completion that starts another transfer while the service shuts down gets a
            // prompt cancellation instead of a hang.
            std::binary_semaphore followUp(0);
            service->dataTask(requestFor(server_.url("/never")), [&](auto, auto, auto inner) {
              followUpCancelled += inner && inner->code == url_error::kCancelled;
              followUp.release();
            });
            // Keeps the semaphore alive until the inner completion has released it. That
            // completion therefore has to run while this one is still blocked, even though the
            // service is being destroyed.
            followUp.try_acquire_for(test::kSafetyWait);
          });
    }
    ASSERT_TRUE(server_.waitForRequests(2));
    transfer_.reset();  // joins every thread; the completions have all run
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(cancelled, 2);
  EXPECT_EQ(followUpCancelled, 2);
  task->cancel();  // a handle may outlive its service
}

TEST_F(TransferTest, ServiceMayBeDestroyedFromInsideACompletion) {
  server_.route("GET", "/ok", Answer{.body = "ok"});
  // The completion holds its own copy of the shared pointer, so the unique_ptr it resets still
  // exists while reset is running.
  auto owned =
      std::make_shared<std::unique_ptr<CurlTransfer>>(std::make_unique<CurlTransfer>(options()));
  std::promise<void> destroyed;
  (*owned)->dataTask(requestFor(server_.url("/ok")), [owned, &destroyed](auto, auto, auto) {
    // The destructor runs here on one of the service's own completion threads, and a thread cannot
    // join itself. The promise is set only after the destructor has returned, so a shutdown that
    // hangs shows up as a timeout below.
    owned->reset();
    destroyed.set_value();
  });
  EXPECT_EQ(destroyed.get_future().wait_for(test::kSafetyWait), std::future_status::ready);
}

// --- URL check --------------------------------------------------------------------------------

TEST(IsFetchableURL, AcceptsOnlyAbsoluteHttpUrlsWithAHost) {
  // The scheme may be in any case, and user info, a bracketed IPv6 host and an empty port are
  // accepted. Spaces and line breaks are refused wherever they stand. Ports are judged by value,
  // not by digits: "000080" is 80 and passes, 65535 is the largest allowed, and 65536 is refused.
  const std::pair<const char*, bool> cases[] = {
      {"http://example.com/a.png", true},
      {"https://example.com:8443/path?q=1#frag", true},
      {"HTTPS://Example.com/", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://[::1]/x", true},
      {"https://user@example.com/x", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/x", false},
      {"data:text/plain,hi", false},
      {"javascript:alert(1)", false},
      {"example.com/a.png", false},
      {"/a.png", false},
      {"", false},
      {"http://", false},
      {"http://exa mple.com/", false},
      {"http://example.com/a b", false},
      {" http://example.com/", false},
      {"http://example.com/\r\nX: y", false},
      // Decided on the text as written: no authority, an empty host or a malformed authority is
      // never repaired into something fetchable.
      {"http:/example.com/x", false},
      {"https:///example.com/x", false},
      {"http:example.com/x", false},
      {"//example.com/x", false},
      {"http://example.com:80a/x", false},
      {"http://[::1/x", false},
      {"http://a@b@example.com/x", false},
      {"hTTp://example.com/x", true},
      {"http://example.com:/x", true},
      // A port the transport cannot take is refused before any request, as libcurl would.
      {"http://example.com:65535/x", true},
      {"http://example.com:000080/x", true},
      {"http://example.com:65536/x", false},
      {"https://example.com:99999/x", false},
      {"http://[::1]:123456/x", false},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(isFetchableURL(url), expected) << url;
  }
  EXPECT_FALSE(isFetchableURL(std::string("http://example.com/\0evil", 24)));
}

}  // namespace
}  // namespace zelk
