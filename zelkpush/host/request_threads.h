// RequestThreads: the threads the extension's requests run on, as the system keeps its own. A
// request runs on the thread the previous one left idle, or on a new thread when none is idle
// (the previous request is past its time and still running); an idle thread waits a while for
// the next request, then ends. Threads hold only the shared state, so they may outlive this
// object. Any thread may call run().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace zelk {

class RequestThreads {
 public:
  explicit RequestThreads(std::chrono::milliseconds idleTimeout = std::chrono::seconds(10));

  // Starts the job on an idle thread, or on a new one; returns at once.
  void run(std::function<void()> job);

  // Threads alive now (running a job or idle), and those idle; for tests.
  std::size_t threadCount() const;
  std::size_t idleThreadCount() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> next;  // handed to the idle thread
    std::size_t idle = 0;
    std::size_t alive = 0;
  };

  static void work(const std::shared_ptr<State>& state, std::function<void()> job,
                   std::chrono::milliseconds idleTimeout);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::chrono::milliseconds idleTimeout_;
};

}  // namespace zelk
