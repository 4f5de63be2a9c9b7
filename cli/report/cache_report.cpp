/*
 * Turns file counts and byte totals into either one JSON value or aligned lines of text, as the
 * caller's human flag says. Both printers lean on the same pair of helpers: usageJson gives
 * scripts exact byte counts, humanUsage gives people rounded sizes. The configured limits appear
 * only beside the current state, not with a before-and-after change.
 */
#include "cli/report/cache_report.h"

#include <limits>
#include <ostream>
#include <string>

#include "cli/report/output.h"
#include "cli/report/plural.h"

namespace zelk::cli {

namespace {

Value usageJson(const FileUsage& usage) {
  return {
      {"files", usage.count}, {"bytes", usage.bytes}, {"allocated_bytes", usage.allocatedBytes}};
}

// Integer division rounds down: 2047 bytes read as "1 KiB" and 1048575 as "1023 KiB". MiB is the
// largest unit, so 5 GiB reads as "5120 MiB".
std::string humanSize(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1024 * 1024) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// "3 files, 12 KiB (16 KiB on disk)": the content, and the blocks when they say more.
std::string humanUsage(const FileUsage& usage) {
  std::string text = counted(usage.count, "file", "files") + ", " + humanSize(usage.bytes);
  if (usage.allocatedBytes != usage.bytes)
    text += " (" + humanSize(usage.allocatedBytes) + " on disk)";
  return text;
}

// The largest count is the cache's way of saying "no limit": null in JSON, words for people.
bool unlimited(std::uint64_t limit) {
  return limit == std::numeric_limits<std::uint64_t>::max();
}

// Both arms are spelled as Value because a null pointer and an integer have no common type for the
// conditional.
Value limitValue(std::uint64_t limit) {
  return unlimited(limit) ? Value(nullptr) : Value(limit);
}

Value limitsJson(const ZELKExtensionCacheConfig& config) {
  return {{"disk_count_limit", limitValue(config.diskCountLimit())},
          {"disk_size_limit_allocated_bytes", config.diskSizeLimit()},
          {"disk_age_limit_seconds", config.diskAgeLimit()}};
}

}  // namespace

void printCacheStats(const DeviceCache& cache, bool human, std::ostream& out) {
  // Each usage is asked for once and held, so the figures printed about it come from one answer.
  const FileUsage disk = cache.disk();
  const FileUsage attachments = cache.attachments();
  const auto config = cache.config();
  if (!human) {
    printJson(out, Value{{"disk_cache", usageJson(disk)},
                         {"disk_cache_path", cache.path()},
                         {"limits", limitsJson(config)},
                         {"attachments", usageJson(attachments)},
                         {"attachments_path", cache.attachmentsFolder()}});
    return;
  }
  // The age limit is held in seconds and divided by the 86400 of a day: 604800 prints as "7 days".
  out << "avatar cache   " << humanUsage(disk) << "  (" << cache.path() << ")\n"
      << "  limits       " << humanSize(config.diskSizeLimit()) << " on disk, "
      << counted(config.diskAgeLimit() / 86400, "day", "days")
      << (unlimited(config.diskCountLimit())
              ? std::string(", no limit on the number of files")
              : ", " + counted(config.diskCountLimit(), "file", "files"))
      << "\n"
      << "attachments    " << humanUsage(attachments) << "  (" << cache.attachmentsFolder()
      << ", never removed by the extension)\n";
}

void printCacheChange(const CacheChange& change, bool human, std::ostream& out) {
  if (!human) {
    Value json{{"disk_cache_before", usageJson(change.before)},
               {"disk_cache_after", usageJson(change.after)}};
    // The attachment keys are left out, not set to zero, when the attachments were not cleared; a
    // script has to test for them.
    if (change.attachmentsCleared) {
      json["attachments_before"] = usageJson(change.attachmentsBefore);
      json["attachments_after"] = usageJson(change.attachmentsAfter);
    }
    printJson(out, json);
    return;
  }
  out << "avatar cache   " << humanUsage(change.before) << " -> " << humanUsage(change.after)
      << "\n";
  if (change.attachmentsCleared) {
    out << "attachments    " << humanUsage(change.attachmentsBefore) << " -> "
        << humanUsage(change.attachmentsAfter) << "\n";
  }
}

}  // namespace zelk::cli
