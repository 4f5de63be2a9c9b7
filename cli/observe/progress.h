// Progress on standard error while the extension waits: when a transfer (the replacement answer,
// a sound, an attachment, an avatar, the show event) has been under way for longer than a second,
// one line says which step waits and for how long at most, and another when it ends. The
// reporter owns a watcher thread; transfers report from the transfer service's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelkpush/platform/forwarding_transfer.h"
#include "zelkpush/platform/platform.h"

namespace zelk::cli {

class ProgressReporter {
 public:
  explicit ProgressReporter(std::ostream& err, double threshold = 1.0);
  ~ProgressReporter();  // stops, then joins the watcher
  // After this returns nothing more is written, even by transfers that finish later.
  void stop();
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // Names the steps of the next push from its payload ("sound_url", "attachment", the avatar)
  // and the waits that bound them.
  void expectPush(const Value& payload, const Timeouts& timeouts);
  // Starts watching a transfer of this URL; returns a token for finished().
  int started(const std::string& url);
  // outcome: "arrived", "was cancelled (the request is over)", "failed: <reason>" ...
  void finished(int token, const std::string& outcome);

 private:
  struct Step {
    std::string what;
    double atMost = 0;
  };
  struct Pending {
    Step step;
    std::string url;
    std::chrono::steady_clock::time_point start;
    bool announced = false;
  };
  Step stepFor(const std::string& url) const;
  void watch();

  std::ostream& err_;
  double threshold_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, Step> stepsByURL_;
  Timeouts timeouts_;
  std::map<int, Pending> pending_;
  int nextToken_ = 1;
  std::thread watcher_;
};

// A transfer service that tells a reporter about every task of the inner one. The reporter is
// held weakly: once the command has finished with it, tasks run unwatched.
class ProgressTransfer : public ForwardingTransfer {
 public:
  ProgressTransfer(std::shared_ptr<Transfer> inner, std::weak_ptr<ProgressReporter> reporter);
  std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataCompletion completion) override;
  std::shared_ptr<URLSessionTask> downloadTask(DownloadRequest request,
                                               DownloadCompletion completion) override;

 private:
  std::weak_ptr<ProgressReporter> reporter_;
};

// The platform with its transfer service watched by the reporter.
Platform withProgress(Platform platform, const std::shared_ptr<ProgressReporter>& reporter);

}  // namespace zelk::cli
