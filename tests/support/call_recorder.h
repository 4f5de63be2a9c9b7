// Test support: records the calls a callback receives on any thread and lets the test wait for
// them with a deadline; `eventually` waits for any condition. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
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

// Polls the condition until it holds or the seconds pass; true when it held.
inline bool eventually(const std::function<bool()>& condition, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zelk::testing
