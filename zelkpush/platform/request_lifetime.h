// RequestLifetime: one notification request as the platform sees it. It ends once the platform
// has a content for it, which after an expiry is while the extension's pipeline still runs; the
// platform then stops the extension, so nothing the late pipeline would do may happen. Steps make
// each write and each send through runWhileLive: it happens wholly before the end or not at all.
// Shared by the entry, the pipeline and completions (hold it in a shared_ptr); any thread.
#pragma once

#include <functional>
#include <mutex>

namespace zelk {

class RequestLifetime {
 public:
  // Ends the request, after any write under way; true for the call that ended it.
  bool end() {
    std::lock_guard lock(mutex_);
    const bool wasLive = !ended_;
    ended_ = true;
    return wasLive;
  }

  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // Runs the work unless the request has ended; true when it ran. The work must be short and
  // must not end this request itself (it holds the request's lock).
  bool runWhileLive(const std::function<void()>& work) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    if (work) work();
    return true;
  }

 private:
  mutable std::mutex mutex_;
  bool ended_ = false;
};

}  // namespace zelk
