// Test support: records the calls a callback receives on any thread and lets the test wait for
// them with a deadline. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace zelk::testing {

template <typename T>
class CallRecorder {
 public:
  void record(T value) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(value));
    changed_.notify_all();
  }

  // Waits until at least `count` calls arrived; false on timeout.
  bool waitFor(std::size_t count, double seconds = 10) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return calls_.size() >= count; });
  }

  // The first call, waiting for it at most the given seconds.
  std::optional<T> first(double seconds = 10) {
    if (!waitFor(1, seconds)) return std::nullopt;
    std::lock_guard lock(mutex_);
    return calls_.front();
  }

  std::vector<T> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> calls_;
};

}  // namespace zelk::testing
