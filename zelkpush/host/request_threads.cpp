#include "zelkpush/host/request_threads.h"

#include <thread>
#include <utility>

namespace zelk {

RequestThreads::RequestThreads(std::chrono::milliseconds idleTimeout) : idleTimeout_(idleTimeout) {}

void RequestThreads::run(std::function<void()> job) {
  // Held here: the job handed over may end this object's owner before the wake-up below.
  const std::shared_ptr<State> state = state_;
  bool handedOver = false;
  {
    std::lock_guard lock(state->mutex);
    if (state->idle > 0 && !state->next) {
      state->next = std::move(job);
      handedOver = true;
    } else {
      ++state->alive;
    }
  }
  if (handedOver) {
    // Woken after the lock is released, so the idle thread does not wake only to wait for it.
    state->wake.notify_one();
    return;
  }
  // Detached: a request past its time may run on after its host is gone, as a device's does.
  std::thread(&RequestThreads::work, state, std::move(job), idleTimeout_).detach();
}

std::size_t RequestThreads::threadCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->alive;
}

std::size_t RequestThreads::idleThreadCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

void RequestThreads::work(const std::shared_ptr<State>& state, std::function<void()> job,
                          std::chrono::milliseconds idleTimeout) {
  for (;;) {
    job();
    // What the job holds (the request, its handler) goes before the thread waits for another.
    job = nullptr;
    std::unique_lock lock(state->mutex);
    // One idle thread is enough for requests that come one at a time.
    if (state->idle == 0) {
      ++state->idle;
      const bool handed =
          state->wake.wait_for(lock, idleTimeout, [&] { return static_cast<bool>(state->next); });
      --state->idle;
      if (handed) {
        job = std::exchange(state->next, nullptr);
        continue;
      }
    }
    --state->alive;
    return;
  }
}

}  // namespace zelk
