// The threads requests run on: one after another they share a thread, a request still running
// does not hold up the next, and an idle thread ends after its wait.
#include "zelkpush/host/request_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace zelk {
namespace {

// Runs a job and waits until it has returned and its thread is idle again or gone.
std::thread::id runAndWait(RequestThreads& threads) {
  std::promise<std::thread::id> ran;
  auto id = ran.get_future();
  threads.run([&ran] { ran.set_value(std::this_thread::get_id()); });
  return id.get();
}

TEST(RequestThreadsTest, RequestsOneAfterAnotherShareOneThread) {
  RequestThreads threads;
  const std::thread::id first = runAndWait(threads);
  // The thread parks itself after the job; until it has, a new one may start, so the next
  // requests are handed over only once it waits.
  for (int i = 0; i < 5; ++i) {
    while (threads.idleThreadCount() != 1) std::this_thread::yield();
    std::promise<std::thread::id> ran;
    auto id = ran.get_future();
    threads.run([&ran] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_EQ(id.get(), first) << "request " << i;
  }
}

TEST(RequestThreadsTest, ARequestStillRunningDoesNotHoldUpTheNext) {
  RequestThreads threads;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> firstStarted;
  threads.run([&firstStarted, released] {
    firstStarted.set_value();
    released.wait();
  });
  firstStarted.get_future().wait();
  std::promise<void> secondRan;
  threads.run([&secondRan] { secondRan.set_value(); });
  secondRan.get_future().wait();  // would hang if the second waited for the first
  EXPECT_EQ(threads.threadCount(), 2u);
  release.set_value();
  // The first request's thread ends when it returns: the second's is idle, and one is enough.
  while (threads.threadCount() != 1) std::this_thread::yield();
  EXPECT_EQ(threads.idleThreadCount(), 1u);
}

TEST(RequestThreadsTest, AnIdleThreadEndsAfterItsWait) {
  RequestThreads threads(std::chrono::milliseconds(1));
  runAndWait(threads);
  while (threads.threadCount() != 0) std::this_thread::yield();  // the event itself, not a time
  // A request after that starts a thread afresh.
  runAndWait(threads);
}

}  // namespace
}  // namespace zelk
