// LinuxNotificationCenter: the notification centre kept on disk, so the tool, the host and other
// processes on one home see the same delivered notifications. It keeps the newest notifications
// only (a bound set at construction), so a push costs the same however many came before. Any
// thread may call; a mutex and an flock on a side file serialise every read-modify-write, also
// across processes and instances; the list is parsed again only when the file changed, and each
// entry's text is kept beside its parsed form so a write prints only the entries that are new.
// getDeliveredNotifications completions run on the centre's own worker thread, which the
// destructor drains and joins.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zelkpush/base/limits.h"
#include "zelkpush/platform/dispatch.h"
#include "zelkpush/platform/file_snapshot.h"
#include "zelkpush/platform/file_system.h"
#include "zelkpush/platform/notification_center.h"

namespace zelk {

class LinuxNotificationCenter : public NotificationCenter {
 public:
  // directory: where delivered.json lives (<home>/Library/Notifications); created on demand.
  // clock: the delivery date of added notifications, seconds since 1970.
  // maxDelivered: how many notifications the list keeps; adding one more drops the oldest.
  // maxValueDepth: the platform's Limits::maxValueDepth; a delivered payload may nest that deep,
  // a deeper one is refused, and the list is read by the same bound.
  LinuxNotificationCenter(std::shared_ptr<FileSystem> files, std::string directory,
                          std::function<double()> clock,
                          std::size_t maxDelivered = Limits{}.maxDeliveredNotifications,
                          std::size_t maxValueDepth = Limits{}.maxValueDepth);
  ~LinuxNotificationCenter() override;

  void getDeliveredNotifications(DeliveredCompletion completion) override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  Status addDeliveredNotification(const UNNotificationRequest& request) override;
  std::vector<UNNotification> deliveredNotifications() const override;

  const std::string& storePath() const { return storePath_; }
  // The list as it is on disk, read without taking the side file's lock (writes are atomic
  // renames) and creating nothing; none when the store exists but cannot be read as a list.
  std::optional<std::vector<UNNotification>> readStore() const;

  // The list as read: none when the store file exists but cannot be read as a list.
  using Loaded = std::optional<std::vector<UNNotification>>;
  // One delivered notification and its text in the file; the text is empty until it is written.
  struct Entry {
    UNNotification notification;
    std::string text;
  };
  using Entries = std::optional<std::vector<Entry>>;

 private:
  // The list as it is on disk (the caller holds the locks); exactly: compared by its bytes, for a
  // read-modify-write (see FileSnapshot).
  const Entries& load(bool exactly) const;
  // Writes the list and fills in the text of new entries; bytes gets what was written.
  Status store(std::vector<Entry>& entries, Bytes& bytes);
  // One locked read-modify-write of the list; a failure leaves the file as it was.
  Status modify(const std::function<void(std::vector<Entry>&)>& change);

  std::shared_ptr<FileSystem> files_;
  std::string directory_;
  std::string storePath_;
  std::string lockPath_;
  std::function<double()> clock_;
  std::size_t maxDelivered_;
  std::size_t maxValueDepth_;
  mutable std::mutex mutex_;
  mutable FileSnapshot<Entries> snapshot_;                   // guarded by mutex_ and the file lock
  SerialQueue completions_{"com.zelk.notification-center"};  // last: drained first on destruction
};

}  // namespace zelk
