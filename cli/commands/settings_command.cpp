// zelkpush settings get|set|unset|list: reads and writes the app group's shared settings the way
// the host application does (the suite's user defaults, or "push_extension.plist" with --file),
// so a device can be prepared for the extension without the app.
#include <charconv>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/input/device_options.h"
#include "cli/input/settings_keys.h"
#include "cli/report/output.h"
#include "cli/report/output_mode.h"
#include "zelkpush/base/internal/json_text.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/internal/file_lock.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/transfer.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::cli {

namespace {

// A store that could not be read or written: one line for standard error, exit 1.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SettingsOptions {
  DeviceOptions device;
  OutputMode output;
  std::string group = kZELKStoreAppGroup;
  bool file = false;
  std::string type = "string";
  std::string key;
  std::string value;
};

// Where one store of the group lives and how to read and change it. The stores belong to the
// host application: one that cannot be read is reported and never written over.
class SettingsStore {
 public:
  SettingsStore(const SettingsOptions& options, Platform platform)
      : platform_(std::move(platform)), file_(options.file) {
    // The group was checked; on a read-only platform a container not made yet reads as missing,
    // and its store as empty.
    const auto container =
        platform_.device->containerPathForGroup(options.group)
            .value_or(appendPathComponent(platform_.device->home(), "AppGroups/" + options.group));
    if (file_) {
      path_ = appendPathComponent(container, kZELKPushSettingsFileName);
    } else {
      defaults_ = platform_.device->suiteDefaults(options.group);
      path_ = defaults_->path();
    }
  }

  const std::string& path() const { return path_; }
  std::string name() const { return file_ ? "file" : "defaults"; }

  // The stored dictionary (empty when the file does not exist), or StoreError.
  Value all() const {
    Result<Value> read = defaults_ ? defaults_->read() : readStoreFile();
    if (!read && read.status().code() != StatusCode::kNotFound) {
      throw unreadable(read.status().reason());
    }
    return std::move(read).value_or(Value::object());
  }
  std::optional<Value> get(const std::string& key) const {
    Value dict = all();
    auto found = dict.find(key);
    if (found == dict.end()) return std::nullopt;
    return *found;
  }
  // Every other key keeps its value and kind. Throws StoreError when nothing was written.
  void set(const std::string& key, const Value& value) {
    if (defaults_) return check(defaults_->setObjectKeepingUnreadable(value, key));
    // The host application may write the file at the same time: one locked read-modify-write.
    const FileLock lock(FileLock::pathBeside(path_));
    requireHeld(lock);
    Value dict = all();
    dict[key] = value;
    write(dict);
  }
  void unset(const std::string& key) {
    if (defaults_) return check(defaults_->removeObjectKeepingUnreadable(key));
    const FileLock lock(FileLock::pathBeside(path_));
    requireHeld(lock);
    Value dict = all();
    if (!dict.contains(key)) return;
    dict.erase(key);
    write(dict);
  }

 private:
  Result<Value> readStoreFile() const {
    return readPropertyListStore(*platform_.files, path_, platform_.limits.maxValueDepth);
  }
  // Unlocked, a change could undo the host application's: none is made then.
  void requireHeld(const FileLock& lock) const {
    if (!lock.held()) throw StoreError("cannot write " + path_ + ": " + lock.status().reason());
  }
  StoreError unreadable(const std::string& problem) const {
    return StoreError(path_ + " is unreadable: " + problem + " (it is left as it is)");
  }
  void check(const Status& changed) const {
    if (changed) return;
    if (changed.code() == StatusCode::kUnreadable) throw unreadable(changed.reason());
    throw StoreError("cannot write " + path_ + ": " + changed.reason());
  }
  void write(const Value& dict) {
    if (Status written = writePropertyListDictionary(*platform_.files, path_, dict,
                                                     platform_.limits.maxValueDepth);
        !written) {
      throw StoreError("cannot write " + path_ + ": " + written.reason());
    }
  }

  Platform platform_;
  bool file_;
  std::shared_ptr<UserDefaults> defaults_;
  std::string path_;
};

// The value of `settings set`, typed as --type asks.
Value typedValue(const std::string& text, const std::string& type) {
  if (type == "string") return text;
  if (type == "int") {
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) {
      throw UsageError("'" + text + "' is not an integer");
    }
    return number;
  }
  if (type == "bool") {
    if (text == "true" || text == "yes" || text == "1") return true;
    if (text == "false" || text == "no" || text == "0") return false;
    throw UsageError("'" + text + "' is not a boolean (true, false, yes, no, 1, 0)");
  }
  Result<Value> json = parseJsonText(text, Limits{}.maxValueDepth);
  if (json.status().code() == StatusCode::kTooDeep) {
    throw UsageError("the value is " + json.status().reason());
  }
  if (!json) throw UsageError("'" + text + "' is not valid JSON");
  Value parsed = std::move(json).value();
  // Null is what no property list holds; what one form cannot hold (a NUL in XML) is refused by
  // the store's own write, with the reason.
  if (!propertyListBytes(Value{{"v", parsed}}, PropertyListFormat::Binary).bytes) {
    throw UsageError("'" + text + "' cannot be stored in a property list (it holds a null)");
  }
  return parsed;
}

