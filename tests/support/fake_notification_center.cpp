/*
 * Keeps delivered notifications in a list under one mutex and answers each query from a thread of
 * its own, so the caller never waits for the completion.
 */
#include "tests/support/fake_notification_center.h"

#include <algorithm>
#include <chrono>

namespace zelk::testing {

FakeNotificationCenter::~FakeNotificationCenter() {
  drain();
}

void FakeNotificationCenter::setMode(Mode mode, double delaySeconds) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
  delaySeconds_ = delaySeconds;
}

void FakeNotificationCenter::getDeliveredNotifications(DeliveredCompletion completion) {
  // Counted before the mode is looked at, so unanswered calls count too.
  ++getCalls_;
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::Never || !completion) return;
  const double delay = mode_ == Mode::Delayed ? delaySeconds_ : 0;
  threads_.emplace_back([this, delay, completion = std::move(completion)] {
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    // The list is read after the delay, so a notification removed meanwhile is absent.
    completion(deliveredNotifications());
    ++completionsRun_;
  });
}

void FakeNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mutex_);
  removals_.push_back(identifiers);
  std::erase_if(delivered_, [&](const UNNotification& n) {
    return std::find(identifiers.begin(), identifiers.end(), n.request.identifier) !=
           identifiers.end();
  });
}

Status FakeNotificationCenter::addDeliveredNotification(const UNNotificationRequest& request) {
  std::lock_guard lock(mutex_);
  // A request with a known identifier replaces the old entry and moves to the end, dated one
  // second after the previous addition.
  std::erase_if(delivered_, [&](const UNNotification& n) {
    return n.request.identifier == request.identifier;
  });
  delivered_.push_back(UNNotification{request, clock_});
  clock_ += 1;
  return Status::ok();
}

std::vector<UNNotification> FakeNotificationCenter::deliveredNotifications() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::vector<std::vector<std::string>> FakeNotificationCenter::removalCalls() const {
  std::lock_guard lock(mutex_);
  return removals_;
}

void FakeNotificationCenter::drain() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Joining must happen without the mutex: a completion thread needs it in
    // deliveredNotifications() and would otherwise deadlock with this call.
    threads.swap(threads_);
  }
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace zelk::testing
