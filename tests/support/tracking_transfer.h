// Test support: a Transfer that forwards to a real one and tracks its tasks: how many
// completions have returned (so a test can wait until a late completion has really run before
// it checks that the completion changed nothing) and how many tasks are still running (so a
// fault test can let a push settle, late completions included, before it looks at the files).
// A completion that starts another task keeps the service busy until that task has finished too.
// Any thread; drop it only once it is idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "zelkpush/platform/forwarding_transfer.h"

namespace zelk::testing {

class TrackingTransfer : public ForwardingTransfer {
 public:
  explicit TrackingTransfer(std::shared_ptr<Transfer> inner)
      : ForwardingTransfer(std::move(inner)) {}
  // Ends the inner service first: its last completions still report to live members.
  ~TrackingTransfer() override { releaseTarget(); }

  std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataCompletion completion) override {
    started();
    return ForwardingTransfer::dataTask(
        std::move(request), [this, completion = std::move(completion)](
                                std::optional<Bytes> data, std::optional<URLResponse> response,
                                std::optional<NSError> error) {
          completion(std::move(data), std::move(response), std::move(error));
          finished();
        });
  }

  std::shared_ptr<URLSessionTask> downloadTask(DownloadRequest request,
                                               DownloadCompletion completion) override {
    started();
    return ForwardingTransfer::downloadTask(
        std::move(request), [this, completion = std::move(completion)](
                                std::optional<std::string> location,
                                std::optional<URLResponse> response, std::optional<NSError> error) {
          completion(std::move(location), std::move(response), std::move(error));
          finished();
        });
  }

  // Waits until at least `count` completions have returned; false on timeout.
  bool waitForCompletions(std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return finished_ >= count; });
  }

  std::size_t completions() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  // Waits until every task started so far has run its completion; false on timeout.
  bool waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return running_ == 0; });
  }

 private:
  void started() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void finished() {
    std::lock_guard lock(mutex_);
    --running_;
    ++finished_;
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
  std::size_t finished_ = 0;
};

}  // namespace zelk::testing
