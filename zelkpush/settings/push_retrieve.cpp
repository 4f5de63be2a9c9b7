// ZELKPushRetrieve: reads what the host application shares through the app group. The suite's
// user defaults are opened once (for the first group set); the settings file is looked at again
// whenever the group is set (parsed again only when it changed), so a vanished file clears what
// was read before.
#include "zelkpush/settings/push_retrieve.h"

#include <utility>

#include "zelkpush/base/property_list.h"
#include "zelkpush/base/typed_access.h"

namespace zelk {

ZELKPushRetrieve::ZELKPushRetrieve(Platform platform) : platform_(std::move(platform)) {}

// The lock is held across the file read too, so a getter on another thread waits and sees the
// identifier, defaults and dictionary either all before or all after the change.
void ZELKPushRetrieve::setAppGroupsIdentifier(const std::optional<std::string>& identifier) {
  std::lock_guard lock(mutex_);
  // Stored ahead of the early returns: passing no identifier empties commonQueryString and
  // commonParams, while the defaults and dictionary already read stay in place.
  appGroupsIdentifier_ = identifier;
  if (!identifier || !platform_.device) return;
  // A null result leaves the field empty, so the next call with an identifier tries again.
  if (!appGroupDefaults_) appGroupDefaults_ = platform_.device->suiteDefaults(*identifier);

  const std::optional<std::string> container = platform_.device->containerPathForGroup(*identifier);
  if (!container) return;  // not entitled: keep what was read before
  const std::size_t maxDepth = platform_.limits.maxValueDepth;
  groupDict_ = settingsFile_.read(
      *platform_.files, appendPathComponent(*container, kZELKPushSettingsFileName),
      [maxDepth](const std::optional<Bytes>& bytes) -> std::optional<Value> {
        // No bytes gives no dictionary, and that result replaces groupDict_.
        if (!bytes) return std::nullopt;
        return propertyListStoreFromBytes(*bytes, maxDepth).optional();
      });
}

std::optional<std::string> ZELKPushRetrieve::appGroupsIdentifier() const {
  std::lock_guard lock(mutex_);
  return appGroupsIdentifier_;
}

std::shared_ptr<UserDefaults> ZELKPushRetrieve::appGroupDefaults() const {
  std::lock_guard lock(mutex_);
  return appGroupDefaults_;
}

// Setting null makes the next setAppGroupsIdentifier with an identifier open the suite again.
void ZELKPushRetrieve::setAppGroupDefaults(std::shared_ptr<UserDefaults> defaults) {
  std::lock_guard lock(mutex_);
  appGroupDefaults_ = std::move(defaults);
}

std::optional<Value> ZELKPushRetrieve::groupDict() const {
  std::lock_guard lock(mutex_);
  return groupDict_;
}

// The dictionary set here lasts until setAppGroupsIdentifier next gets as far as reading the
// settings file.
void ZELKPushRetrieve::setGroupDict(std::optional<Value> dict) {
  std::lock_guard lock(mutex_);
  groupDict_ = std::move(dict);
}

namespace {

// The settings file's value for a key, as text; the file is the fallback for the defaults.
std::optional<Value> fileSetting(const std::optional<Value>& dict, const std::string& key) {
  if (!dict) return std::nullopt;
  if (std::optional<std::string> text = stringAt(*dict, key)) {
    return Value(std::move(*text));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Value> ZELKPushRetrieve::appGroupObjectForKey(const std::string& key) const {
  const std::shared_ptr<UserDefaults> defaults = appGroupDefaults();
  if (defaults) {
    if (std::optional<Value> stored = defaults->objectForKey(key)) return stored;
  }
  return fileSetting(groupDict(), key);
}

std::optional<Value> ZELKPushRetrieve::Settings::objectForKey(const std::string& key) const {
  if (const auto found = defaults.find(key); found != defaults.end()) return *found;
  return fileSetting(groupDict, key);
}

ZELKPushRetrieve::Settings ZELKPushRetrieve::appGroupSettings() const {
  Settings settings;
  // An unreadable defaults file answers no key, as objectForKey does.
  if (const std::shared_ptr<UserDefaults> defaults = appGroupDefaults()) {
    settings.defaults = defaults->dictionaryRepresentation();
  }
  settings.groupDict = groupDict();
  return settings;
}

namespace {

// Which store holds the user ids: the file only when its update time is newer.
bool fileHoldsNewerUserIDs(const ZELKPushRetrieve::Settings& settings) {
  std::int64_t defaultsFlag = 0;
  const auto found = settings.defaults.find(ZELKPushExtensionLocalUIDFlagKey);
  if (found != settings.defaults.end()) {
    if (std::optional<std::string> text = defaultsStringValue(*found)) {
      defaultsFlag = integerParse(*text);
    }
  }
  const std::int64_t fileFlag =
      settings.groupDict ? integerOr(*settings.groupDict, ZELKPushExtensionLocalUIDFlagKey) : 0;
  return fileFlag > defaultsFlag;
}

std::optional<Value> objectInDefaults(const Value& defaults, const std::string& key) {
  const auto found = defaults.find(key);
  if (found == defaults.end()) return std::nullopt;
  return *found;
}

}  // namespace

std::optional<Value> ZELKPushRetrieve::Settings::encryptedUserID() const {
  if (fileHoldsNewerUserIDs(*this)) {
    // A negative defaults flag picks the file side even when there is no file.
    if (std::optional<std::string> text =
            stringAt(groupDict.value_or(Value::object()), ZELKPushExtensionEncryptedUserIDKey)) {
      return Value(std::move(*text));
    }
    return std::nullopt;
  }
  return objectInDefaults(defaults, ZELKPushExtensionEncryptedUserIDKey);
}

std::optional<Value> ZELKPushRetrieve::Settings::historicalUserIDs() const {
  if (fileHoldsNewerUserIDs(*this)) {
    return arrayAt(groupDict.value_or(Value::object()), ZELKPushExtensionHistoricalUserIDsKey);
  }
  return objectInDefaults(defaults, ZELKPushExtensionHistoricalUserIDsKey);
}

std::optional<std::string> ZELKPushRetrieve::Settings::signedInAccountID() const {
  const std::optional<Value> stored = objectForKey(ZELKPushExtensionEncryptedUserIDKey);
  return stored ? accountIdText(*stored) : std::nullopt;
}

std::optional<Value> ZELKPushRetrieve::encryptedUserID() const {
  return appGroupSettings().encryptedUserID();
}

std::optional<Value> ZELKPushRetrieve::historicalUserIDs() const {
  return appGroupSettings().historicalUserIDs();
}

// The number 42 and the text "42" both give "42"; a boolean gives none, since is_number is false
// for it.
std::optional<std::string> accountIdText(const Value& stored) {
  if (stored.is_string()) return stored.get<std::string>();
  if (stored.is_number()) return numberDescription(stored);
  return std::nullopt;
}

std::optional<std::string> ZELKPushRetrieve::signedInAccountID() const {
  return appGroupSettings().signedInAccountID();
}

// The identifier is copied out under the lock, and the device is asked afresh on each call after
// the lock is released.
std::optional<std::string> ZELKPushRetrieve::containerPath() const {
  const std::optional<std::string> identifier = appGroupsIdentifier();
  if (!identifier || !platform_.device) return std::nullopt;
  return platform_.device->containerPathForGroup(*identifier);
}

}  // namespace zelk
