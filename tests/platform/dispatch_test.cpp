// Dispatch: semaphores with deadlines and serial queues.
#include "zelkpush/platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace zelk {
namespace {

TEST(SemaphoreTest, DeadlinePassesWithoutSignal) {
  Semaphore semaphore;
  EXPECT_FALSE(semaphore.wait(0.05));
  EXPECT_FALSE(semaphore.wait(0));
  EXPECT_FALSE(semaphore.wait(-1));
}

TEST(SemaphoreTest, SignalsAreCounted) {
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
  queue.sync([&] { queue.sync([&] { ranInline = queue.isCurrent(); }); });
  EXPECT_TRUE(ranInline);
}

TEST(SerialQueueTest, SyncPassesExceptionsBack) {
  SerialQueue queue("q");
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  int after = 0;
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
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(ran, 10);
}

TEST(SerialQueueTest, LastOwnerReleasedFromItsOwnWorkStillDrains) {
  auto queue = std::make_shared<SerialQueue>("self");
  Semaphore gate;
  Semaphore done;
  queue->async([&] { gate.wait(); });
  queue->async([q = queue]() mutable { q.reset(); });  // drops the last owner on the worker
  queue->async([&] { done.signal(); });
  queue.reset();
  gate.signal();
  EXPECT_TRUE(done.wait(30));
}

}  // namespace
}  // namespace zelk
