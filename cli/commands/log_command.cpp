// zelkpush log: the extension log ("push_extension_log.plist" in the app group), newest first,
// as the host application would read it.
#include <algorithm>
#include <memory>
#include <ostream>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/input/device_options.h"
#include "cli/report/output.h"
#include "cli/report/output_mode.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/platform/property_list_store.h"

namespace zelk::cli {

namespace {

struct LogOptions {
  DeviceOptions device;
  OutputMode output;
  std::string group = kZELKStoreAppGroup;
  std::size_t limit = 0;  // 0: all
};

struct LogEntry {
  std::string identifier;
  std::optional<double> time;  // milliseconds since 1970
  Value entry;
};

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

// Newest first; entries of one time in reverse identifier order (the extension, when the log is
// full, evicts the smallest identifier of the oldest time first, so it is the older one); entries
// without a time (not written by the extension) go last, in identifier order.
std::vector<LogEntry> sortedEntries(const Value& log) {
  std::vector<LogEntry> entries;
  for (const auto& [identifier, entry] : log.items()) {
    entries.push_back({identifier, entryTime(entry), entry});
  }
  std::sort(entries.begin(), entries.end(), [](const LogEntry& a, const LogEntry& b) {
    if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
    if (!a.time) return a.identifier < b.identifier;
    if (*a.time != *b.time) return *a.time > *b.time;
    return a.identifier > b.identifier;
  });
  return entries;
}

std::string formatTime(std::optional<double> milliseconds) {
  if (!milliseconds) return "(no time)                ";
  return formatTimestamp(*milliseconds / 1000);
}

std::string textOf(const Value& value) {
  // Text read from the log file need not be valid UTF-8; broken bytes are shown as U+FFFD.
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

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
    out << formatTime(item.time) << "  " << item.identifier;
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
  // Nothing is created: a mistyped --home or a group without a container reads as an empty log.
  const std::string home = options.device.homePath();
  const std::string path =
      appendPathComponent(home, "AppGroups/" + options.group + "/" + kZELKNSELogFileName);
  Value log = Value::object();
  if (!options.device.homeExists()) {
    io.err << "zelkpush: no simulated device at " << home << " (nothing has run there)\n";
  } else {
    const Platform platform = options.device.readOnlyPlatform();
    if (platform.files->fileExists(path)) {
      auto read = readPropertyListDictionary(*platform.files, path, platform.limits.maxValueDepth);
      if (!read) {
        io.err << "zelkpush: cannot read the extension log " << path
               << " (unreadable, or not a property-list dictionary)\n";
        return kExitNotDelivered;
      }
      log = std::move(*read);
    }
  }
  auto entries = sortedEntries(log);
  if (options.limit > 0 && entries.size() > options.limit) entries.resize(options.limit);

  if (printsHuman(options.output, io.out)) {
    printHuman(io.out, entries, path);
  } else {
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
  auto options = std::make_shared<LogOptions>();
  CLI::App* command =
      app.add_subcommand("log",
                         "Print the extension log of the app group, newest first (entries of one "
                         "time in reverse identifier order)");
  addHomeOption(*command, options->device);
  addOutputOptions(*command, options->output);
  command->add_option("--group", options->group, "App group identifier")
      ->type_name("ID")
      ->capture_default_str();
  command->add_option("--limit", options->limit, "Print at most N entries (0: all)")
      ->type_name("N")
      ->check(countValidator())
      ->capture_default_str();
  command->footer("Example:\n  zelkpush log --limit 5\n  zelkpush log --json | jq '.[0].entry'");
  return {command, [options, io] { return runLog(*options, io); }};
}

}  // namespace zelk::cli
