#include "zelkpush/host/request_threads.h"

#include <thread>
#include <utility>

namespace zelk {

RequestThreads::RequestThreads(std::chrono::milliseconds idleTimeout) : idleTimeout_(idleTimeout) {}

void RequestThreads::run(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->idle > 0 && !state_->next) {
      state_->next = std::move(job);
      state_->wake.notify_one();
      return;
    }
    ++state_->alive;
  }
  // Detached: a request past its time may run on after its host is gone, as a device's does.
  std::thread(&RequestThreads::work, state_, std::move(job), idleTimeout_).detach();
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
