// Dispatch: semaphores with deadlines and serial queues.
#include "zelkpush/platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <vector>

namespace zelk {
namespace {

// Checks the two waiting tools: a counting semaphore whose wait gives up after a number of
// seconds, and a queue that runs its work in order on a thread of its own. Work hands its results
// out through captured variables, and the test reads them after a sync, a semaphore or the queue's
// destruction has made sure that the work is done. The waits of 30 seconds are upper bounds that
// turn a lost wake-up into a failure instead of a hang.
TEST(SemaphoreTest, DeadlinePassesWithoutSignal) {
  Semaphore semaphore;
  EXPECT_FALSE(semaphore.wait(0.05));
  EXPECT_FALSE(semaphore.wait(0));
  // A negative time counts as a deadline already past, not as a wait without end.
  EXPECT_FALSE(semaphore.wait(-1));
}

TEST(SemaphoreTest, SignalsAreCounted) {
  // One to start with and one signal make two, so two polls succeed and the third finds zero.
  Semaphore semaphore(1);
  semaphore.signal();
  EXPECT_TRUE(semaphore.wait(0));
  EXPECT_TRUE(semaphore.wait(0));
  EXPECT_FALSE(semaphore.wait(0));
}

TEST(SemaphoreTest, SignalFromAnotherThreadWakesTheWaiter) {
  Semaphore semaphore;
  std::thread signaller([&] { semaphore.signal(); });
  EXPECT_TRUE(semaphore.wait(30));
  signaller.join();
}

TEST(SerialQueueTest, RunsInOrderOnOneThreadThatKnowsItself) {
  SerialQueue queue("com.zelk.test");
  std::vector<int> order;
  std::atomic<bool> alwaysCurrent{true};
  for (int i = 0; i < 20; ++i) {
    queue.async([&, i] {
      order.push_back(i);
      if (!queue.isCurrent() || SerialQueue::currentLabel() != "com.zelk.test") {
        alwaysCurrent = false;
      }
    });
  }
  // An empty job behind the twenty others: once it has run, so have they, and `order`, which has
  // no lock, can be read here.
  queue.sync([] {});
  EXPECT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(alwaysCurrent);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(SerialQueue::currentLabel(), "");
}

TEST(SerialQueueTest, SyncFromTheQueueRunsInline) {
  SerialQueue queue("q");
  bool ranInline = false;
  // The inner call is made on the worker itself; queued like other work, it would wait for a
  // thread that is busy waiting for it.
  queue.sync([&] { queue.sync([&] { ranInline = queue.isCurrent(); }); });
  EXPECT_TRUE(ranInline);
}

TEST(SerialQueueTest, SyncPassesExceptionsBack) {
  SerialQueue queue("q");
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  int after = 0;
  // The worker has to outlive the exception, so a later job still runs.
  queue.sync([&] { after = 1; });
  EXPECT_EQ(after, 1);
}

TEST(SerialQueueTest, OtherQueueIsNotCurrent) {
  SerialQueue first("first");
  SerialQueue second("second");
  bool secondIsCurrent = true;
  std::string label;
  first.sync([&] {
    secondIsCurrent = second.isCurrent();
    label = SerialQueue::currentLabel();
  });
  EXPECT_FALSE(secondIsCurrent);
  EXPECT_EQ(label, "first");
}

TEST(SerialQueueTest, DestructorRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue("q");
    // No sync follows: the destructor must finish the backlog before it returns, or a late job
    // could still be counting while `ran` is checked.
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(ran, 10);
}

TEST(SerialQueueTest, LastOwnerReleasedFromItsOwnWorkStillDrains) {
  auto queue = std::make_shared<SerialQueue>("self");
  Semaphore gate;
  Semaphore done;
  // Holds the worker until the test has dropped its own owner, so the reset in the next job is the
  // last one and destroys the queue on its own thread, with a third job still waiting.
  queue->async([&] { gate.wait(); });
  queue->async([q = queue]() mutable { q.reset(); });  // drops the last owner on the worker
  queue->async([&] { done.signal(); });
  queue.reset();
  gate.signal();
  EXPECT_TRUE(done.wait(30));
}

// Threads of this process, as the kernel lists them.
std::size_t threadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(SerialQueueTest, AQueueStartsItsWorkerOnlyWithItsFirstWork) {
  const std::size_t before = threadCount();
  std::vector<std::unique_ptr<SerialQueue>> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<SerialQueue>("idle"));
  // At most, not equal: a thread left from an earlier test may still end between the two counts.
  EXPECT_LE(threadCount(), before);  // made but never used: no threads
  idle.clear();                      // and nothing to join

  SerialQueue used("used");
  Semaphore ran;
  used.async([&] { ran.signal(); });
  EXPECT_TRUE(ran.wait(30));
  bool onQueue = false;
  used.sync([&] { onQueue = used.isCurrent(); });
  EXPECT_TRUE(onQueue);
}

}  // namespace
}  // namespace zelk
