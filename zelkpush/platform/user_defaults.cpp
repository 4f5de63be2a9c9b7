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
  std::lock_guard lock(mutex_);
  auto dict = readPropertyListDictionary(*files_, path_);
  return dict ? std::move(*dict) : Value::object();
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
  if (!xmlPropertyListFromValue(Value::array({value}))) return false;
  return update([&](Value& dict) { dict[key] = value; });
}

bool UserDefaults::setDouble(double value, const std::string& key) {
  return setObject(Value(value), key);
}

bool UserDefaults::removeObjectForKey(const std::string& key) {
  return update([&](Value& dict) { dict.erase(key); });
}

bool UserDefaults::update(const std::function<void(Value&)>& change) {
  return updateDictionary([&](Value& dict) {
    change(dict);
    return true;
  });
}

bool UserDefaults::updateDictionary(const std::function<bool(Value&)>& change) {
  std::lock_guard lock(mutex_);
  files_->createDirectory(parentDirectory(path_));
  // An flock beside the store: two processes (or two stores on one file) never lose each other's
  // writes. The store itself is replaced by rename, so it cannot carry the lock.
  FileLock storeLock(FileLock::pathBeside(path_));
  auto dict = readPropertyListDictionary(*files_, path_);
  Value updated = dict ? std::move(*dict) : Value::object();
  if (!change(updated)) return true;
  return writePropertyListDictionary(*files_, path_, updated);
}

}  // namespace zelk
