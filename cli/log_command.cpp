// zelkpush log: the extension log ("push_extension_log.plist" in the app group), newest first,
// as the host application would read it.
#include <algorithm>
#include <ctime>
#include <memory>
#include <ostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/device_options.h"
#include "cli/output.h"
#include "cli/output_mode.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/platform/property_list.h"

namespace zelk::cli {

namespace {

struct LogOptions {
  DeviceOptions device;
  OutputMode output;
  std::string group = kZELKStoreAppGroup;
  std::size_t limit = 0;  // 0: all
};

// One log record with its sort key taken out, so sorting need not search the entry again.
struct LogEntry {
  std::string identifier;
  std::optional<double> time;  // milliseconds since 1970
  Value entry;
};

// Takes the time as a number or as text holding one. A missing field, another kind, or text that
// stod cannot read gives no time, and sortedEntries then puts the entry last.
std::optional<double> entryTime(const Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto time = entry.find("nse_log_time");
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

// Newest first; entries without a time (not written by the extension) go last.
std::vector<LogEntry> sortedEntries(const Value& log) {
  std::vector<LogEntry> entries;
  for (const auto& [identifier, entry] : log.items()) {
    entries.push_back({identifier, entryTime(entry), entry});
  }
  // stable_sort keeps entries with equal times, and those without a time, in the order the log
  // gave them.
  std::stable_sort(entries.begin(), entries.end(), [](const LogEntry& a, const LogEntry& b) {
    // The greater time comes first, so 300, none, 500 ends as 500, 300, none. Two entries without
    // a time compare as equal, which the sort needs for a valid order.
    if (a.time && b.time) return *a.time > *b.time;
    return a.time.has_value() && !b.time.has_value();
  });
  return entries;
}

std::string formatTime(std::optional<double> milliseconds) {
  // Padded to 19 characters, the width of a printed date and time, so the columns after it line
  // up.
  if (!milliseconds) return "(no time)          ";
  // Milliseconds become whole seconds with the fraction cut off: 1500 gives 1, printed as
  // 1970-01-01 00:00:01.
  std::time_t seconds = static_cast<std::time_t>(*milliseconds / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

std::string textOf(const Value& value) {
  // Text read from the log file need not be valid UTF-8; broken bytes are shown as U+FFFD.
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// Prints the entries in the order given and closes with a count. An entry takes one of three
// forms, tried in this order: a record that is no object, a show event that was not sent, and a
// normal event.
void printHuman(std::ostream& out, const std::vector<LogEntry>& entries, const std::string& path) {
  if (entries.empty()) {
    out << "the extension log is empty (" << path << ")\n"
        << "the extension writes it only when the host switched it on: "
           "zelkpush settings set log enable\n";
    return;
  }
  static const char* kHighlights[] = {"rid64",        "is_self",        "real_filter",
                                      "replace_push", "withdraw_type",  "attachment_errno",
                                      "ring_errno",   "cache_location", "update_error"};
  for (const auto& item : entries) {
    const Value& entry = item.entry;
    out << formatTime(item.time) << " UTC  " << item.identifier;
    // Must come first, because the field lookups below need an object.
    if (!entry.is_object()) {
      out << "  (not an entry: " << entry.dump(-1, ' ', false, Value::error_handler_t::replace)
          << ")\n";
      continue;
    }
    if (entry.contains("push_show_error")) {
      out << "  show event NOT sent (rid " << textOf(entry.value("rid", Value("")))
          << "): " << textOf(entry["push_show_error"]) << "\n";
      continue;
    }
    out << "  " << textOf(entry.value("event", Value("?"))) << "\n   ";
    // Counts the highlighted fields that were printed, so the rest can be told: an entry of 12
    // fields with 3 of them shown ends with (+9 more with --json).
    std::size_t shown = 0;
    for (const char* key : kHighlights) {
      if (!entry.contains(key)) continue;
      out << " " << key << "=" << textOf(entry[key]);
      ++shown;
    }
    out << "  (+" << entry.size() - shown << " more with --json)\n";
  }
  out << entries.size() << " entries, newest first (" << path << ")\n";
}

int runLog(const LogOptions& options, const Streams& io) {
  const auto& groups = options.device.facts.entitledAppGroups;
  if (!groups.count(options.group)) {
    throw UsageError("'" + options.group + "' is not an app group of this device");
  }
  const Platform platform = makeLinuxPlatform(options.device.platformOptions());
  const auto container = platform.device->containerPathForGroup(options.group);
  const std::string path = appendPathComponent(container.value_or(""), kZELKNSELogFileName);
  // When no dictionary can be read the log counts as empty, so a device where the extension has
  // written nothing gives the empty-log text and a successful exit.
  const Value log = readPropertyListDictionary(*platform.files, path).value_or(Value::object());
  auto entries = sortedEntries(log);
  // Cut after sorting, so the newest entries are kept: limit 5 on 8 entries drops the last 3.
  if (options.limit > 0 && entries.size() > options.limit) entries.resize(options.limit);

  if (printsHuman(options.output, io.out)) {
    printHuman(io.out, entries, path);
  } else {
    // Items carry the whole entry, and a missing time becomes null so that the key is still
    // present.
    Value json = Value::array();
    for (const auto& item : entries) {
      json.push_back(Value{{"identifier", item.identifier},
                           {"nse_log_time", item.time ? Value(*item.time) : Value(nullptr)},
                           {"entry", item.entry}});
    }
    printJson(io.out, json);
  }
  return kExitDelivered;
}

}  // namespace

Command addLogCommand(CLI::App& app, const Streams& io) {
  // Shared because the parser fills these fields after this function has returned, and the
  // returned action reads them later still. The action's copy of the pointer keeps them alive.
  auto options = std::make_shared<LogOptions>();
  CLI::App* command =
      app.add_subcommand("log", "Print the extension log of the app group, newest first");
  addHomeOption(*command, options->device);
  addOutputOptions(*command, options->output);
  command->add_option("--group", options->group, "App group identifier")->capture_default_str();
  command->add_option("--limit", options->limit, "Print at most N entries (0: all)")
      ->capture_default_str();
  command->footer("Example:\n  zelkpush log --limit 5\n  zelkpush log --json | jq '.[0].entry'");
  return {command, [options, io] { return runLog(*options, io); }};
}

}  // namespace zelk::cli
