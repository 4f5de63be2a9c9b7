/*
 * Collects load metrics in one dictionary that successive track calls fill in until it is cleared
 * or replaced. The track methods check the enable flag before taking the lock, while reading,
 * replacing and clearing ignore it.
 */
#include "zelkpush/cache/cache_monitor.h"

#include <utility>

namespace zelk {

std::shared_ptr<ZELKExtensionCacheMonitor> ZELKExtensionCacheMonitor::sharedMonitor() {
  static const auto monitor = std::make_shared<ZELKExtensionCacheMonitor>();
  return monitor;
}

Value ZELKExtensionCacheMonitor::monitorParam() const {
  std::lock_guard lock(mutex_);
  return param_;
}

void ZELKExtensionCacheMonitor::setMonitorParam(Value param) {
  // The track methods write by string key, so param_ must stay an object.
  if (!param.is_object()) param = Value::object();
  std::lock_guard lock(mutex_);
  param_ = std::move(param);
}

void ZELKExtensionCacheMonitor::clearMonitor() {
  std::lock_guard lock(mutex_);
  param_ = Value::object();
}

void ZELKExtensionCacheMonitor::trackHitCacheLocation(const std::string& location) {
  if (!enableMonitor()) return;
  std::lock_guard lock(mutex_);
  param_[kCacheMonitorLocationKey] = location;
}

void ZELKExtensionCacheMonitor::trackDownloadMetric(double seconds,
                                                    const std::optional<std::string>& code,
                                                    const std::optional<std::string>& msg) {
  if (!enableMonitor()) return;
  std::lock_guard lock(mutex_);
  param_[kCacheMonitorMetricKey] = seconds * 1000.0;
  // An absent or empty code leaves any earlier entry in place; only clearing or replacing the
  // dictionary drops it.
  if (code && !code->empty()) param_[kCacheMonitorErrCodeKey] = *code;
  if (msg && !msg->empty()) param_[kCacheMonitorErrMsgKey] = *msg;
}

void ZELKExtensionCacheMonitor::trackDiskCache(std::uint64_t count, std::uint64_t size) {
  if (!enableMonitor()) return;
  std::lock_guard lock(mutex_);
  param_[kCacheMonitorDiskCountKey] = count;
  // The shift drops the remainder: 1536 bytes gives 1, and 1023 gives 0.
  param_[kCacheMonitorDiskSizeKey] = size >> 10;
}

}  // namespace zelk
