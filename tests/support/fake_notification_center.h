// FakeNotificationCenter: an in-memory notification centre for tests. Completions of
// getDeliveredNotifications run on a thread of the fake after an optional delay, or never, so
// tests can drive bounded waits and late completions. Any thread may call; the destructor waits
// for every completion thread that was started (a never-answering call is simply dropped).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelkpush/platform/notification_center.h"

namespace zelk::testing {

class FakeNotificationCenter : public NotificationCenter {
 public:
  enum class Mode { Immediate, Delayed, Never };

  FakeNotificationCenter() = default;
  ~FakeNotificationCenter() override;
  FakeNotificationCenter(const FakeNotificationCenter&) = delete;
  FakeNotificationCenter& operator=(const FakeNotificationCenter&) = delete;

  // How later getDeliveredNotifications calls answer; the delay is in seconds.
  void setMode(Mode mode, double delaySeconds = 0);

  void getDeliveredNotifications(DeliveredCompletion completion) override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  Status addDeliveredNotification(const UNNotificationRequest& request) override;
  std::vector<UNNotification> deliveredNotifications() const override;

  // What the tests check afterwards.
  std::vector<std::vector<std::string>> removalCalls() const;
  int getCalls() const { return getCalls_; }
  int completionsRun() const { return completionsRun_; }
  // Waits until every started completion thread has finished.
  void drain();

 private:
  mutable std::mutex mutex_;
  std::vector<UNNotification> delivered_;
  std::vector<std::vector<std::string>> removals_;
  Mode mode_ = Mode::Immediate;
  double delaySeconds_ = 0;
  std::vector<std::thread> threads_;
  std::atomic<int> getCalls_{0};
  std::atomic<int> completionsRun_{0};
  double clock_ = 1'700'000'000;
};

}  // namespace zelk::testing
