// A one-shot hand-over between a pipeline step that waits with a deadline and the platform
// completion it waits for. The completion's effects apply only while the step still waits: once
// the wait ended, a late completion changes nothing. Shared by the step and the completion
// (hold it in a shared_ptr); any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace zelk {

class BoundedWait {
 public:
  // Runs the work and wakes the waiter, unless the waiter already gave up; the work runs under
  // the hand-over's lock, so it never overlaps with what the step does after its wait.
  // Returns false for a late completion (the work was not run).
  bool complete(const std::function<void()>& work = {}) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      if (work) work();
      done_ = true;
    }
    // Woken after the lock is released, so the waiter does not wake only to wait for it. The
    // completion holds its share of the hand-over, which therefore outlives this call.
    cv_.notify_all();
    return true;
  }

  // Waits at most the given seconds, then closes the hand-over. True when completed in time.
  bool waitAndClose(double seconds) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; });
    closed_ = true;
    return done_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool closed_ = false;
};

}  // namespace zelk
