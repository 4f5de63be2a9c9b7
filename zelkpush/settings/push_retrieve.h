// ZELKPushRetrieve: the process-wide reader of what the host application shares through the app
// group (the suite's user defaults and "push_extension.plist"). Read from the request's thread and
// from transfer completion threads, so its state sits behind a lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zelkpush/base/value.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/platform/file_snapshot.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {

// The settings file at the root of the app-group container.
inline constexpr const char* kZELKPushSettingsFileName = "push_extension.plist";

// The text an account id compares as: a text as stored, a number as its decimal text (the host
// may store the id as either); any other kind is no id. Every step that asks whether a push is
// for the signed-in account reads the stored id through this, so they never disagree.
std::optional<std::string> accountIdText(const Value& stored);

class ZELKPushRetrieve {
 public:
  explicit ZELKPushRetrieve(Platform platform);
  static std::shared_ptr<ZELKPushRetrieve> sharedRetrieve();

  void setAppGroupsIdentifier(const std::optional<std::string>& identifier);
  std::optional<std::string> appGroupsIdentifier() const;
  std::shared_ptr<UserDefaults> appGroupDefaults() const;
  void setAppGroupDefaults(std::shared_ptr<UserDefaults> defaults);
  std::optional<Value> groupDict() const;
  void setGroupDict(std::optional<Value> dict);

  // The user defaults' object when there is one, else the file's value as text.
  std::optional<Value> appGroupObjectForKey(const std::string& key) const;

  // The settings read at once, each key answered as appGroupObjectForKey answers it: for a
  // caller that needs several (the common parameters), so they come from one state of the
  // stores and the defaults' file is looked at once rather than once a key.
  struct Settings {
    Value defaults = Value::object();
    std::optional<Value> groupDict;
    std::optional<Value> objectForKey(const std::string& key) const;
    // As the reader's own functions of the same names answer, from this one state.
    std::optional<Value> encryptedUserID() const;
    std::optional<Value> historicalUserIDs() const;
    std::optional<std::string> signedInAccountID() const;
  };
  Settings appGroupSettings() const;
  // From the store the "kLocalUIDFlagKey" comparison chooses.
  std::optional<Value> encryptedUserID() const;
  std::optional<Value> historicalUserIDs() const;
  // The signed-in account's id as the steps compare it with a push's target (see accountIdText);
  // none when the host stored none, or stored a kind that is no id.
  std::optional<std::string> signedInAccountID() const;

  // The app-group container of the current identifier, when entitled.
  std::optional<std::string> containerPath() const;
  const Platform& platform() const { return platform_; }

 private:
  Platform platform_;
  mutable std::mutex mutex_;
  std::optional<std::string> appGroupsIdentifier_;
  std::shared_ptr<UserDefaults> appGroupDefaults_;
  std::optional<Value> groupDict_;
  FileSnapshot<std::optional<Value>> settingsFile_;  // "push_extension.plist" as last parsed
};

}  // namespace zelk
