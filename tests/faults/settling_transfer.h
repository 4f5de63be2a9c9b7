// Test support for the fault tests: a Transfer that forwards to a real one and knows when every
// task it started has finished its completion, so a test can let a push settle (late completions
// included) before it looks at the files. A completion that starts another task (the show event
// inside the attachment completion) keeps the service busy until that task has finished too.
// Any thread; drop it only once it is idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "zelkpush/platform/transfer.h"

namespace zelk::faults {

class SettlingTransfer : public Transfer {
 public:
  explicit SettlingTransfer(std::shared_ptr<Transfer> inner) : inner_(std::move(inner)) {}
  // Ends the inner service first: its last completions still report to live members.
  ~SettlingTransfer() override { inner_.reset(); }

  std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataCompletion completion) override {
    started();
    return inner_->dataTask(std::move(request),
                            [this, completion = std::move(completion)](
                                std::optional<Bytes> data, std::optional<URLResponse> response,
                                std::optional<NSError> error) {
                              completion(std::move(data), std::move(response), std::move(error));
                              finished();
                            });
  }

  std::shared_ptr<URLSessionTask> downloadTask(DownloadRequest request,
                                               DownloadCompletion completion) override {
    started();
    return inner_->downloadTask(
        std::move(request), [this, completion = std::move(completion)](
                                std::optional<std::string> location,
                                std::optional<URLResponse> response, std::optional<NSError> error) {
          completion(std::move(location), std::move(response), std::move(error));
          finished();
        });
  }

  void cancelAll() override { inner_->cancelAll(); }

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
    changed_.notify_all();
  }

  std::shared_ptr<Transfer> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
};

}  // namespace zelk::faults
