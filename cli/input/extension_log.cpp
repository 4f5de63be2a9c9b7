/*
 * Finds, reads and orders the entries of an app group's extension log. A caller first gets the
 * path, which also checks the group, then reads the dictionary, then has it sorted into a list.
 * Reading separates "nothing there", which gives an empty dictionary, from "there but unreadable",
 * which gives no value. Entries of unexpected shape are kept and listed without a time rather than
 * dropped.
 */
#include "cli/input/extension_log.h"

#include <algorithm>
#include <ostream>

#include "cli/commands.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/platform/property_list_store.h"

namespace zelk::cli {

namespace {

// Accepts a number or text that starts with one, so 1500 and "1500" give the same time. Text
// without a leading number, or out of range for a double, makes stod throw, which reads as no
// time.
std::optional<double> entryTime(const Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto time = entry.find(kZELKNSELogTimeKey);
  if (time == entry.end()) return std::nullopt;
  if (time->is_number()) return time->get<double>();
  if (time->is_string()) {
    try {
      return std::stod(time->get<std::string>());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string extensionLogPath(const DeviceOptions& device, const std::string& group) {
  const auto& groups = device.facts.entitledAppGroups;
  // Checked before a path is built, so a mistyped group is reported instead of looking like an
  // empty log.
  if (!groups.count(group)) {
    throw UsageError("'" + group + "' is not an app group of this device");
  }
  // Nothing is created: a mistyped --home or a group without a container reads as an empty log.
  return appendPathComponent(device.homePath(), "AppGroups/" + group + "/" + kZELKNSELogFileName);
}

std::optional<Value> readExtensionLog(const DeviceOptions& device, const std::string& path,
                                      std::ostream& err) {
  if (!device.homeExists()) {
    err << "zelkpush: no simulated device at " << device.homePath() << " (nothing has run there)\n";
    return Value::object();
  }
  const Platform platform = device.readOnlyPlatform();
  // Tested before reading, because a group that has logged nothing yet is normal and must not be
  // reported as unreadable.
  if (!platform.files->fileExists(path)) return Value::object();
  auto read = readPropertyListDictionary(*platform.files, path, platform.limits.maxValueDepth);
  if (!read) {
    err << "zelkpush: cannot read the extension log " << path
        << " (unreadable, or not a property-list dictionary)\n";
    return std::nullopt;
  }
  return std::move(*read);
}

std::vector<LogEntry> sortedEntries(const Value& log) {
  std::vector<LogEntry> entries;
  for (const auto& [identifier, entry] : log.items()) {
    entries.push_back({identifier, entryTime(entry), entry});
  }
  // A strict order in which entries with a time come before those without. For example a at 200, b
  // and c at 100, and d and x without a time come out as a, c, b, d, x: equal times run backwards
  // by identifier, missing times forwards.
  std::sort(entries.begin(), entries.end(), [](const LogEntry& a, const LogEntry& b) {
    if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
    if (!a.time) return a.identifier < b.identifier;
    if (*a.time != *b.time) return *a.time > *b.time;
    return a.identifier > b.identifier;
  });
  return entries;
}

}  // namespace zelk::cli
