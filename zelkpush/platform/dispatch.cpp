#include "zelkpush/platform/dispatch.h"

#include <exception>
#include <future>
#include <memory>

namespace zelk {
namespace {

// The queue the calling thread works for, and its label.
thread_local const SerialQueue* currentQueue = nullptr;
thread_local const std::string* currentQueueLabel = nullptr;

// Waits up to ten years stand in for "forever", so huge deadlines cannot overflow the clock.
constexpr double kLongestWait = 3.15e8;

}  // namespace

void Semaphore::signal() {
  // Notifies under the lock: a waiter that wakes may destroy the semaphore at once (a stack
  // semaphore of a finished wait), so signal() must not touch it after releasing the mutex.
  std::lock_guard lock(mutex_);
  ++count_;
  cv_.notify_one();
}

bool Semaphore::wait(double seconds) {
  if (!(seconds < kLongestWait)) {  // also catches NaN
    wait();
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds > 0 ? seconds : 0));
  std::unique_lock lock(mutex_);
  if (!cv_.wait_until(lock, deadline, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

void Semaphore::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() {
  bool started = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    started = thread_.joinable();
  }
  state_->cv.notify_all();
  if (!started) return;  // never used: no worker to wait for
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // released from its own work: the worker drains the queue and ends
  } else {
    thread_.join();
  }
}

void SerialQueue::async(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mutex);
    state_->work.push_back(std::move(work));
    if (!thread_.joinable()) thread_ = std::thread(&SerialQueue::run, state_, this);
  }
  state_->cv.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
  if (isCurrent()) {
    work();
    return;
  }
  // The promise is shared with the work, so the worker never touches it after the caller left.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  async([&work, done] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}

bool SerialQueue::isCurrent() const {
  return currentQueue == this;
}

const std::string& SerialQueue::currentLabel() {
  static const std::string kNone;
  return currentQueueLabel ? *currentQueueLabel : kNone;
}

void SerialQueue::run(const std::shared_ptr<State>& state, const SerialQueue* queue) {
  // The label is copied so it stays valid when the queue object goes away before its worker.
  const std::string label = queue->label_;
  currentQueue = queue;
  currentQueueLabel = &label;
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(state->mutex);
      state->cv.wait(lock, [&] { return state->stopping || !state->work.empty(); });
      if (state->work.empty()) break;  // stopping, and nothing left to run
      work = std::move(state->work.front());
      state->work.pop_front();
    }
    if (work) work();
  }
  currentQueue = nullptr;
  currentQueueLabel = nullptr;
}

}  // namespace zelk
