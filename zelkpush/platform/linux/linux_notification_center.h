// LinuxNotificationCenter: the notification centre kept on disk, so the tool, the host and other
// processes on one home see the same delivered notifications. Any thread may call; a mutex and an
// flock on a side file serialise every read-modify-write, also across processes and instances.
// getDeliveredNotifications completions run on the centre's own worker thread, which the
// destructor drains and joins.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zelkpush/platform/dispatch.h"
#include "zelkpush/platform/file_system.h"
#include "zelkpush/platform/notification_center.h"

namespace zelk {

class LinuxNotificationCenter : public NotificationCenter {
 public:
  // directory: where delivered.json lives (<home>/Library/Notifications); created on demand.
  // clock: the delivery date of added notifications, seconds since 1970.
  LinuxNotificationCenter(std::shared_ptr<FileSystem> files, std::string directory,
                          std::function<double()> clock);
  ~LinuxNotificationCenter() override;

  void getDeliveredNotifications(DeliveredCompletion completion) override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  void addDeliveredNotification(const UNNotificationRequest& request) override;
  std::vector<UNNotification> deliveredNotifications() const override;

  const std::string& storePath() const { return storePath_; }
  // The list as it is on disk, read without taking the side file's lock (writes are atomic
  // renames) and creating nothing; none when the store exists but cannot be read as a list.
  std::optional<std::vector<UNNotification>> readStore() const;

 private:
  // None when the store file exists but cannot be read as a list (the caller holds the locks).
  std::optional<std::vector<UNNotification>> load() const;
  bool store(const std::vector<UNNotification>& notifications);
  void modify(const std::function<void(std::vector<UNNotification>&)>& change);

  std::shared_ptr<FileSystem> files_;
  std::string directory_;
  std::string storePath_;
  std::string lockPath_;
  std::function<double()> clock_;
  mutable std::mutex mutex_;
  SerialQueue completions_{"com.zelk.notification-center"};  // last: drained first on destruction
};

}  // namespace zelk
