#include "zelkpush/platform/linux/internal/completion_pool.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace zelk {

CompletionPool::CompletionPool(std::chrono::milliseconds idleTimeout)
    : state_(std::make_shared<State>()), idleTimeout_(idleTimeout) {}

CompletionPool::~CompletionPool() {
  shutdown();
}

void CompletionPool::post(std::function<void()> job) {
  // Held here: a worker may run the job, and the job may destroy this pool, before the wake-up
  // below.
  const std::shared_ptr<State> state = state_;
  std::unique_lock lock(state->mutex);
  if (state->finished) {
    // Every worker is gone: running the job here is the only way it still runs once.
    lock.unlock();
    job();
    return;
  }
  state->jobs.push_back(std::move(job));
  // A job nobody idle can take gets a new worker: the busy ones may be blocked on this very job.
  if (state->jobs.size() > state->idle) {
    reapRetired(lock);
    ++state->alive;
    threads_.emplace_back(&CompletionPool::work, state, idleTimeout_);
  }
  // Woken after the lock is released, so an idle worker does not wake only to wait for it.
  lock.unlock();
  state->wake.notify_one();
}

void CompletionPool::shutdown() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  // Jobs run during shutdown may post more jobs and so start more workers: repeat until none.
  while (!threads_.empty()) {
    std::vector<std::thread> joining = std::move(threads_);
    threads_.clear();
    state_->retired.clear();
    lock.unlock();
    for (std::thread& thread : joining) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // we run inside a job of this pool; this worker drains the queue later
      } else {
        thread.join();
      }
    }
    lock.lock();
  }
  state_->finished = true;
}

std::size_t CompletionPool::workerCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->alive;
}

void CompletionPool::work(const std::shared_ptr<State>& state,
                          std::chrono::milliseconds idleTimeout) {
  pthread_setname_np(pthread_self(), "zelk-completion");
  std::unique_lock lock(state->mutex);
  while (true) {
    if (!state->jobs.empty()) {
      std::function<void()> job = std::move(state->jobs.front());
      state->jobs.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A throwing completion must not take the pool down; nothing can be reported to.
      }
      job = nullptr;  // release what the job captured outside the lock
      lock.lock();
      continue;
    }
    if (state->stopping) break;
    ++state->idle;
    const bool woken = state->wake.wait_for(
        lock, idleTimeout, [&] { return !state->jobs.empty() || state->stopping; });
    --state->idle;
    if (!woken) {
      state->retired.push_back(std::this_thread::get_id());
      break;
    }
  }
  --state->alive;
}

void CompletionPool::reapRetired(std::unique_lock<std::mutex>& /*lock held*/) {
  for (const std::thread::id id : state_->retired) {
    auto found = std::find_if(threads_.begin(), threads_.end(),
                              [id](const std::thread& thread) { return thread.get_id() == id; });
    if (found == threads_.end()) continue;
    // The worker left its loop under the lock we hold and only returns now: the join is short.
    found->join();
    threads_.erase(found);
  }
  state_->retired.clear();
}

}  // namespace zelk
