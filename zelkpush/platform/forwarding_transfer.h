// ForwardingTransfer: a Transfer that hands every call to a wrapped one, so a decorator (the
// tool's recorder and progress, a test's counter) overrides only the calls it cares about.
// It adds no locking of its own: any thread the wrapped service allows.
#pragma once

#include <memory>
#include <utility>

#include "zelkpush/platform/transfer.h"

namespace zelk {

class ForwardingTransfer : public Transfer {
 public:
  explicit ForwardingTransfer(std::shared_ptr<Transfer> target) : target_(std::move(target)) {}

  std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataCompletion completion) override {
    return target_->dataTask(std::move(request), std::move(completion));
  }
  std::shared_ptr<URLSessionTask> downloadTask(DownloadRequest request,
                                               DownloadCompletion completion) override {
    return target_->downloadTask(std::move(request), std::move(completion));
  }
  void cancelAll() override { target_->cancelAll(); }
  void closeConnections() override { target_->closeConnections(); }

  const std::shared_ptr<Transfer>& target() const { return target_; }

 protected:
  // For a subclass whose completions touch its own members: drop the wrapped service first (in
  // its destructor), so the service's last completions still run against a live wrapper.
  void releaseTarget() { target_.reset(); }

 private:
  std::shared_ptr<Transfer> target_;
};

}  // namespace zelk
