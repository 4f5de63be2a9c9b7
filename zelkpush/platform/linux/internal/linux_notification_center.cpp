#include "zelkpush/platform/linux/internal/linux_notification_center.h"

#include <algorithm>
#include <set>

#include "zelkpush/base/internal/json_text.h"
#include "zelkpush/base/limits.h"
#include "zelkpush/platform/internal/file_lock.h"

namespace zelk {
namespace {

Value notificationToJson(const UNNotification& notification) {
  return {{"identifier", notification.request.identifier},
          {"date", notification.date},
          {"content", contentToJson(notification.request.content)}};
}

// Takes the parsed entry over (its user info is moved, not copied).
std::optional<UNNotification> notificationFromJson(Value&& json) {
  if (!json.is_object()) return std::nullopt;
  const auto identifier = json.find("identifier");
  if (identifier == json.end() || !identifier->is_string()) return std::nullopt;
  UNNotification notification;
  notification.request.identifier = identifier->get<std::string>();
  const auto date = json.find("date");
  if (date != json.end() && date->is_number()) notification.date = date->get<double>();
  const auto content = json.find("content");
  if (content != json.end()) notification.request.content = contentFromJson(std::move(*content));
  return notification;
}

// The store as this centre writes it: two-space indents, the list before the version, one
// notification per element. Strings are escaped, so no line inside an entry is one of these.
constexpr std::string_view kHead = "{\n  \"notifications\": [\n";
constexpr std::string_view kTail = "\n  ],\n  \"version\": 1\n}\n";
constexpr std::string_view kEmptyStore = "{\n  \"notifications\": [],\n  \"version\": 1\n}\n";
constexpr std::string_view kEntryEnd = "\n    }";
constexpr std::string_view kSeparator = ",\n";
constexpr std::string_view kBoundary = "\n    },\n";  // kEntryEnd, then kSeparator
constexpr std::string_view kEntryIndent = "    ";

// A delivered payload may nest as deep as the depth limit allows; the store wraps it in four
// more levels (store, list, notification, content), an entry in two. Deeper text is no store of
// ours, and a deeper payload is never written.
constexpr std::size_t kStoreLevels = 4;
constexpr std::size_t kEntryLevels = 2;

std::string_view textOf(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The text of one entry as it stands in the list: its own two-space layout, moved in by the
// four spaces of its depth, so the file reads as if the whole store had been printed at once.
std::string entryText(const Value& entry) {
  // Invalid UTF-8 in a payload is replaced rather than failing the whole store.
  const std::string own = entry.dump(2, ' ', false, Value::error_handler_t::replace);
  std::string text(kEntryIndent);
  text.reserve(own.size() + own.size() / 8);
  for (const char c : own) {
    text += c;
    if (c == '\n') text += kEntryIndent;
  }
  return text;
}

using List = LinuxNotificationCenter::List;

void append(List& list, UNNotification&& notification, std::string text) {
  list.shared->notifications.push_back(std::move(notification));
  list.texts.push_back(std::move(text));
}

// Removes the notifications `doomed` picks, with their texts.
template <class Pick>
void removeIf(List& list, Pick doomed) {
  auto& notifications = list.shared->notifications;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < notifications.size(); ++i) {
    if (doomed(notifications[i])) continue;
    if (kept != i) {
      notifications[kept] = std::move(notifications[i]);
      list.texts[kept] = std::move(list.texts[i]);
    }
    ++kept;
  }
  notifications.erase(notifications.begin() + static_cast<std::ptrdiff_t>(kept),
                      notifications.end());
  list.texts.erase(list.texts.begin() + static_cast<std::ptrdiff_t>(kept), list.texts.end());
}

void dropOldest(List& list, std::size_t count) {
  auto& notifications = list.shared->notifications;
  notifications.erase(notifications.begin(),
                      notifications.begin() + static_cast<std::ptrdiff_t>(count));
  list.texts.erase(list.texts.begin(), list.texts.begin() + static_cast<std::ptrdiff_t>(count));
}

// The store split at its entries, each parsed on its own with its text kept: none when the text
// does not have the layout this centre writes (then the whole text is parsed as JSON instead).
std::optional<List> parseLaidOutStore(std::string_view text, std::size_t maxValueDepth) {
  List entries;
  if (text == kEmptyStore) return entries;
  if (text.size() < kHead.size() + kTail.size() || !text.starts_with(kHead) ||
      !text.ends_with(kTail)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(kHead.size(), text.size() - kHead.size() - kTail.size());
  const std::size_t maxDepth = maxValueDepth + kEntryLevels;
  while (true) {
    const std::size_t end = rest.find(kBoundary);
    const std::string_view item =
        end == std::string_view::npos ? rest : rest.substr(0, end + kEntryEnd.size());
    std::optional<Value> parsed = parseJsonValue(item, maxDepth);
    if (!parsed) return std::nullopt;
    // Entries that are no notification are dropped, as from any store.
    if (auto notification = notificationFromJson(std::move(*parsed))) {
      append(entries, std::move(*notification), std::string(item));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + kEntryEnd.size() + kSeparator.size());
  }
  return entries;
}

LinuxNotificationCenter::Entries parseStore(const std::optional<Bytes>& bytes,
                                            std::size_t maxValueDepth) {
  List entries;
  if (!bytes) return entries;  // nothing delivered yet
  const std::string_view text = textOf(*bytes);
  if (auto laidOut = parseLaidOutStore(text, maxValueDepth)) return laidOut;
  // Any other layout of a JSON store is read as well; its entries are printed again when written.
  std::optional<Value> parsed = parseJsonValue(text, maxValueDepth + kStoreLevels);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Value& json = *parsed;
  const auto list = json.find("notifications");
  if (list == json.end() || !list->is_array()) return std::nullopt;
  for (auto& item : *list) {
    if (auto notification = notificationFromJson(std::move(item))) {
      append(entries, std::move(*notification), std::string());
    }
  }
  return entries;
}

}  // namespace

LinuxNotificationCenter::LinuxNotificationCenter(std::shared_ptr<FileSystem> files,
                                                 std::string directory,
                                                 std::function<double()> clock,
                                                 std::size_t maxDelivered,
                                                 std::size_t maxValueDepth)
    : files_(std::move(files)),
      directory_(std::move(directory)),
      storePath_(appendPathComponent(directory_, "delivered.json")),
      lockPath_(appendPathComponent(directory_, "delivered.lock")),
      clock_(std::move(clock)),
      maxDelivered_(maxDelivered),
      maxValueDepth_(maxValueDepth) {
  // Starts the worker now: a new thread's first turn on a CPU can take tens of milliseconds on a
  // busy machine, and the first reader (a push's de-duplication) waits on it with a deadline.
  completions_.async([] {});
}

LinuxNotificationCenter::~LinuxNotificationCenter() = default;

void LinuxNotificationCenter::getDeliveredNotifications(DeliveredCompletion completion) {
  if (!completion) return;
  // The list is read on the worker too, so the caller never waits for the disk. The completion
  // runs without the centre's locks: it may change the list, which then changes a copy.
  completions_.async([this, completion = std::move(completion)] {
    const std::shared_ptr<Shared> lent = lend();
    struct GiveBack {
      const LinuxNotificationCenter& center;
      const std::shared_ptr<Shared>& lent;
      ~GiveBack() { center.giveBack(lent); }
    } giveBack{*this, lent};
    static const std::vector<UNNotification> kNone;
    completion(lent ? lent->notifications : kNone);
  });
}

std::shared_ptr<LinuxNotificationCenter::Shared> LinuxNotificationCenter::lend() const {
  std::lock_guard lock(mutex_);
  if (!files_->fileExists(storePath_)) return nullptr;
  FileLock fileLock(lockPath_, FileLock::Mode::kShared);
  const Entries& entries = load(/*exactly=*/false);
  if (!entries) return nullptr;
  ++entries->shared->lent;
  return entries->shared;
}

void LinuxNotificationCenter::giveBack(const std::shared_ptr<Shared>& lent) const {
  if (!lent) return;
  std::lock_guard lock(mutex_);
  --lent->lent;
}

void LinuxNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
  if (identifiers.empty()) return;
  const std::set<std::string> doomed(identifiers.begin(), identifiers.end());
  // A removal answers nothing (the centre's interface): a list that cannot be rewritten keeps
  // showing them, as the centre does when it is unavailable.
  modify([&](List& list) {
    removeIf(list, [&](const UNNotification& notification) {
      return doomed.count(notification.request.identifier) > 0;
    });
  }).ignore();
}

Status LinuxNotificationCenter::addDeliveredNotification(const UNNotificationRequest& request) {
  UNNotification notification{request, clock_ ? clock_() : 0};
  // Printed once, outside the lock; a payload deeper than the list is read by would make the
  // whole list unreadable, so it is refused.
  const Value json = notificationToJson(notification);
  if (!isWithinDepth(json, maxValueDepth_ + kEntryLevels)) {
    return Status::failure("the notification nests deeper than " + std::to_string(maxValueDepth_) +
                           " levels")
        .within("cannot write the delivered list");
  }
  std::string text = entryText(json);
  return modify([&](List& list) {
    // A request with the identifier of a delivered one replaces it and becomes the newest.
    removeIf(list, [&](const UNNotification& delivered) {
      return delivered.request.identifier == request.identifier;
    });
    append(list, std::move(notification), std::move(text));
  });
}

std::vector<UNNotification> LinuxNotificationCenter::deliveredNotifications() const {
  std::lock_guard lock(mutex_);
  if (!files_->fileExists(storePath_)) return {};
  FileLock fileLock(lockPath_, FileLock::Mode::kShared);
  const Entries& entries = load(/*exactly=*/false);
  if (!entries) return {};
  return entries->shared->notifications;
}

std::optional<std::vector<UNNotification>> LinuxNotificationCenter::readStore() const {
  if (!files_->fileExists(storePath_)) return std::vector<UNNotification>{};
  const std::optional<Bytes> bytes = files_->readFile(storePath_);
  if (!bytes) return std::nullopt;  // there, but not readable
  Entries entries = parseStore(bytes, maxValueDepth_);
  if (!entries) return std::nullopt;
  return std::move(entries->shared->notifications);
}

const LinuxNotificationCenter::Entries& LinuxNotificationCenter::load(bool exactly) const {
  // No bytes is an empty list only when there is no file: one that is there but cannot be read
  // (no permission, an I/O error) is unreadable, so a change moves it aside instead of writing
  // over it.
  const auto parse = [this](const std::optional<Bytes>& bytes) -> Entries {
    if (!bytes && files_->fileExists(storePath_)) return std::nullopt;
    return parseStore(bytes, maxValueDepth_);
  };
  return exactly ? snapshot_.readExactly(*files_, storePath_, parse)
                 : snapshot_.read(*files_, storePath_, parse);
}

Status LinuxNotificationCenter::store(List& list, Bytes& bytes) {
  const auto& notifications = list.shared->notifications;
  std::size_t size = kHead.size() + kTail.size();
  for (std::size_t i = 0; i < notifications.size(); ++i) {
    // Entries read from the file keep their text; only new ones (or ones read from a store of
    // another layout) are printed.
    std::string& entry = list.texts[i];
    if (entry.empty()) entry = entryText(notificationToJson(notifications[i]));
    size += entry.size() + kSeparator.size();
  }
  std::string text;
  if (notifications.empty()) {
    text = kEmptyStore;
  } else {
    text.reserve(size);
    text += kHead;
    for (std::size_t i = 0; i < list.texts.size(); ++i) {
      if (i > 0) text += kSeparator;
      text += list.texts[i];
    }
    text += kTail;
  }
  // From a byte pointer, so the copy is one memmove rather than a char-by-char conversion.
  const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
  bytes.assign(begin, begin + text.size());
  return files_->writeFileAtomically(storePath_, bytes).within("cannot write the delivered list");
}

Status LinuxNotificationCenter::modify(const std::function<void(List&)>& change) {
  std::lock_guard lock(mutex_);
  if (Status made = files_->createDirectory(directory_); !made) return made;
  FileLock fileLock(lockPath_);
  // Unlocked, this write could undo another process's.
  if (!fileLock.held()) return fileLock.status().within("cannot lock the delivered list");
  // The kept list is taken rather than copied (a hundred payloads): the snapshot forgets it
  // until the write below tells it what the file now holds.
  load(/*exactly=*/true);
  Entries loaded = snapshot_.take();
  snapshot_.forget();
  List list;
  if (loaded) {
    list = std::move(*loaded);
    // A completion still reading these notifications keeps them as they were.
    if (list.shared->lent > 0)
      list.shared = std::make_shared<Shared>(Shared{list.shared->notifications});
  } else if (Status kept = moveUnreadableStoreAside(*files_, storePath_); !kept) {
    return kept.within("cannot move the unreadable delivered list aside");
  }
  change(list);
  // The newest are at the end; the oldest beyond the bound are dropped.
  const std::size_t count = list.shared->notifications.size();
  if (count > maxDelivered_) dropOldest(list, count - maxDelivered_);
  Bytes written;
  Status stored = store(list, written);
  // Every writer holds the exclusive file lock, so the file now is the one just written.
  if (stored) {
    snapshot_.remember(*files_, storePath_, std::move(list), std::move(written));
  } else if (!loaded) {
    putUnreadableStoreBack(*files_, storePath_);
  }
  return stored;
}

}  // namespace zelk
