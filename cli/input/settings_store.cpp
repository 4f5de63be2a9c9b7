/*
 * Reads and changes one property list dictionary, held either in the group's user defaults or in
 * its settings file. The constructor picks between them: defaults_ is set for the user defaults
 * and stays null for the file, and the methods branch on it. A change to the defaults is one call
 * on UserDefaults; a change to the file takes the lock beside it, reads the dictionary, edits it
 * and writes it whole. A failed read or write becomes a StoreError that names the path.
 */
#include "cli/input/settings_store.h"

#include "zelkpush/platform/internal/file_lock.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::cli {

SettingsStore::SettingsStore(const std::string& group, bool file, Platform platform)
    : platform_(std::move(platform)), file_(file) {
  // The group was checked; on a read-only platform a container not made yet reads as missing,
  // and its store as empty.
  const auto container = platform_.device->containerPathForGroup(group).value_or(
      appendPathComponent(platform_.device->home(), "AppGroups/" + group));
  if (file_) {
    path_ = appendPathComponent(container, kZELKPushSettingsFileName);
  } else {
    defaults_ = platform_.device->suiteDefaults(group);
    path_ = defaults_->path();
  }
}

Value SettingsStore::all() const {
  Result<Value> read = defaults_ ? defaults_->read() : readStoreFile();
  // A store that is not there yet counts as empty. Other read failures throw, so a change to the
  // file stops before write could replace its content.
  if (!read && read.status().code() != StatusCode::kNotFound) {
    throw unreadable(read.status().reason());
  }
  return std::move(read).value_or(Value::object());
}

std::optional<Value> SettingsStore::get(const std::string& key) const {
  Value dict = all();
  auto found = dict.find(key);
  if (found == dict.end()) return std::nullopt;
  return *found;
}

void SettingsStore::set(const std::string& key, const Value& value) {
  if (defaults_) return check(defaults_->setObjectKeepingUnreadable(value, key));
  // The host application may write the file at the same time: one locked read-modify-write.
  const FileLock lock(FileLock::pathBeside(path_));
  requireHeld(lock);
  // Read under the lock, so a change the host made just before is kept.
  Value dict = all();
  dict[key] = value;
  write(dict);
}

void SettingsStore::unset(const std::string& key) {
  if (defaults_) return check(defaults_->removeObjectKeepingUnreadable(key));
  const FileLock lock(FileLock::pathBeside(path_));
  requireHeld(lock);
  Value dict = all();
  // Nothing to remove, so the file is not rewritten, nor created if it was missing.
  if (!dict.contains(key)) return;
  dict.erase(key);
  write(dict);
}

Result<Value> SettingsStore::readStoreFile() const {
  return readPropertyListStore(*platform_.files, path_, platform_.limits.maxValueDepth);
}

void SettingsStore::requireHeld(const FileLock& lock) const {
  if (!lock.held()) throw StoreError("cannot write " + path_ + ": " + lock.status().reason());
}

StoreError SettingsStore::unreadable(const std::string& problem) const {
  return StoreError(path_ + " is unreadable: " + problem + " (it is left as it is)");
}

void SettingsStore::check(const Status& changed) const {
  if (changed) return;
  // An unreadable store gets the message that it was left alone, other failures the one for a
  // failed write.
  if (changed.code() == StatusCode::kUnreadable) throw unreadable(changed.reason());
  throw StoreError("cannot write " + path_ + ": " + changed.reason());
}

void SettingsStore::write(const Value& dict) {
  if (Status written = writePropertyListDictionary(*platform_.files, path_, dict,
                                                   platform_.limits.maxValueDepth);
      !written) {
    throw StoreError("cannot write " + path_ + ": " + written.reason());
  }
}

}  // namespace zelk::cli
