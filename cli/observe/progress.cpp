/*
 * Times transfers and writes a line about those that stay open past the threshold.
 * ProgressTransfer takes a token from started() before it hands a request on, and gives it back
 * through finished() when the completion runs; in between, the watcher thread scans pending_ for
 * slow entries. One mutex guards the tables, the flags and the writes to err_. expectPush() has to
 * come before the transfers of its push, because started() fixes a step's name and bound once.
 */
#include "cli/observe/progress.h"

#include <iomanip>
#include <ostream>
#include <sstream>

#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"

namespace zelk::cli {

namespace {

// Three significant digits, not three decimals: 1.2345 gives "1.23 s" and 25 gives "25 s".
std::string seconds(double value) {
  std::ostringstream text;
  text << std::setprecision(3) << value << " s";
  return text.str();
}

// An answer that is an HTTP error is said so: "arrived" would read as the file or answer wanted.
std::string outcomeOf(const std::optional<NSError>& error,
                      const std::optional<URLResponse>& response) {
  // An error outranks the status. Without one, 404 gives "was answered HTTP 404", while 204, or no
  // response at all, ends as "arrived".
  if (!error && response && (response->statusCode < 200 || response->statusCode >= 300)) {
    return "was answered HTTP " + std::to_string(response->statusCode);
  }
  if (!error) return "arrived";
  if (error->code == url_error::kCancelled) return "was cancelled (the request is over)";
  return "failed (" + error->localizedDescription + ")";
}

bool hasPath(const std::string& url, const std::string& path) {
  auto start = url.find("://");
  // Starts past "://", so the slash found is the one that opens the path. The comparison covers
  // path.size() characters, so a query behind the path still matches.
  auto slash = url.find('/', start == std::string::npos ? 0 : start + 3);
  return slash != std::string::npos && url.compare(slash, path.size(), path) == 0;
}

}  // namespace

// watcher_ is declared last in the class, so the mutex, the maps and the flag exist before the
// thread uses them.
ProgressReporter::ProgressReporter(std::ostream& err, double threshold)
    : err_(err), threshold_(threshold), watcher_([this] { watch(); }) {}

ProgressReporter::~ProgressReporter() {
  // Without stop() the join would never return; without the join, destroying a running std::thread
  // would end the program.
  stop();
  watcher_.join();
}

void ProgressReporter::stop() {
  {
    // Both writers print while holding this mutex, so once it is taken here no line is half
    // written.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void ProgressReporter::expectPush(const Value& payload, const Timeouts& timeouts) {
  std::lock_guard lock(mutex_);
  timeouts_ = timeouts;
  // The assignments below overwrite: a URL that is both attachment and avatar is named as the
  // avatar.
  stepsByURL_.clear();
  if (auto sound = stringAt(payload, wire::kSoundURL)) {
    stepsByURL_[*sound] = {"the custom sound", timeouts.soundWait};
  }
  if (auto attachment = stringAt(payload, wire::kAttachment)) {
    stepsByURL_[*attachment] = {"the attachment", timeouts.serviceTimeBudget};
  }
  if (auto avatarArgs = dictionaryAt(payload, wire::kAvatarArgs)) {
    if (auto avatar = stringAt(*avatarArgs, wire::avatar::kAvatarURL)) {
      stepsByURL_[*avatar] = {"the sender's avatar",
                              timeouts.avatarRequest + timeouts.avatarWaitMargin};
    }
  }
}

// Takes no lock: started() already holds the mutex, which is not recursive.
ProgressReporter::Step ProgressReporter::stepFor(const std::string& url) const {
  auto known = stepsByURL_.find(url);
  if (known != stepsByURL_.end()) return known->second;
  if (hasPath(url, wire::kReplacePath)) {
    return {"the push server's replacement answer", timeouts_.replaceWait};
  }
  if (hasPath(url, wire::kShowEventPath)) {
    return {"the show-event report", timeouts_.showEventWait};
  }
  // A replaced push downloads the server's image as its attachment.
  return {"a download", timeouts_.serviceTimeBudget};
}

int ProgressReporter::started(const std::string& url) {
  std::lock_guard lock(mutex_);
  // Tokens start at 1, so the 0 that ProgressTransfer uses without a reporter matches no entry in
  // finished().
  int token = nextToken_++;
  pending_[token] = {stepFor(url), url, std::chrono::steady_clock::now(), false};
  return token;
}

void ProgressReporter::finished(int token, const std::string& outcome) {
  std::lock_guard lock(mutex_);
  auto found = pending_.find(token);
  if (found == pending_.end()) return;
  if (found->second.announced && !stopping_) {
    double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - found->second.start)
            .count();
    err_ << "zelkpush: " << found->second.step.what << " " << outcome << " after "
         << seconds(waited) << std::endl;
  }
  pending_.erase(found);
}

void ProgressReporter::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Gives up the mutex for up to 100 ms, so with a threshold of 1.0 s a wait is announced at
    // roughly 1.0 to 1.1 s.
    wake_.wait_for(lock, std::chrono::milliseconds(100));
    auto now = std::chrono::steady_clock::now();
    for (auto& [token, pending] : pending_) {
      if (pending.announced || stopping_) continue;
      if (std::chrono::duration<double>(now - pending.start).count() < threshold_) continue;
      pending.announced = true;
      err_ << "zelkpush: waiting for " << pending.step.what << " (" << pending.url << "), at most "
           << seconds(pending.step.atMost) << std::endl;
    }
  }
}

ProgressTransfer::ProgressTransfer(std::shared_ptr<Transfer> inner,
                                   std::weak_ptr<ProgressReporter> reporter)
    : ForwardingTransfer(std::move(inner)), reporter_(std::move(reporter)) {}

std::shared_ptr<URLSessionTask> ProgressTransfer::dataTask(URLRequest request,
                                                           DataCompletion completion) {
  auto reporter = reporter_.lock();
  int token = reporter ? reporter->started(request.url) : 0;
  // Weak, so an open task does not keep the reporter alive.
  std::weak_ptr<ProgressReporter> weak = reporter_;
  return ForwardingTransfer::dataTask(
      std::move(request), [weak, token, completion](auto bytes, auto response, auto error) {
        if (auto watching = weak.lock()) watching->finished(token, outcomeOf(error, response));
        if (completion) completion(std::move(bytes), std::move(response), std::move(error));
      });
}

std::shared_ptr<URLSessionTask> ProgressTransfer::downloadTask(DownloadRequest request,
                                                               DownloadCompletion completion) {
  auto reporter = reporter_.lock();
  int token = reporter ? reporter->started(request.url) : 0;
  std::weak_ptr<ProgressReporter> weak = reporter_;
  return ForwardingTransfer::downloadTask(
      std::move(request), [weak, token, completion](auto location, auto response, auto error) {
        if (auto watching = weak.lock()) watching->finished(token, outcomeOf(error, response));
        if (completion) completion(std::move(location), std::move(response), std::move(error));
      });
}

Platform withProgress(Platform platform, const std::shared_ptr<ProgressReporter>& reporter) {
  platform.transfer = std::make_shared<ProgressTransfer>(platform.transfer, reporter);
  return platform;
}

}  // namespace zelk::cli
