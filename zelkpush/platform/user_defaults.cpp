#include "zelkpush/platform/user_defaults.h"

#include "zelkpush/platform/file_lock.h"
#include "zelkpush/platform/number_text.h"
#include "zelkpush/platform/property_list.h"

namespace zelk {
namespace {

std::string parentDirectory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

UserDefaults::UserDefaults(std::shared_ptr<FileSystem> files, std::string path)
    : files_(std::move(files)), path_(std::move(path)) {}

Value UserDefaults::dictionaryRepresentation() const {
  auto dict = read().value;
  return dict ? std::move(*dict) : Value::object();
}

PropertyListRead UserDefaults::read() const {
  std::lock_guard lock(mutex_);
  return readPropertyListStore(*files_, path_);
}

std::optional<Value> UserDefaults::objectForKey(const std::string& key) const {
  const Value dict = dictionaryRepresentation();
  const auto it = dict.find(key);
  if (it == dict.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  const auto value = objectForKey(key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (isNumberValue(*value)) return numberDescription(*value);
  return std::nullopt;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  const auto value = objectForKey(key);
  if (!value) return 0;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return doubleParse(value->get_ref<const std::string&>());
  return 0;
}

bool UserDefaults::setObject(const Value& value, const std::string& key) {
  // Refuse early what a property list cannot hold, so the store is left as it was.
  if (!xmlPropertyListFromValue(Value::object({{key, value}}))) return false;
  return updateDictionary([&](Value& dict) {
    dict[key] = value;
    return true;
  });
}

bool UserDefaults::setDouble(double value, const std::string& key) {
  return setObject(Value(value), key);
}

bool UserDefaults::removeObjectForKey(const std::string& key) {
  return updateDictionary([&](Value& dict) {
    dict.erase(key);
    return true;
  });
}

std::optional<UserDefaults::ChangeFailure> UserDefaults::setObjectKeepingUnreadable(
    const Value& value, const std::string& key) {
  if (!xmlPropertyListFromValue(Value::object({{key, value}}))) {
    return ChangeFailure{ChangeFailure::Kind::Unstorable, "a property list cannot hold the value"};
  }
  return update(
      [&](Value& dict) {
        dict[key] = value;
        return true;
      },
      Unreadable::Keep);
}

std::optional<UserDefaults::ChangeFailure> UserDefaults::removeObjectKeepingUnreadable(
    const std::string& key) {
  return update(
      [&](Value& dict) {
        dict.erase(key);
        return true;
      },
      Unreadable::Keep);
}

bool UserDefaults::updateDictionary(const std::function<bool(Value&)>& change) {
  return !update(change, Unreadable::StartAfresh);
}

std::optional<UserDefaults::ChangeFailure> UserDefaults::update(
    const std::function<bool(Value&)>& change, Unreadable unreadable) {
  std::lock_guard lock(mutex_);
  files_->createDirectory(parentDirectory(path_));
  // An flock beside the store: two processes (or two stores on one file) never lose each other's
  // writes. The store itself is replaced by rename, so it cannot carry the lock.
  FileLock storeLock(FileLock::pathBeside(path_));
  auto read = readPropertyListStore(*files_, path_);
  if (!read.value && !read.problem.empty() && unreadable == Unreadable::Keep) {
    return ChangeFailure{ChangeFailure::Kind::Unreadable, read.problem};
  }
  Value updated = read.value ? std::move(*read.value) : Value::object();
  if (!change(updated)) return std::nullopt;
  if (!writePropertyListDictionary(*files_, path_, updated)) {
    return ChangeFailure{ChangeFailure::Kind::Unwritable, "the file cannot be written"};
  }
  return std::nullopt;
}

}  // namespace zelk
