#include "cli/input/settings_actions.h"

#include <charconv>
#include <ostream>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/input/settings_keys.h"
#include "cli/input/settings_store.h"
#include "cli/report/output.h"
#include "zelkpush/base/internal/json_text.h"
#include "zelkpush/platform/transfer.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::cli {

namespace {

// The value of `settings set`, typed as --type asks.
Value typedValue(const std::string& text, const std::string& type) {
  // Taken as typed: with this type, 5 is stored as the text "5" and not as a number.
  if (type == "string") return text;
  if (type == "int") {
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars must use up the whole text. "12x" stops at the x, an empty text has no digits,
    // "+5" is refused because from_chars takes no plus sign, and a number beyond 64 bits sets
    // error.
    if (error != std::errc() || end != text.data() + text.size()) {
      throw UsageError("'" + text + "' is not an integer");
    }
    return number;
  }
  if (type == "bool") {
    // The match is exact, so "True" is refused.
    if (text == "true" || text == "yes" || text == "1") return true;
    if (text == "false" || text == "no" || text == "0") return false;
    throw UsageError("'" + text + "' is not a boolean (true, false, yes, no, 1, 0)");
  }
  // A type name other than the three above ends up here and is read as JSON, with the default
  // depth limit.
  Result<Value> json = parseJsonText(text, Limits{}.maxValueDepth);
  // Tested before the general failure, so text nested too deep gets its own reason and is not
  // called invalid JSON.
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
  // A value that is no string is dumped so the message can quote it: the integer 5 is refused as
  // '5'.
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  const bool web = text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
  if (!value.is_string() || !web || !isFetchableURL(text)) {
    throw UsageError("the push host must be an http or https URL, not '" + text + "'");
  }
}

// A key the extension never reads is stored all the same (the host may keep its own keys there),
// with a warning naming the closest key it does read.
void warnUnknownKey(const std::string& given, const std::string& key, const Streams& io) {
  // Short names and full keys are both collected, so a slip in either form can be matched. The
  // search compares the resolved key, while the message quotes the text as typed.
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
    // Joined with a comma from the second group on: a and b give "a, b".
    for (const auto& group : groups) known += (known.empty() ? "" : ", ") + group;
    throw UsageError("'" + options.group + "' is not an app group of this device (" + known + ")");
  }
}

// get and list only look: their platform creates and writes nothing under the home.
Platform platformFor(const SettingsOptions& options, bool readOnly = false) {
  // For get and list this is the one check of the group; set and unset have already made it,
  // before they prepare the home.
  checkGroup(options);
  return readOnly ? options.device.readOnlyPlatform()
                  : makeLinuxPlatform(options.device.platformOptions());
}

// Strings print without quotes, ready for use in a shell; dates print as date text, and what is
// left as compact JSON.
std::string humanValue(const Value& value) {
  // Stored text need not be valid UTF-8; broken bytes are shown as U+FFFD.
  if (value.is_string()) return value.get<std::string>();
  if (const auto date = dateSeconds(value)) return dateText(*date);
  return compactJson(value);
}

// The fields that the JSON results of get, set, unset and list share; the callers add their own.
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
  SettingsStore store(options.group, options.file, platformFor(options, /*readOnly=*/true));
  const auto value = store.get(key);
  if (!value) {
    io.err << "zelkpush: " << key << " is not set in " << store.path() << "\n";
    return kExitNotDelivered;
  }
  // Like `git config --get`: the value alone, for people and for $(...) alike; the record with
  // the store it came from only when asked for.
  if (options.output.json) {
    Value json = describe(options, store);
    json["key"] = key;
    json["value"] = *value;
    printJson(io.out, json);
  } else {
    io.out << humanValue(*value) << "\n";
  }
  return kExitDelivered;
}

// The order matters: the value and the group can still be refused before prepareHome is called.
// The warning about the key waits until those checks have passed, so refused input gets the
// refusal alone.
int runSet(const SettingsOptions& options, const Streams& io) {
  const std::string key = resolveSettingsKey(options.key);
  const Value value = typedValue(options.value, options.type);
  // Needs the resolved key, so that "push-host" and the full key meet the same rule.
  checkSetting(key, value);
  checkGroup(options);
  options.device.prepareHome();
  warnUnknownKey(options.key, key, io);
  SettingsStore store(options.group, options.file, platformFor(options));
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
  SettingsStore store(options.group, options.file, platformFor(options));
  // Asked first because the store's unset returns silently when the settings file lacks the key.
  // An unreadable store throws here, before a change is tried.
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

// Prints the stores of the group. Unlike in get, a missing home is no failure here: the note goes
// to standard error, JSON output is an empty array and the exit status is success.
int runList(const SettingsOptions& options, const Streams& io) {
  if (!options.device.homeExists()) {
    io.err << "zelkpush: no simulated device at " << options.device.homePath()
           << " (nothing has run there)\n";
    if (!printsHuman(options.output, io.out)) printJson(io.out, Value::array());
    return kExitDelivered;
  }
  const Platform platform = platformFor(options, /*readOnly=*/true);
  std::vector<SettingsStore> stores;
  // With the file option the list holds the settings file alone; without it, the user defaults
  // come first and then the file.
  if (!options.file) stores.emplace_back(options.group, /*file=*/false, platform);
  stores.emplace_back(options.group, /*file=*/true, platform);

  // Each store is shown as far as it can be read; an unreadable one is named, and the command
  // then fails.
  bool allRead = true;
  // Catches per store, so one unreadable store does not hide the other. No value means unreadable,
  // which is not the same as an empty dictionary.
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
      // An unreadable store gives null here and the "unreadable" mark below; an empty store gives
      // an empty object and no mark.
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
    // The heading is already printed, so the reader sees which store an "(unreadable)" or
    // "(empty)" line belongs to.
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

}  // namespace

int runSettings(SettingsAction action, const SettingsOptions& options, const Streams& io) {
  try {
    switch (action) {
      case SettingsAction::kGet:
        return runGet(options, io);
      case SettingsAction::kSet:
        return runSet(options, io);
      case SettingsAction::kUnset:
        return runUnset(options, io);
      case SettingsAction::kList:
        return runList(options, io);
    }
  } catch (const StoreError& error) {
    io.err << "zelkpush: " << error.what() << "\n";
  }
  // Reached after a StoreError was caught; the four cases above return their own status.
  return kExitNotDelivered;
}

}  // namespace zelk::cli
