// The URL transfer service: data tasks and download tasks over HTTP(S). Any thread may start a
// task; completions run once each, on threads of the service (never its I/O thread, never one
// serial thread), so a completion may block waiting for another transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelkpush/base/error.h"
#include "zelkpush/base/value.h"

namespace zelk {

struct URLRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;  // addValue:forHTTPHeaderField:
  Bytes body;
  double timeoutInterval = 60;  // seconds; the whole transfer must end within it
  // Most bytes of the answer's body after decoding; absent: the service's own bound. A larger
  // body fails the task with url_error::kDataLengthExceedsMaximum.
  std::optional<std::uint64_t> maxBodyBytes;
};

// A download: a plain GET of the URL into a temporary file.
struct DownloadRequest {
  DownloadRequest(std::string downloadURL, std::optional<std::uint64_t> limit = std::nullopt)
      : url(std::move(downloadURL)), maxBytes(limit) {}
  DownloadRequest(const char* downloadURL) : DownloadRequest(std::string(downloadURL)) {}

  std::string url;
  // Most bytes the file may hold after decoding; absent: no bound. An announced length above it
  // fails before the first byte, a body that grows past it stops at once; either way the
  // partial file is removed and the task fails with url_error::kDataLengthExceedsMaximum.
  std::optional<std::uint64_t> maxBytes;
};

struct URLResponse {
  std::string url;  // the final URL, after redirects
  long statusCode = 0;
  std::optional<std::string> mimeType;  // without parameters, as sent
  std::string suggestedFilename;        // Content-Disposition, else last path part, else host
  std::vector<std::pair<std::string, std::string>> headers;
};

// A started task; cancel() ends it early (its completion then gets a cancellation error).
class URLSessionTask {
 public:
  virtual ~URLSessionTask() = default;
  virtual void cancel() = 0;
  // Once the task ended: whether its request went out to a server (false when no connection
  // was made, or it was refused or cancelled before). None while it runs, or when this service
  // cannot tell; a report says "sent" only from a true.
  virtual std::optional<bool> requestSent() const { return std::nullopt; }
};

class Transfer {
 public:
  // bytes, response, error: on success the error is absent; on a transport failure bytes and
  // response are absent. An HTTP error status is a completed transfer.
  using DataCompletion =
      std::function<void(std::optional<Bytes>, std::optional<URLResponse>, std::optional<NSError>)>;
  // temporary file location (exists only until the completion returns), response, error.
  using DownloadCompletion = std::function<void(
      std::optional<std::string>, std::optional<URLResponse>, std::optional<NSError>)>;

  virtual ~Transfer() = default;
  // Both start the task at once (create and resume).
  virtual std::shared_ptr<URLSessionTask> dataTask(URLRequest request,
                                                   DataCompletion completion) = 0;
  virtual std::shared_ptr<URLSessionTask> downloadTask(DownloadRequest request,
                                                       DownloadCompletion completion) = 0;
  // Cancels every task under way (the tool calls it when a request is over).
  virtual void cancelAll() = 0;
  // Cancels every task under way and closes the connections kept alive for reuse; returns once
  // they are closed. For a server about to stop: one that waits for its idle clients to leave
  // then stops at once. A service that keeps no connections only cancels.
  virtual void closeConnections() { cancelAll(); }
};

// Error codes of NSURLErrorDomain used for transport failures.
namespace url_error {
inline constexpr std::int64_t kUnknown = -1;
inline constexpr std::int64_t kCancelled = -999;
inline constexpr std::int64_t kBadURL = -1000;
inline constexpr std::int64_t kTimedOut = -1001;
inline constexpr std::int64_t kUnsupportedURL = -1002;
inline constexpr std::int64_t kCannotFindHost = -1003;
inline constexpr std::int64_t kCannotConnectToHost = -1004;
inline constexpr std::int64_t kNetworkConnectionLost = -1005;
inline constexpr std::int64_t kHTTPTooManyRedirects = -1007;
inline constexpr std::int64_t kResourceUnavailable = -1008;
inline constexpr std::int64_t kBadServerResponse = -1011;
inline constexpr std::int64_t kDataLengthExceedsMaximum = -1103;
inline constexpr std::int64_t kSecureConnectionFailed = -1200;
inline constexpr std::int64_t kCannotCreateFile = -3000;
}  // namespace url_error

// True for an absolute http or https URL with a non-empty host and a port of at most 65535, as
// written (RFC 3986 syntax, nothing normalised).
bool isFetchableURL(const std::string& url);
// Why a URL is not fetched, or none when it is: another scheme gives kUnsupportedURL, anything
// else (relative references, no host, text that is no URL) kBadURL.
std::optional<NSError> fetchRefusal(const std::string& url);

}  // namespace zelk
