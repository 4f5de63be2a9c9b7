// CompletionPool: the threads on which the transfer service runs its completions. It starts a new
// worker whenever a job arrives and no idle worker is free to take it, so a job may block waiting
// for a later job without deadlocking; idle workers retire after a while. Any thread may post;
// shutdown() (also from inside a job) runs what is queued and joins every other worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk {

class CompletionPool {
 public:
  explicit CompletionPool(std::chrono::milliseconds idleTimeout = std::chrono::seconds(10));
  ~CompletionPool();
  CompletionPool(const CompletionPool&) = delete;
  CompletionPool& operator=(const CompletionPool&) = delete;

  // Queues the job. During shutdown jobs are still accepted and run by the remaining workers;
  // once every worker is gone a job runs on the caller's thread, so no job is ever lost.
  void post(std::function<void()> job);

  // Runs every queued job, then joins all workers. When called from a worker, that worker is
  // detached instead and finishes the queue once its current job returns. Idempotent.
  void shutdown();

  // Workers alive now (busy or idle); for tests and diagnostics.
  std::size_t workerCount() const;

 private:
  // Shared with the workers, so a detached worker never outlives what it touches.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::size_t idle = 0;
    std::size_t alive = 0;
    bool stopping = false;
    bool finished = false;                 // shutdown joined every worker: later jobs run inline
    std::vector<std::thread::id> retired;  // workers that left and wait to be joined
  };

  static void work(const std::shared_ptr<State>& state, std::chrono::milliseconds idleTimeout);
  void reapRetired(std::unique_lock<std::mutex>& lock);

  std::shared_ptr<State> state_;
  std::chrono::milliseconds idleTimeout_;
  std::vector<std::thread> threads_;  // guarded by state_->mutex
};

}  // namespace zelk
