// The completion pool of the transfer service: jobs that wait for later jobs, shutdown that
// runs what is queued, shutdown from inside a job.
#include "zelkpush/platform/linux/internal/completion_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <semaphore>

namespace zelk {
namespace {

using namespace std::chrono_literals;
constexpr auto kSafetyWait = 20s;

TEST(CompletionPool, JobsThatWaitForLaterJobsDoNotDeadlock) {
  CompletionPool pool;
  constexpr int kDepth = 8;
  // Job i blocks until job i+1 ran; only a pool that grows for waiting jobs gets through.
  std::binary_semaphore released[kDepth + 1] = {
      std::binary_semaphore(0), std::binary_semaphore(0), std::binary_semaphore(0),
      std::binary_semaphore(0), std::binary_semaphore(0), std::binary_semaphore(0),
      std::binary_semaphore(0), std::binary_semaphore(0), std::binary_semaphore(0)};
  std::atomic<int> finished{0};
  std::function<void(int)> chain = [&](int i) {
    if (i < kDepth) {
      pool.post([&, i] { chain(i + 1); });
      if (released[i + 1].try_acquire_for(kSafetyWait)) ++finished;
    }
    released[i].release();
  };
  pool.post([&] { chain(0); });
  ASSERT_TRUE(released[0].try_acquire_for(kSafetyWait));
  EXPECT_EQ(finished, kDepth);
  EXPECT_GE(pool.workerCount(), 1u);
}

TEST(CompletionPool, ShutdownRunsEveryQueuedJobAndJoins) {
  std::atomic<int> ran{0};
  {
    CompletionPool pool;
    for (int i = 0; i < 50; ++i) {
      pool.post([&] {
        std::this_thread::sleep_for(1ms);
        ++ran;
      });
    }
    pool.shutdown();
    EXPECT_EQ(ran, 50);
    EXPECT_EQ(pool.workerCount(), 0u);
    // After shutdown a job still runs once, on the caller's thread.
    std::thread::id where;
    pool.post([&] { where = std::this_thread::get_id(); });
    EXPECT_EQ(where, std::this_thread::get_id());
  }
}

TEST(CompletionPool, JobsPostedDuringShutdownStillRun) {
  std::atomic<int> ran{0};
  CompletionPool pool;
  std::binary_semaphore started(0);
  pool.post([&] {
    started.release();
    std::this_thread::sleep_for(20ms);  // shutdown begins meanwhile
    pool.post([&] { ++ran; });
    ++ran;
  });
  started.acquire();
  pool.shutdown();
  EXPECT_EQ(ran, 2);
}

TEST(CompletionPool, ShutdownFromInsideAJobDoesNotJoinItself) {
  auto pool = std::make_shared<std::unique_ptr<CompletionPool>>(std::make_unique<CompletionPool>());
  std::promise<void> destroyed;
  (*pool)->post([pool, &destroyed] {
    pool->reset();  // destroys the pool from one of its own workers
    destroyed.set_value();
  });
  EXPECT_EQ(destroyed.get_future().wait_for(kSafetyWait), std::future_status::ready);
}

TEST(CompletionPool, IdleWorkersRetireAndNewOnesStartOnDemand) {
  CompletionPool pool(10ms);
  std::promise<void> first;
  pool.post([&] { first.set_value(); });
  first.get_future().wait();
  const auto deadline = std::chrono::steady_clock::now() + kSafetyWait;
  while (pool.workerCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(pool.workerCount(), 0u);
  std::promise<void> second;
  pool.post([&] { second.set_value(); });
  EXPECT_EQ(second.get_future().wait_for(kSafetyWait), std::future_status::ready);
}

TEST(CompletionPool, AThrowingJobDoesNotStopThePool) {
  CompletionPool pool;
  pool.post([] { throw std::runtime_error("completion failed"); });
  std::promise<void> next;
  pool.post([&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(kSafetyWait), std::future_status::ready);
}

}  // namespace
}  // namespace zelk
