// One store of an app group's shared settings, read and changed the way the host application
// does it: the suite's user defaults, or the group's "push_extension.plist" settings file (one
// locked read-modify-write). A store that cannot be read is reported and never written over.
// One thread.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "zelkpush/base/status.h"
#include "zelkpush/base/value.h"
#include "zelkpush/platform/platform.h"

namespace zelk {
class FileLock;
}  // namespace zelk

namespace zelk::cli {

// A store that could not be read or written: one line for standard error, exit 1.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where one store of the group lives and how to read and change it. `file` chooses the settings
// file instead of the user defaults.
class SettingsStore {
 public:
  SettingsStore(const std::string& group, bool file, Platform platform);

  const std::string& path() const { return path_; }
  std::string name() const { return file_ ? "file" : "defaults"; }

  // The stored dictionary (empty when the file does not exist), or StoreError.
  Value all() const;
  std::optional<Value> get(const std::string& key) const;
  // Every other key keeps its value and kind. Throws StoreError when nothing was written.
  void set(const std::string& key, const Value& value);
  void unset(const std::string& key);

 private:
  Result<Value> readStoreFile() const;
  // Unlocked, a change could undo the host application's: none is made then.
  void requireHeld(const FileLock& lock) const;
  StoreError unreadable(const std::string& problem) const;
  void check(const Status& changed) const;
  void write(const Value& dict);

  Platform platform_;
  bool file_;
  std::shared_ptr<UserDefaults> defaults_;
  std::string path_;
};

}  // namespace zelk::cli
