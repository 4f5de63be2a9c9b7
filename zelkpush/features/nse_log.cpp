#include "zelkpush/features/nse_log.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "zelkpush/base/property_list.h"
#include "zelkpush/base/typed_access.h"
#include "zelkpush/features/value_cleanup.h"
#include "zelkpush/platform/device.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {

namespace {

// Serialises flushes within the process even where no lock file can be made.
std::mutex& flushMutex() {
  static std::mutex mutex;
  return mutex;
}

// The time an entry sorts by: none for a value that is not a dictionary (or whose time text the
// number parse rejects, or whose time is not a number at all, NaN), else its "nse_log_time" as a
// number, 0 when missing. NaN counts as no time so that times order every entry consistently.
std::optional<long double> entryTime(const Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto number = numberOr(entry, kZELKNSELogTimeKey, Value(0));
  if (!number) return std::nullopt;
  if (number->is_boolean()) return number->get<bool>() ? 1 : 0;
  if (number->is_number_unsigned()) return static_cast<long double>(number->get<std::uint64_t>());
  if (number->is_number_integer()) return static_cast<long double>(number->get<std::int64_t>());
  if (number->is_number_float() && !std::isnan(number->get<double>())) {
    return static_cast<long double>(number->get<double>());
  }
  return std::nullopt;
}

// Entries without a time come before every entry with one; times compare numerically.
bool isOlderTime(const std::optional<long double>& a, const std::optional<long double>& b) {
  if (a && b) return *a < *b;
  return !a && b;
}

bool isOlder(const Value& a, const Value& b) {
  return isOlderTime(entryTime(a), entryTime(b));
}

// Removes the `count` oldest entries: the ones getMostOldKey would name if asked `count` times,
// removing each, found in one pass over the log however many entries it holds.
void evictOldest(Value& entries, std::size_t count) {
  if (count == 0 || !entries.is_object()) return;
  struct Aged {
    std::optional<long double> time;
    std::size_t order;  // place in the dictionary's key order: ties go to the first
    std::string key;
  };
  std::vector<Aged> aged;
  aged.reserve(entries.size());
  for (const auto& [key, entry] : entries.items()) {
    aged.push_back({entryTime(entry), aged.size(), key});
  }
  count = std::min(count, aged.size());
  std::nth_element(aged.begin(), aged.begin() + static_cast<std::ptrdiff_t>(count) - 1, aged.end(),
                   [](const Aged& a, const Aged& b) {
                     if (isOlderTime(a.time, b.time)) return true;
                     if (isOlderTime(b.time, a.time)) return false;
                     return a.order < b.order;
                   });
  for (std::size_t i = 0; i < count; ++i) entries.erase(aged[i].key);
}

// A date the log's XML form cannot hold (a year outside 1 to 9999); a binary log written by
// another program may carry one.
bool isUnwritableDate(const Value& value) {
  const auto seconds = dateSeconds(value);
  return seconds && !isWritablePropertyListDate(*seconds);
}

// Removes such dates wherever they sit in dictionaries and arrays, in place; everything else
// stays as it was read.
void dropUnwritableDates(Value& value) {
  if (!value.is_structured()) return;
  for (auto it = value.begin(); it != value.end();) {
    if (isUnwritableDate(*it)) {
      it = value.erase(it);
    } else {
      dropUnwritableDates(*it);
      ++it;
    }
  }
}

}  // namespace

ZELKNSELog::ZELKNSELog(std::shared_ptr<ZELKPushRetrieve> retrieve, Platform platform,
                       std::string logIdentifier)
    : retrieve_(std::move(retrieve)),
      platform_(std::move(platform)),
      logIdentifier_(std::move(logIdentifier)) {}

bool ZELKNSELog::isEnabled(const ZELKPushRetrieve& retrieve) {
  const auto setting = retrieve.appGroupObjectForKey(ZELKPushEnableNSELogKey);
  return setting && setting->is_string() && setting->get<std::string>() == "enable";
}

