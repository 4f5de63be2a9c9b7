// ZELKNSELog: one entry of the extension log, "push_extension_log.plist" in the app-group
// container, which keeps the show events of the latest 50 pushes for the host application to
// read. The log is on only when the host set the shared setting ZELKPushEnableNSELogKey to
// "enable". An object serves one report on one thread; flushes from any thread are serialised.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "zelkpush/base/value.h"
#include "zelkpush/platform/platform.h"

namespace zelk {

class ZELKPushRetrieve;

inline constexpr const char* kZELKNSELogFileName = "push_extension_log.plist";
inline constexpr std::size_t kZELKNSELogMaxEntries = 50;
// The time stamp every entry gets when it is flushed: milliseconds since 1970, whole seconds.
inline constexpr const char* kZELKNSELogTimeKey = "nse_log_time";

class ZELKNSELog {
 public:
  // An entry with the given identifier; the factory below is the normal way to get one.
  ZELKNSELog(std::shared_ptr<ZELKPushRetrieve> retrieve, Platform platform,
             std::string logIdentifier);

  // None when the log is switched off or the identifier is absent or empty.
  static std::unique_ptr<ZELKNSELog> initWithLogIdentifier(
      const std::optional<std::string>& identifier, std::shared_ptr<ZELKPushRetrieve> retrieve,
      Platform platform);
  // The same on the process-wide shared settings and default platform.
  static std::unique_ptr<ZELKNSELog> initWithLogIdentifier(
      const std::optional<std::string>& identifier);

  // True when the host switched the log on (the setting is exactly "enable").
  static bool isEnabled(const ZELKPushRetrieve& retrieve);

  const std::string& logIdentifier() const { return logIdentifier_; }
  const Value& logDict() const { return logDict_; }

  // Stores the value under the key; nothing when either is absent.
  void setNSELog(const std::optional<Value>& value, const std::optional<std::string>& key);
  // Copies every entry of a dictionary, replacing earlier values; anything else is ignored.
  void setNSELogWithParams(const Value& params);

  // Merges this entry into the log file (evicting the oldest entry of a full log, and as many as
  // bring a log past the bound back within it; older entries lose dates the XML form cannot
  // hold), or writes it to the console when no app group is set. Answers the write's result: why
  // the log's lock or write failed, or that a group without a container keeps no log; a failed
  // write is not tried again.
  Status flushLogToDisk();

  // The key of the oldest entry (entries that are not dictionaries or whose time is no number,
  // NaN included, first; then the smallest "nse_log_time"); none when there are no entries.
  static std::optional<std::string> getMostOldKey(const Value& entries);

 private:
  std::shared_ptr<ZELKPushRetrieve> retrieve_;
  Platform platform_;
  std::string logIdentifier_;
  Value logDict_ = Value::object();
};

}  // namespace zelk
