// Blocking primitives: counting semaphores with deadlines, serial queues that know whether the
// caller already runs on them, and once-only creation (std::call_once / function statics).
// All are safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelk {

class Semaphore {
 public:
  explicit Semaphore(long initial = 0) : count_(initial) {}
  void signal();
  // Waits at most the given seconds; true when the semaphore was signalled.
  bool wait(double seconds);
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long count_;
};

// A serial queue with one worker thread, started by the first work item (a queue that is never
// used costs no thread). The destructor runs what is queued, then joins (when the last owner
// lets go from inside the queue's own work, the worker finishes the queue alone).
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> work);
  // Runs the work on the queue and waits; runs it inline when called from this queue.
  void sync(const std::function<void()>& work);
  bool isCurrent() const;
  const std::string& label() const { return label_; }
  // The label of the queue the calling thread runs on ("" when on none).
  static const std::string& currentLabel();

 private:
  // Shared with the worker thread, so a queue released from inside its own work stays valid
  // until the worker has run the rest and ends.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> work;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<State>& state, const SerialQueue* queue);

  std::string label_;
  std::shared_ptr<State> state_;
  std::thread thread_;  // started under state_->mutex by the first async()
};

}  // namespace zelk