std::unique_ptr<ZELKNSELog> ZELKNSELog::initWithLogIdentifier(
    const std::optional<std::string>& identifier, std::shared_ptr<ZELKPushRetrieve> retrieve,
    Platform platform) {
  if (!retrieve || !isEnabled(*retrieve) || !identifier || identifier->empty()) return nullptr;
  return std::make_unique<ZELKNSELog>(std::move(retrieve), std::move(platform), *identifier);
}

std::unique_ptr<ZELKNSELog> ZELKNSELog::initWithLogIdentifier(
    const std::optional<std::string>& identifier) {
  return initWithLogIdentifier(identifier, ZELKPushRetrieve::sharedRetrieve(), defaultPlatform());
}

void ZELKNSELog::setNSELog(const std::optional<Value>& value,
                           const std::optional<std::string>& key) {
  if (key) setIfPresent(logDict_, *key, value);
}

void ZELKNSELog::setNSELogWithParams(const Value& params) {
  if (!params.is_object()) return;
  for (const auto& [key, value] : params.items()) logDict_[key] = value;
}

Status ZELKNSELog::flushLogToDisk() {
  const auto group = retrieve_->appGroupsIdentifier();
  if (!group || group->empty()) {
    // No app group to keep the entry in: the console shows it instead.
    std::cerr << "this push log is "
              << jsonRepresentableValue(logDict_, platform_.limits.maxValueDepth).dump() << '\n';
    return Status::ok();
  }
  // A group without a container (not entitled) has no log file; the entry is dropped.
  const auto container = retrieve_->containerPath();
  if (!container) return Status::failure("the app group has no container for the log");
  const std::string path = appendPathComponent(*container, kZELKNSELogFileName);

  // A flush is a read-modify-write of one file shared by every extension process on the device
  // (and, within one, by a late failure entry and the next report): the store's lock keeps every
  // entry. The store is the device's one for this path, so whoever reads the log next in this
  // process (the tool's report) is handed what was written instead of parsing the file again.
  const auto store = platform_.device->propertyListStore(path);
  const auto wholeSeconds = static_cast<std::int64_t>(platform_.device->now());
  logDict_[kZELKNSELogTimeKey] = wholeSeconds * 1000;
  // A null or broken text in one parameter would make the whole file unwritable (or unreadable
  // later); the entry is stored without such values instead of being lost.
  // The entry sits one level down in the log, which must stay within the depth limit.
  const std::size_t maxDepth = platform_.limits.maxValueDepth;
  Value entry = propertyListStorableValue(logDict_, maxDepth > 1 ? maxDepth - 1 : 0)
                    .value_or(Value::object());
  const std::string key = validUTF8(logIdentifier_);

  std::lock_guard lock(flushMutex());
  // A log that cannot be read (broken, or nested past the depth limit) counts as empty, so this
  // write replaces it and the next push reads a sound log again. A failed write is not retried.
  // The log is a bounded diagnostic record (only the next flush reads it, to merge): it is
  // replaced atomically, so a crash never leaves half a log, but the push does not wait for the
  // disk, which would double what a plain push's writes cost. After a power cut the log may be
  // older, or empty: an empty one reads as unreadable and is kept aside by the next flush.
  return store->updateDictionary(
      [&](Value& stored) {
        // A full log loses its oldest entry before this one is added. A log already past the
        // bound (another program's, or an older build's) loses as many oldest entries as bring
        // it back within the bound with this entry.
        if (stored.size() >= kZELKNSELogMaxEntries) {
          evictOldest(stored, stored.size() - (kZELKNSELogMaxEntries - 1));
        }
        // The log is written as XML: one date an older entry holds that XML cannot would refuse
        // the whole write and lose this entry. Such a date goes; the rest of its entry stays.
        dropUnwritableDates(stored);
        stored[key] = std::move(entry);
        return true;
      },
      UserDefaults::Durability::AtomicOnly);
}

std::optional<std::string> ZELKNSELog::getMostOldKey(const Value& entries) {
  if (!entries.is_object() || entries.empty()) return std::nullopt;
  // Ties go to the smallest key, the first in the dictionary's order.
  const auto items = entries.items();
  auto oldest = items.begin();
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (isOlder(it.value(), oldest.value())) oldest = it;
  }
  return oldest.key();
}

}  // namespace zelk
