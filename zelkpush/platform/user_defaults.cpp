#include "zelkpush/platform/user_defaults.h"

#include "zelkpush/base/number_text.h"
#include "zelkpush/base/property_list.h"
#include "zelkpush/platform/internal/file_lock.h"
#include "zelkpush/platform/property_list_store.h"

namespace zelk {
namespace {

std::string parentDirectory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

UserDefaults::UserDefaults(std::shared_ptr<FileSystem> files, std::string path)
    : UserDefaults(std::move(files), std::move(path), Options()) {}

UserDefaults::UserDefaults(std::shared_ptr<FileSystem> files, std::string path, Options options)
    : files_(std::move(files)), path_(std::move(path)), options_(options) {}

const Result<Value>& UserDefaults::currentLocked() const {
  return snapshot_.read(*files_, path_,
                        [this](const std::optional<Bytes>& bytes) { return parse(bytes); });
}

Result<Value> UserDefaults::parse(const std::optional<Bytes>& bytes) const {
  if (bytes) return propertyListStoreFromBytes(*bytes, options_.maxDepth);
  if (files_->fileExists(path_)) {
    return Status::failure(StatusCode::kUnreadable, "it cannot be read");
  }
  return missingPropertyListStore();  // an empty store
}

Value UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return currentLocked().value_or(Value::object());
}

Result<Value> UserDefaults::read() const {
  std::lock_guard lock(mutex_);
  return currentLocked();
}

std::optional<Value> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const Result<Value>& read = currentLocked();
  if (!read) return std::nullopt;
  const auto it = read->find(key);
  if (it == read->end()) return std::nullopt;
  return *it;
}

std::optional<std::string> defaultsStringValue(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (isNumberValue(value)) return numberDescription(value);
  return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  const auto value = objectForKey(key);
  return value ? defaultsStringValue(*value) : std::nullopt;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  const auto value = objectForKey(key);
  if (!value) return 0;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return doubleParse(value->get_ref<const std::string&>());
  return 0;
}

PropertyListWrite UserDefaults::serialise(const Value& dict) const {
  return propertyListBytes(dict, options_.format, options_.maxDepth, options_.unholdable);
}

Status UserDefaults::setObject(const Value& value, const std::string& key) {
  // Refuse early what the store cannot hold, so the store is left as it was.
  if (PropertyListWrite check = serialise(Value::object({{key, value}})); !check.bytes) {
    return Status::failure(StatusCode::kUnstorable, check.problem);
  }
  return updateDictionary([&](Value& dict) {
    dict[key] = value;
    return true;
  });
}

Status UserDefaults::setDouble(double value, const std::string& key) {
  return setObject(Value(value), key);
}

Status UserDefaults::removeObjectForKey(const std::string& key) {
  return updateDictionary([&](Value& dict) {
    dict.erase(key);
    return true;
  });
}

Status UserDefaults::setObjectKeepingUnreadable(const Value& value, const std::string& key) {
  if (PropertyListWrite check = serialise(Value::object({{key, value}})); !check.bytes) {
    return Status::failure(StatusCode::kUnstorable, std::move(check.problem));
  }
  return update(
      [&](Value& dict) {
        dict[key] = value;
        return true;
      },
      Unreadable::Keep);
}

Status UserDefaults::removeObjectKeepingUnreadable(const std::string& key) {
  return update(
      [&](Value& dict) {
        dict.erase(key);
        return true;
      },
      Unreadable::Keep);
}

Status UserDefaults::updateDictionary(const std::function<bool(Value&)>& change,
                                      Durability durability) {
  const Status status = update(change, Unreadable::StartAfresh, durability);
  return status.code() == StatusCode::kUnwritable ? status.within("cannot write " + path_) : status;
}

Status UserDefaults::update(const std::function<bool(Value&)>& change, Unreadable unreadable,
                            Durability durability) {
  std::lock_guard lock(mutex_);
  // Without the folder the write below fails, and that failure is the one answered.
  files_->createDirectory(parentDirectory(path_)).ignore();
  // An flock beside the store: two processes (or two stores on one file) never lose each other's
  // writes. The store itself is replaced by rename, so it cannot carry the lock.
  FileLock storeLock(FileLock::pathBeside(path_));
  // Unlocked, this write could undo another process's. The file system hears of it, so a watcher
  // of the writes sees why nothing was written.
  if (!storeLock.held()) {
    files_->lockNotTaken(FileLock::pathBeside(path_), storeLock.status());
    return storeLock.status().as(StatusCode::kUnwritable);
  }
  // Read whole under the lock and compared by its bytes, not its time stamps: a stale dictionary
  // here would write another writer's change away.
  const Result<Value>& read = snapshot_.readExactly(
      *files_, path_, [this](const std::optional<Bytes>& bytes) { return parse(bytes); });
  const bool unreadableFile = !read && read.status().code() != StatusCode::kNotFound;
  if (unreadableFile && unreadable == Unreadable::Keep) {
    return read.status().as(StatusCode::kUnreadable);
  }
  // The kept dictionary is changed in place of a copy: the snapshot holds what is written next,
  // gets it back when the change is not made, or reads the file again after a failure.
  Result<Value> taken = snapshot_.take();
  Value updated = taken ? std::move(*taken) : Value::object();
  if (!change(updated)) {
    if (taken) *taken = std::move(updated);
    snapshot_.giveBack(std::move(taken));
    return Status::ok();
  }
  snapshot_.forget();
  if (!updated.is_object()) {
    return Status::failure(StatusCode::kUnstorable, "only a dictionary is stored");
  }
  // An XML store (the extension log) copies the entries it printed last time that are unchanged.
  PropertyListWrite serialised = propertyListBytes(updated, options_.format, options_.maxDepth,
                                                   options_.unholdable, xmlEntries_);
  if (!serialised.bytes) {
    return Status::failure(StatusCode::kUnstorable, std::move(serialised.problem));
  }
  Bytes& bytes = *serialised.bytes;
  // A store file that cannot be read is kept aside instead of being written over. A folder in
  // the store's place is not a store: the write below fails on it.
  const bool movedAside = unreadableFile && !files_->isDirectory(path_);
  if (movedAside) {
    if (Status kept = moveUnreadableStoreAside(*files_, path_, taken.status().reason()); !kept) {
      return kept.within("cannot move the unreadable store aside").as(StatusCode::kUnwritable);
    }
  }
  const Status written = durability == Durability::Durable
                             ? files_->writeFileAtomically(path_, bytes)
                             : files_->writeFileAtomicallyUnsynced(path_, bytes);
  if (!written) {
    if (movedAside) putUnreadableStoreBack(*files_, path_);
    return written.as(StatusCode::kUnwritable);
  }
  // Every writer holds the lock, so the file is now the one just written: the next read of this
  // store parses nothing, unless the form changed what it holds (then it reads what others read).
  Result<Value> stored = serialised.altered ? propertyListStoreFromBytes(bytes, options_.maxDepth)
                                            : Result<Value>(std::move(updated));
  snapshot_.remember(*files_, path_, std::move(stored), std::move(bytes));
  return Status::ok();
}

}  // namespace zelk
