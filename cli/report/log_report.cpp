/*
 * Prints extension log entries for people or as JSON, in the order they are given. The text form
 * sorts each entry into one of three shapes: not an object, a show event that failed to send, or
 * an ordinary event with a few chosen keys. The JSON form keeps every entry whole, whatever its
 * shape.
 */
#include "cli/report/log_report.h"

#include <ostream>

#include "cli/report/id_text.h"
#include "cli/report/output.h"
#include "cli/report/plural.h"
#include "zelkpush/base/wire.h"

namespace zelk::cli {

namespace {

// Log times are in milliseconds and formatTimestamp is given seconds: 1500 becomes 1.5.
std::string formatTime(std::optional<double> milliseconds) {
  if (!milliseconds) return "(no time)                ";
  return formatTimestamp(*milliseconds / 1000);
}

std::string textOf(const Value& value) {
  // Text read from the log file need not be valid UTF-8; broken bytes are shown as U+FFFD.
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace

void printLogEntries(std::ostream& out, const std::vector<LogEntry>& entries,
                     const std::string& path) {
  if (entries.empty()) {
    out << "the extension log is empty (" << path << ")\n"
        << "the extension writes it only when the host switched it on: "
           "zelkpush settings set log enable\n";
    return;
  }
  // The order here is the order on the printed line, not that of the entry.
  static const char* kHighlights[] = {
      wire::kRid64,       wire::kIsSelf,        wire::kRealFilter,
      wire::kReplacePush, wire::kWithdrawType,  wire::kAttachmentErrno,
      wire::kRingErrno,   wire::kCacheLocation, wire::kUpdateError};
  for (const auto& item : entries) {
    const Value& entry = item.entry;
    out << formatTime(item.time) << "  " << item.identifier;
    // This test has to come first: the library's value() throws when called on something that is
    // not an object.
    if (!entry.is_object()) {
      out << "  (not an entry: " << entry.dump(-1, ' ', false, Value::error_handler_t::replace)
          << ")\n";
      continue;
    }
    if (entry.contains("push_show_error")) {
      out << "  show event NOT sent (rid " << textOf(entry.value(wire::kRid, Value("")))
          << "): " << textOf(entry["push_show_error"]) << "\n";
      continue;
    }
    out << "  " << textOf(entry.value(wire::kEvent, Value("?"))) << "\n   ";
    std::size_t shown = 0;
    for (const char* key : kHighlights) {
      // Checked before the lookup because operator[] on a const object must not be given a key it
      // lacks.
      if (!entry.contains(key)) continue;
      out << " " << key << "=" << textOf(entry[key]);
      ++shown;
    }
    out << "  (+" << entry.size() - shown << " more with --json)\n";
  }
  out << counted(entries.size(), "entry", "entries") << ", newest first (" << path << ")\n";
}

Value logEntriesJson(const std::vector<LogEntry>& entries) {
  Value json = Value::array();
  for (const auto& item : entries) {
    // The time stays in milliseconds here, null when the entry has none. For an entry that is not
    // an object, "id_strings" is an empty object.
    json.push_back(Value{{"identifier", item.identifier},
                         {"nse_log_time", item.time ? Value(*item.time) : Value(nullptr)},
                         {"entry", item.entry},
                         {"id_strings", idTexts(item.entry)}});
  }
  return json;
}

}  // namespace zelk::cli
