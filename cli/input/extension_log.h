// The extension log of an app group ("push_extension_log.plist") as the host application reads
// it: found on the simulated device without creating anything, and its entries sorted newest
// first. One thread.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/input/device_options.h"
#include "zelkpush/base/value.h"

namespace zelk::cli {

struct LogEntry {
  std::string identifier;
  std::optional<double> time;  // milliseconds since 1970
  Value entry;
};

// Where the log of `group` lives on the device. UsageError when the device has no such group.
std::string extensionLogPath(const DeviceOptions& device, const std::string& group);

// The log's dictionary. A missing device (said on `err`), container or file reads as an empty
// log; none when the file cannot be read (said on `err`).
std::optional<Value> readExtensionLog(const DeviceOptions& device, const std::string& path,
                                      std::ostream& err);

// Newest first; entries of one time in reverse identifier order (the extension, when the log is
// full, evicts the smallest identifier of the oldest time first, so it is the older one); entries
// without a time (not written by the extension) go last, in identifier order.
std::vector<LogEntry> sortedEntries(const Value& log);

}  // namespace zelk::cli
