// The request gate: one turn at a time, the next request let in only when the last copy of the
// turn goes, whichever thread drops it, and every waiting request let in at last. Each test
// waits for the events themselves: a thread says it is about to enter, and the order in which
// things happened is kept in a log; a gate that let two in would show it in the log or the count.
#include "zelkpush/pipeline/request_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelk {
namespace {

// What happened, in order, from any thread; and a way to wait until something has.
class EventLog {
 public:
  void add(const std::string& event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
  }
  void waitFor(const std::string& event) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return contains(event); });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  bool contains(const std::string& event) const {
    for (const std::string& e : events_) {
      if (e == event) return true;
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// A request on its own thread: says it is about to enter, enters, says so, and leaves at once.
std::thread enteringThread(RequestGate& gate, EventLog& log, const std::string& name) {
  return std::thread([&gate, &log, name] {
    log.add(name + " waits");
    RequestGate::Turn turn = gate.enter();
    log.add(name + " entered");
  });
}

TEST(RequestGateTest, TheNextRequestEntersOnlyWhenTheTurnIsDropped) {
  RequestGate gate;
  EventLog log;
  RequestGate::Turn first = gate.enter();
  std::thread second = enteringThread(gate, log, "second");
  log.waitFor("second waits");
  log.add("first leaves");
  first.reset();
  second.join();
  EXPECT_EQ(log.events(),
            (std::vector<std::string>{"second waits", "first leaves", "second entered"}));
}

TEST(RequestGateTest, EveryCopyOfTheTurnHoldsTheGate) {
  RequestGate gate;
  EventLog log;
  RequestGate::Turn turn = gate.enter();
  RequestGate::Turn copy = turn;
  turn.reset();
  std::thread next = enteringThread(gate, log, "next");
  log.waitFor("next waits");
  log.add("copy dropped");
  copy.reset();
  next.join();
  EXPECT_EQ(log.events(), (std::vector<std::string>{"next waits", "copy dropped", "next entered"}));
}

// A request's turn goes with its show event, which may be sent from a download's thread.
TEST(RequestGateTest, ATurnDroppedOnAnotherThreadLetsTheNextIn) {
  RequestGate gate;
  RequestGate::Turn turn = gate.enter();
  std::thread([held = std::move(turn)]() mutable { held.reset(); }).join();
  RequestGate::Turn again = gate.enter();
  EXPECT_TRUE(again);
  again.reset();
  EXPECT_TRUE(gate.enter());  // and the same thread may come back once it has left
}

TEST(RequestGateTest, EveryWaitingRequestGetsInOneAtATime) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  RequestGate gate;
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  int entries = 0;  // written only inside a turn: a race here is the gate's fault
  {
    RequestGate::Turn held = gate.enter();  // everyone queues behind this first
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          RequestGate::Turn turn = gate.enter();
          const int now = ++inside;
          int most = mostInside.load();
          while (now > most && !mostInside.compare_exchange_weak(most, now)) {
          }
          ++entries;
          std::this_thread::yield();  // gives another thread the chance to come in wrongly
          --inside;
        }
      });
    }
    held.reset();
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(entries, kThreads * kRounds);
  EXPECT_EQ(mostInside.load(), 1);
}

}  // namespace
}  // namespace zelk
