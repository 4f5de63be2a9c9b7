// LinuxNotificationCenter: the notification centre kept on disk, so the tool, the host and other
// processes on one home see the same delivered notifications. It keeps the newest notifications
// only (a bound set at construction), so a push costs the same however many came before. Any
// thread may call; a mutex and an flock on a side file serialise every read-modify-write, also
// across processes and instances; the list is parsed again only when the file changed, and each
// entry's text is kept beside its parsed form so a write prints only the entries that are new.
// getDeliveredNotifications completions run on the centre's own worker thread, which the
// destructor drains and joins; they are lent the kept list rather than handed a copy.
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

  // One read of the list: the notifications, oldest first, and beside each its text in the file
  // (empty until it is written). Completions are lent the notifications without a copy; how many
  // are running with them is counted under the centre's mutex, and a change made while any runs
  // goes to a copy, so a lent list never changes under its reader.
  struct Shared {
    std::vector<UNNotification> notifications;
    std::size_t lent = 0;
  };
  struct List {
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::vector<std::string> texts;
  };
  // The list as read: none when the store file exists but cannot be read as a list.
  using Entries = std::optional<List>;

 private:
  // The list as it is on disk (the caller holds the locks); exactly: compared by its bytes, for a
  // read-modify-write (see FileSnapshot).
  const Entries& load(bool exactly) const;
  // Writes the list and fills in the text of new entries; bytes gets what was written.
  Status store(List& list, Bytes& bytes);
  // One locked read-modify-write of the list; a failure leaves the file as it was. The change
  // gets a list no completion has been lent.
  Status modify(const std::function<void(List&)>& change);
  // The kept list's notifications, counted as lent until given back; none when there is no
  // list or it cannot be read.
  std::shared_ptr<Shared> lend() const;
  void giveBack(const std::shared_ptr<Shared>& lent) const;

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
