#include "zelkpush/platform/linux/linux_notification_center.h"

#include <algorithm>
#include <set>

#include "zelkpush/platform/file_lock.h"
#include "zelkpush/platform/json_text.h"
#include "zelkpush/platform/limits.h"

namespace zelk {
namespace {

constexpr int kFormatVersion = 1;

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

LinuxNotificationCenter::Loaded parseStore(const std::optional<Bytes>& bytes) {
  std::vector<UNNotification> notifications;
  if (!bytes) return notifications;  // nothing delivered yet
  // A delivered payload may nest as deep as the depth limit allows; the store wraps it in four
  // more levels (store, list, notification, content). Deeper text is no store of ours.
  constexpr std::size_t kStoreLevels = 4;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::optional<Value> parsed = parseJsonValue(text, Limits{}.maxValueDepth + kStoreLevels);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Value& json = *parsed;
  const auto list = json.find("notifications");
  if (list == json.end() || !list->is_array()) return std::nullopt;
  for (const auto& item : *list) {
    if (auto notification = notificationFromJson(item)) {
      notifications.push_back(std::move(*notification));
    }
  }
  return notifications;
}

}  // namespace

LinuxNotificationCenter::LinuxNotificationCenter(std::shared_ptr<FileSystem> files,
                                                 std::string directory,
                                                 std::function<double()> clock,
                                                 std::size_t maxDelivered)
    : files_(std::move(files)),
      directory_(std::move(directory)),
      storePath_(appendPathComponent(directory_, "delivered.json")),
      lockPath_(appendPathComponent(directory_, "delivered.lock")),
      clock_(std::move(clock)),
      maxDelivered_(maxDelivered) {
  // Starts the worker now: a new thread's first turn on a CPU can take tens of milliseconds on a
  // busy machine, and the first reader (a push's de-duplication) waits on it with a deadline.
  completions_.async([] {});
}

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
  FileLock fileLock(lockPath_, FileLock::Mode::kShared);
  const Loaded& notifications = load(/*exactly=*/false);
  return notifications ? *notifications : std::vector<UNNotification>{};
}

std::optional<std::vector<UNNotification>> LinuxNotificationCenter::readStore() const {
  if (!files_->fileExists(storePath_)) return std::vector<UNNotification>{};
  const std::optional<Bytes> bytes = files_->readFile(storePath_);
  if (!bytes) return std::nullopt;  // there, but not readable
  return parseStore(bytes);
}

const LinuxNotificationCenter::Loaded& LinuxNotificationCenter::load(bool exactly) const {
  return exactly ? snapshot_.readExactly(*files_, storePath_, parseStore)
                 : snapshot_.read(*files_, storePath_, parseStore);
}

std::optional<Bytes> LinuxNotificationCenter::store(
    const std::vector<UNNotification>& notifications) {
  Value list = Value::array();
  for (const auto& notification : notifications) list.push_back(notificationToJson(notification));
  const Value json = {{"version", kFormatVersion}, {"notifications", std::move(list)}};
  // Invalid UTF-8 in a payload is replaced rather than failing the whole store.
  const std::string text = json.dump(2, ' ', false, Value::error_handler_t::replace) + "\n";
  Bytes bytes = bytesFromString(text);
  if (!files_->writeFileAtomically(storePath_, bytes)) return std::nullopt;
  return bytes;
}

void LinuxNotificationCenter::modify(
    const std::function<void(std::vector<UNNotification>&)>& change) {
  std::lock_guard lock(mutex_);
  files_->createDirectory(directory_);
  FileLock fileLock(lockPath_);
  const Loaded& loaded = load(/*exactly=*/true);
  std::vector<UNNotification> notifications;
  if (loaded) {
    notifications = *loaded;
  } else {
    // An unreadable store is kept aside for inspection instead of being overwritten.
    files_->removeItem(storePath_ + ".corrupt");
    files_->moveItem(storePath_, storePath_ + ".corrupt");
  }
  change(notifications);
  // The newest are at the end; the oldest beyond the bound are dropped.
  if (notifications.size() > maxDelivered_) {
    notifications.erase(notifications.begin(),
                        notifications.end() - static_cast<std::ptrdiff_t>(maxDelivered_));
  }
  if (std::optional<Bytes> written = store(notifications)) {
    // Every writer holds the exclusive file lock, so the file now is the one just written.
    snapshot_.remember(*files_, storePath_, std::move(notifications), std::move(*written));
  } else {
    snapshot_.forget();
  }
}

}  // namespace zelk
