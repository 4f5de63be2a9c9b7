#include "zelkpush/platform/linux/linux_notification_center.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace zelk {
namespace {

constexpr int kFormatVersion = 1;

// Holds an flock on the centre's side lock file for one read or read-modify-write.
class FileLock {
 public:
  FileLock(const std::string& path, int operation)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) {
      while (::flock(fd_, operation) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

Value notificationToJson(const UNNotification& notification) {
  return {{"identifier", notification.request.identifier},
          {"date", notification.date},
          {"content", contentToJson(notification.request.content)}};
}

std::optional<UNNotification> notificationFromJson(const Value& json) {
  if (!json.is_object()) return std::nullopt;
  const auto identifier = json.find("identifier");
  if (identifier == json.end() || !identifier->is_string()) return std::nullopt;
  UNNotification notification;
  notification.request.identifier = identifier->get<std::string>();
  const auto date = json.find("date");
  if (date != json.end() && date->is_number()) notification.date = date->get<double>();
  const auto content = json.find("content");
  if (content != json.end()) notification.request.content = contentFromJson(*content);
  return notification;
}

}  // namespace

LinuxNotificationCenter::LinuxNotificationCenter(std::shared_ptr<FileSystem> files,
                                                 std::string directory,
                                                 std::function<double()> clock)
    : files_(std::move(files)),
      directory_(std::move(directory)),
      storePath_(appendPathComponent(directory_, "delivered.json")),
      lockPath_(appendPathComponent(directory_, "delivered.lock")),
      clock_(std::move(clock)) {}

LinuxNotificationCenter::~LinuxNotificationCenter() = default;

void LinuxNotificationCenter::getDeliveredNotifications(DeliveredCompletion completion) {
  if (!completion) return;
  // The list is read on the worker too, so the caller never waits for the disk.
  completions_.async(
      [this, completion = std::move(completion)] { completion(deliveredNotifications()); });
}

void LinuxNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
  if (identifiers.empty()) return;
  const std::set<std::string> doomed(identifiers.begin(), identifiers.end());
  modify([&](std::vector<UNNotification>& notifications) {
    std::erase_if(notifications,
                  [&](const UNNotification& n) { return doomed.count(n.request.identifier) > 0; });
  });
}

void LinuxNotificationCenter::addDeliveredNotification(const UNNotificationRequest& request) {
  const double date = clock_ ? clock_() : 0;
  modify([&](std::vector<UNNotification>& notifications) {
    // A request with the identifier of a delivered one replaces it and becomes the newest.
    std::erase_if(notifications, [&](const UNNotification& n) {
      return n.request.identifier == request.identifier;
    });
    notifications.push_back(UNNotification{request, date});
  });
}

std::vector<UNNotification> LinuxNotificationCenter::deliveredNotifications() const {
  std::lock_guard lock(mutex_);
  if (!files_->fileExists(storePath_)) return {};
  FileLock fileLock(lockPath_, LOCK_SH);
  auto notifications = load();
  return notifications ? std::move(*notifications) : std::vector<UNNotification>{};
}

std::optional<std::vector<UNNotification>> LinuxNotificationCenter::readStore() const {
  if (!files_->fileExists(storePath_)) return std::vector<UNNotification>{};
  if (!files_->readFile(storePath_)) return std::nullopt;  // there, but not readable
  return load();
}

std::optional<std::vector<UNNotification>> LinuxNotificationCenter::load() const {
  std::vector<UNNotification> notifications;
  const auto bytes = files_->readFile(storePath_);
  if (!bytes) return notifications;  // nothing delivered yet
  const Value json = Value::parse(bytes->begin(), bytes->end(), nullptr, false);
  const auto list = json.is_object() ? json.find("notifications") : json.end();
  if (json.is_discarded() || !json.is_object() || list == json.end() || !list->is_array()) {
    return std::nullopt;
  }
  for (const auto& item : *list) {
    if (auto notification = notificationFromJson(item)) {
      notifications.push_back(std::move(*notification));
    }
  }
  return notifications;
}

bool LinuxNotificationCenter::store(const std::vector<UNNotification>& notifications) {
  Value list = Value::array();
  for (const auto& notification : notifications) list.push_back(notificationToJson(notification));
  const Value json = {{"version", kFormatVersion}, {"notifications", std::move(list)}};
  // Invalid UTF-8 in a payload is replaced rather than failing the whole store.
  const std::string text = json.dump(2, ' ', false, Value::error_handler_t::replace) + "\n";
  return files_->writeFileAtomically(storePath_, bytesFromString(text));
}

void LinuxNotificationCenter::modify(
    const std::function<void(std::vector<UNNotification>&)>& change) {
  std::lock_guard lock(mutex_);
  files_->createDirectory(directory_);
  FileLock fileLock(lockPath_, LOCK_EX);
  auto loaded = load();
  if (!loaded) {
    // An unreadable store is kept aside for inspection instead of being overwritten.
    files_->removeItem(storePath_ + ".corrupt");
    files_->moveItem(storePath_, storePath_ + ".corrupt");
  }
  std::vector<UNNotification> notifications;
  if (loaded) notifications = std::move(*loaded);
  change(notifications);
  store(notifications);
}

}  // namespace zelk
