// Test support: a Transfer that forwards to a real one and counts the completions that have
// returned, so a test can wait until a late completion has really run before it checks that the
// completion changed nothing. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "zelkpush/platform/transfer.h"

namespace zelk::testing {

class CountingTransfer : public Transfer {
 public:
  explicit CountingTransfer(std::shared_ptr<Transfer> inner) : inner_(std::move(inner)) {}
  // Ends the inner service first: its last completions still count into live members.
  ~CountingTransfer() override { inner_.reset(); }

  std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataCompletion completion) override {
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
    return inner_->downloadTask(
        std::move(request), [this, completion = std::move(completion)](
                                std::optional<std::string> location,
                                std::optional<URLResponse> response, std::optional<NSError> error) {
          completion(std::move(location), std::move(response), std::move(error));
          finished();
        });
  }

  void cancelAll() override { inner_->cancelAll(); }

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

 private:
  void finished() {
    std::lock_guard lock(mutex_);
    ++finished_;
    changed_.notify_all();
  }

  std::shared_ptr<Transfer> inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t finished_ = 0;
};

}  // namespace zelk::testing
