// ZELKExtensionCacheMonitor: the metrics of the latest avatar load in one dictionary (where the
// lookup was answered, how long the download took and how it failed, how large the disk level
// was at its last clean-up). Written from the caller's thread, transfer threads and the disk I/O
// queue; a lock guards the dictionary, so any thread may call anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zelkpush/base/value.h"
#include "zelkpush/base/wire.h"

namespace zelk {

// Keys of the monitor's dictionary; the show event carries them to the push server.
inline constexpr const char* kCacheMonitorLocationKey = wire::kCacheLocation;  // string
inline constexpr const char* kCacheMonitorMetricKey = wire::kMetric;           // double, ms
inline constexpr const char* kCacheMonitorErrCodeKey = wire::kErrCode;         // string
inline constexpr const char* kCacheMonitorErrMsgKey = wire::kErrMsg;           // string
inline constexpr const char* kCacheMonitorDiskCountKey = wire::kDiskCount;     // unsigned
inline constexpr const char* kCacheMonitorDiskSizeKey = wire::kDiskSize;       // unsigned, KiB

class ZELKExtensionCacheMonitor {
 public:
  ZELKExtensionCacheMonitor() = default;
  // The process-wide monitor, made once on first use.
  static std::shared_ptr<ZELKExtensionCacheMonitor> sharedMonitor();

  // True after creation; when off, the three track operations write nothing.
  bool enableMonitor() const { return enabled_.load(); }
  void setEnableMonitor(bool enabled) { enabled_.store(enabled); }

  // A snapshot of the dictionary (a JSON object).
  Value monitorParam() const;
  // Replaces the dictionary; anything but a JSON object is taken as an empty dictionary.
  void setMonitorParam(Value param);
  // Empties the dictionary, enabled or not.
  void clearMonitor();

  // "cache_location" := location ("memory", "disk" or "download").
  void trackHitCacheLocation(const std::string& location);
  // "metric" := seconds * 1000; "err_code" / "err_msg" only when given and not empty.
  void trackDownloadMetric(double seconds, const std::optional<std::string>& code,
                           const std::optional<std::string>& msg);
  // "disk_count" := count; "disk_size" := size in bytes / 1024, rounded down.
  void trackDiskCache(std::uint64_t count, std::uint64_t size);

 private:
  mutable std::mutex mutex_;
  Value param_ = Value::object();
  std::atomic<bool> enabled_{true};
};

}  // namespace zelk
