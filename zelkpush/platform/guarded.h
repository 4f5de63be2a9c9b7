// Guarded<T>: a value behind its own mutex, for the properties several threads read and write
// (configuration set by the host, parameters written by late completions). get() returns a copy,
// set() replaces the value, update() runs a change under the lock. Any thread.
#pragma once

#include <mutex>
#include <utility>

namespace zelk {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // Runs change(T&) under the lock and returns what it returns.
  template <typename Change>
  decltype(auto) update(Change&& change) {
    std::lock_guard lock(mutex_);
    return std::forward<Change>(change)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace zelk