// Values the extension could not use are refused before anything is written.
void checkSetting(const std::string& key, const Value& value) {
  if (key != kZELKPushHostKey) return;
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  const bool web = text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
  if (!value.is_string() || !web || !isFetchableURL(text)) {
    throw UsageError("the push host must be an http or https URL, not '" + text + "'");
  }
}

// A key the extension never reads is stored all the same (the host may keep its own keys there),
// with a warning naming the closest key it does read.
void warnUnknownKey(const std::string& given, const std::string& key, const Streams& io) {
  std::vector<std::string> known;
  for (const auto& [alias, name] : settingsKeyAliases()) {
    if (name == key) return;
    known.push_back(alias);
    known.push_back(name);
  }
  io.err << "zelkpush: warning: the extension does not read '" << given << "'";
  if (const auto closest = closestName(given, known))
    io.err << " (did you mean '" << *closest << "'?)";
  io.err << "\n";
}

// Checked before the home is made, so a bad group leaves it untouched.
void checkGroup(const SettingsOptions& options) {
  const auto& groups = options.device.facts.entitledAppGroups;
  if (!groups.count(options.group)) {
    std::string known;
    for (const auto& group : groups) known += (known.empty() ? "" : ", ") + group;
    throw UsageError("'" + options.group + "' is not an app group of this device (" + known + ")");
  }
}

// get and list only look: their platform creates and writes nothing under the home.
Platform platformFor(const SettingsOptions& options, bool readOnly = false) {
  checkGroup(options);
  return readOnly ? options.device.readOnlyPlatform()
                  : makeLinuxPlatform(options.device.platformOptions());
}

std::string humanValue(const Value& value) {
  // Stored text need not be valid UTF-8; broken bytes are shown as U+FFFD.
  if (value.is_string()) return value.get<std::string>();
  if (const auto date = dateSeconds(value)) return dateText(*date);
  return compactJson(value);
}

Value describe(const SettingsOptions& options, const SettingsStore& store) {
  return Value{{"group", options.group}, {"store", store.name()}, {"path", store.path()}};
}

int runGet(const SettingsOptions& options, const Streams& io) {
  const std::string key = resolveSettingsKey(options.key);
  if (!options.device.homeExists()) {
    io.err << "zelkpush: " << key << " is not set: no simulated device at "
           << options.device.homePath() << "\n";
    return kExitNotDelivered;
  }
  SettingsStore store(options, platformFor(options, /*readOnly=*/true));
  const auto value = store.get(key);
  if (!value) {
    io.err << "zelkpush: " << key << " is not set in " << store.path() << "\n";
    return kExitNotDelivered;
  }
  if (printsHuman(options.output, io.out)) {
    io.out << humanValue(*value) << "\n";
  } else {
    Value json = describe(options, store);
    json["key"] = key;
    json["value"] = *value;
    printJson(io.out, json);
  }
  return kExitDelivered;
}

int runSet(const SettingsOptions& options, const Streams& io) {
  const std::string key = resolveSettingsKey(options.key);
  const Value value = typedValue(options.value, options.type);
  checkSetting(key, value);
  checkGroup(options);
  options.device.prepareHome();
  warnUnknownKey(options.key, key, io);
  SettingsStore store(options, platformFor(options));
  store.set(key, value);
  if (printsHuman(options.output, io.out)) {
    io.out << key << " = " << compactJson(value) << "  (" << store.path() << ")\n";
  } else {
    Value json = describe(options, store);
    json["key"] = key;
    json["value"] = value;
    printJson(io.out, json);
  }
  return kExitDelivered;
}

int runUnset(const SettingsOptions& options, const Streams& io) {
  const std::string key = resolveSettingsKey(options.key);
  checkGroup(options);
  options.device.prepareHome();
  SettingsStore store(options, platformFor(options));
  const bool wasSet = store.get(key).has_value();
  if (!wasSet) {
    io.err << "zelkpush: " << key << " is not set in " << store.path() << "\n";
    return kExitNotDelivered;
  }
  store.unset(key);
  if (printsHuman(options.output, io.out)) {
    io.out << key << (wasSet ? " removed" : " was not set") << "  (" << store.path() << ")\n";
  } else {
    Value json = describe(options, store);
    json["key"] = key;
    json["removed"] = wasSet;
    printJson(io.out, json);
  }
  return kExitDelivered;
}

