// RequestLifetime: one notification request as the platform sees it. It ends once the platform
// has a content for it, which after an expiry is while the extension's pipeline still runs; the
// platform then stops the extension, so nothing the late pipeline would do may happen. Steps make
// each write and each send through runWhileLive: it happens wholly before the end or not at all.
// Shared by the entry, the pipeline and completions (hold it in a shared_ptr); any thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace zelk {

class RequestLifetime {
 public:
  // Ends the request, after any write under way; true for the call that ended it.
  bool end() {
    std::lock_guard lock(mutex_);
    return !ended_.exchange(true);
  }

  // Never waits: a completion that a transfer runs inline, inside runWhileLive, may ask.
  bool ended() const { return ended_.load(); }

  // Runs the work unless the request has ended; true when it ran. The work must be short; it may
  // start work that asks again on this thread (the lock is recursive).
  bool runWhileLive(const std::function<void()>& work) {
    std::lock_guard lock(mutex_);
    if (ended_.load()) return false;
    if (work) work();
    return true;
  }

 private:
  std::recursive_mutex mutex_;
  std::atomic<bool> ended_{false};
};

}  // namespace zelk
