/*
 * Wraps a platform's transfer so that data and download requests under one base URL go to another,
 * while the rest reach the inner transfer unchanged. Both request kinds pass through the same
 * rewriting step before they are forwarded. The check of a URL given by the user stands apart: the
 * redirect does not call it.
 */
#include "cli/mock/push_host_redirect.h"

#include <memory>

#include "cli/commands.h"
#include "zelkpush/platform/forwarding_transfer.h"
#include "zelkpush/platform/url_text.h"

namespace zelk::cli {

namespace {

class PushHostRedirectTransfer : public ForwardingTransfer {
 public:
  PushHostRedirectTransfer(std::shared_ptr<Transfer> inner, std::string from, std::string to)
      : ForwardingTransfer(std::move(inner)), from_(std::move(from)), to_(std::move(to)) {}

  std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataCompletion completion) override {
    request.url = redirected(request.url);
    return ForwardingTransfer::dataTask(std::move(request), std::move(completion));
  }
  std::shared_ptr<URLSessionTask> downloadTask(DownloadRequest request,
                                               DownloadCompletion completion) override {
    request.url = redirected(request.url);
    return ForwardingTransfer::downloadTask(std::move(request), std::move(completion));
  }

 private:
  std::string redirected(const std::string& url) const {
    // An empty from_ would match every URL, so it redirects none.
    if (from_.empty() || url.compare(0, from_.size(), from_) != 0) return url;
    const std::string rest = url.substr(from_.size());
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?') return url;
    return to_ + rest;
  }

  std::string from_;
  std::string to_;
};

std::string withoutTrailingSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

void checkPushHostURL(const std::string& url) {
  const bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
  const auto host = urlPart(url, UrlPart::kHost);
  if (!scheme || !host || host->empty() || url.find_first_of("?#") != std::string::npos) {
    throw UsageError("--push-host '" + url +
                     "' is no push host: give http:// or https:// and a host, e.g. "
                     "http://127.0.0.1:8642");
  }
}

Platform withPushHostRedirect(Platform platform, const std::string& from, const std::string& to) {
  platform.transfer = std::make_shared<PushHostRedirectTransfer>(
      platform.transfer, withoutTrailingSlash(from), withoutTrailingSlash(to));
  return platform;
}

}  // namespace zelk::cli