int runList(const SettingsOptions& options, const Streams& io) {
  if (!options.device.homeExists()) {
    io.err << "zelkpush: no simulated device at " << options.device.homePath()
           << " (nothing has run there)\n";
    if (!printsHuman(options.output, io.out)) printJson(io.out, Value::array());
    return kExitDelivered;
  }
  const Platform platform = platformFor(options, /*readOnly=*/true);
  std::vector<SettingsStore> stores;
  SettingsOptions defaultsOptions = options;
  defaultsOptions.file = false;
  SettingsOptions fileOptions = options;
  fileOptions.file = true;
  if (!options.file) stores.emplace_back(defaultsOptions, platform);
  stores.emplace_back(fileOptions, platform);

  // Each store is shown as far as it can be read; an unreadable one is named, and the command
  // then fails.
  bool allRead = true;
  auto valuesOf = [&](const SettingsStore& store) -> std::optional<Value> {
    try {
      return store.all();
    } catch (const StoreError& error) {
      io.err << "zelkpush: " << error.what() << "\n";
      allRead = false;
      return std::nullopt;
    }
  };
  if (!printsHuman(options.output, io.out)) {
    Value json = Value::array();
    for (const auto& store : stores) {
      Value entry = describe(options, store);
      entry["store"] = store.name();
      const auto values = valuesOf(store);
      entry["values"] = values ? *values : Value(nullptr);
      if (!values) entry["unreadable"] = true;
      json.push_back(entry);
    }
    printJson(io.out, json);
    return allRead ? kExitDelivered : kExitNotDelivered;
  }
  for (const auto& store : stores) {
    io.out << (store.name() == "file" ? "settings file" : "user defaults") << " of "
           << options.group << "  (" << store.path() << ")\n";
    const auto values = valuesOf(store);
    if (!values) {
      io.out << "  (unreadable)\n";
      continue;
    }
    if (values->empty()) io.out << "  (empty)\n";
    for (const auto& [key, value] : values->items()) {
      io.out << "  " << key << " = " << compactJson(value) << "\n";
    }
  }
  return allRead ? kExitDelivered : kExitNotDelivered;
}

std::string aliasHelp() {
  std::string text = "KEY may be a short name:";
  for (const auto& [alias, key] : settingsKeyAliases()) text += "\n  " + alias + " = " + key;
  return text;
}

void addStoreOptions(CLI::App& command, SettingsOptions& options) {
  addHomeOption(command, options.device);
  addOutputOptions(command, options.output);
  command.add_option("--group", options.group, "App group identifier")
      ->type_name("ID")
      ->capture_default_str();
  command.add_flag("--file", options.file,
                   "Use the group's push_extension.plist instead of its user defaults");
}

}  // namespace

Command addSettingsCommand(CLI::App& app, const Streams& io) {
  auto options = std::make_shared<SettingsOptions>();
  CLI::App* command = app.add_subcommand(
      "settings", "Read or write the app group's shared settings as the host application does");
  command->require_subcommand(1);
  command->footer(aliasHelp() +
                  "\n\nExample:\n  zelkpush settings set user-id acct-ann\n"
                  "  zelkpush settings set uid-flag 5 --file --type int\n"
                  "  zelkpush settings list");

  CLI::App* get = command->add_subcommand("get", "Print the value stored under KEY");
  addStoreOptions(*get, *options);
  get->add_option("KEY", options->key, "Settings key or short name")->type_name("KEY")->required();
  get->footer("Example:\n  zelkpush settings get push-host");

  CLI::App* set = command->add_subcommand("set", "Store VALUE under KEY");
  addStoreOptions(*set, *options);
  set->add_option("KEY", options->key, "Settings key or short name")->type_name("KEY")->required();
  set->add_option("VALUE", options->value, "The value (see --type)")
      ->type_name("VALUE")
      ->required();
  set->add_option("--type", options->type, "How to store VALUE")
      ->type_name("TYPE")
      ->check(CLI::IsMember({"string", "int", "bool", "json"}))
      ->capture_default_str();
  set->footer(
      "Example:\n  zelkpush settings set push-host http://127.0.0.1:8642\n"
      "  zelkpush settings set historical-user-ids '[\"acct-old\"]' --type json");

  CLI::App* unset = command->add_subcommand("unset", "Remove KEY");
  addStoreOptions(*unset, *options);
  unset->add_option("KEY", options->key, "Settings key or short name")
      ->type_name("KEY")
      ->required();
  unset->footer("Example:\n  zelkpush settings unset log");

  CLI::App* list = command->add_subcommand("list", "Print every setting of the group");
  addStoreOptions(*list, *options);
  list->footer("Example:\n  zelkpush settings list --json");

  return {command, [options, io, get, set, unset] {
            try {
              if (get->parsed()) return runGet(*options, io);
              if (set->parsed()) return runSet(*options, io);
              if (unset->parsed()) return runUnset(*options, io);
              return runList(*options, io);
            } catch (const StoreError& error) {
              io.err << "zelkpush: " << error.what() << "\n";
              return kExitNotDelivered;
            }
          }};
}

}  // namespace zelk::cli
