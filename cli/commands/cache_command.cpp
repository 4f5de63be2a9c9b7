// zelkpush cache stats|trim|clear: the extension's avatar cache on the simulated device's disk
// (its size and limits, a clean-up by those limits, or removing everything), plus the attachment
// files the extension leaves in its caches directory.
#include <future>
#include <limits>
#include <memory>
#include <ostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/input/device_options.h"
#include "cli/report/output.h"
#include "cli/report/output_mode.h"
#include "zelkpush/cache/extension_cache.h"

namespace zelk::cli {

namespace {

struct CacheOptions {
  DeviceOptions device;
  OutputMode output;
  bool attachments = false;  // clear: the attachment files as well
};

struct Usage {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

Value usageJson(const Usage& usage) {
  return {{"files", usage.count}, {"bytes", usage.bytes}};
}

std::string humanSize(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1024 * 1024) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

std::string humanUsage(const Usage& usage) {
  return std::to_string(usage.count) + " files, " + humanSize(usage.bytes);
}

// Files below a folder; the extension never removes its attachment files itself.
Usage folderUsage(const FileSystem& files, const std::string& folder) {
  Usage usage;
  for (const FileEntry& entry : files.enumerate(folder, /*skipHidden=*/false)) {
    if (entry.isDirectory) continue;
    ++usage.count;
    usage.bytes += entry.allocatedSize;
  }
  return usage;
}

// The cache the extension uses, opened on the device of --home.
class DeviceCache {
 public:
  // Stats only look (a read-only platform); trim and clear change the cache.
  DeviceCache(const CacheOptions& options, bool readOnly, std::ostream& notices)
      : platform_(readOnly ? options.device.readOnlyPlatform()
                           : options.device.writablePlatform(notices)),
        cache_(std::make_shared<ZELKExtensionCache>(
            platform_, std::make_shared<ZELKExtensionCacheMonitor>())) {}

  Usage disk() const { return {cache_->totalDiskCount(), cache_->totalDiskSize()}; }
  Usage attachments() const { return folderUsage(*platform_.files, attachmentsFolder()); }
  std::string attachmentsFolder() const {
    return appendPathComponent(platform_.device->cachesDirectory(), "attachments");
  }
  std::string path() const { return cache_->diskCache() ? cache_->diskCache()->path() : ""; }
  ZELKExtensionCacheConfig config() const { return cache_->config(); }

  void trim() { cache_->trimDiskCache(); }
  void clear(bool attachments) {
    std::promise<void> done;
    cache_->clearDiskWithBlock([&done] { done.set_value(); });
    done.get_future().wait();
    // No folder is the usual failure (nothing downloaded yet); what a failed removal leaves
    // stays listed by `cache` and goes with the next clean-up.
    if (attachments) platform_.files->removeItem(attachmentsFolder()).ignore();
  }

 private:
  Platform platform_;
  std::shared_ptr<ZELKExtensionCache> cache_;
};

// The largest count is the cache's way of saying "no limit": null in JSON, words for people.
bool unlimited(std::uint64_t limit) {
  return limit == std::numeric_limits<std::uint64_t>::max();
}

Value limitValue(std::uint64_t limit) {
  return unlimited(limit) ? Value(nullptr) : Value(limit);
}

Value limitsJson(const ZELKExtensionCacheConfig& config) {
  return {{"disk_count_limit", limitValue(config.diskCountLimit())},
          {"disk_size_limit_bytes", config.diskSizeLimit()},
          {"disk_age_limit_seconds", config.diskAgeLimit()}};
}

int runStats(const CacheOptions& options, const Streams& io) {
  if (!options.device.homeExists()) {
    io.err << "zelkpush: no simulated device at " << options.device.homePath()
           << " (nothing has run there)\n";
  }
  DeviceCache cache(options, /*readOnly=*/true, io.err);
  const Usage disk = cache.disk();
  const Usage attachments = cache.attachments();
  const auto config = cache.config();
  if (!printsHuman(options.output, io.out)) {
    printJson(io.out, Value{{"disk_cache", usageJson(disk)},
                            {"disk_cache_path", cache.path()},
                            {"limits", limitsJson(config)},
                            {"attachments", usageJson(attachments)},
                            {"attachments_path", cache.attachmentsFolder()}});
    return kExitDelivered;
  }
  io.out << "avatar cache   " << humanUsage(disk) << "  (" << cache.path() << ")\n"
         << "  limits       " << humanSize(config.diskSizeLimit()) << ", "
         << config.diskAgeLimit() / 86400 << " days"
         << (unlimited(config.diskCountLimit())
                 ? std::string(", no limit on the number of files")
                 : ", " + std::to_string(config.diskCountLimit()) + " files")
         << "\n"
         << "attachments    " << humanUsage(attachments) << "  (" << cache.attachmentsFolder()
         << ", never removed by the extension)\n";
  return kExitDelivered;
}

int runChange(const CacheOptions& options, const Streams& io, bool clear) {
  options.device.prepareHome();
  DeviceCache cache(options, /*readOnly=*/false, io.err);
  const Usage before = cache.disk();
  const Usage attachmentsBefore = cache.attachments();
  if (clear) {
    cache.clear(options.attachments);
  } else {
    cache.trim();
  }
  const Usage after = cache.disk();
  const Usage attachmentsAfter = cache.attachments();
  if (!printsHuman(options.output, io.out)) {
    Value json{{"disk_cache_before", usageJson(before)}, {"disk_cache_after", usageJson(after)}};
    if (clear && options.attachments) {
      json["attachments_before"] = usageJson(attachmentsBefore);
      json["attachments_after"] = usageJson(attachmentsAfter);
    }
    printJson(io.out, json);
    return kExitDelivered;
  }
  io.out << "avatar cache   " << humanUsage(before) << " -> " << humanUsage(after) << "\n";
  if (clear && options.attachments) {
    io.out << "attachments    " << humanUsage(attachmentsBefore) << " -> "
           << humanUsage(attachmentsAfter) << "\n";
  }
  return kExitDelivered;
}

void addCommonOptions(CLI::App& command, CacheOptions& options) {
  addHomeOption(command, options.device);
  addOutputOptions(command, options.output);
}

}  // namespace

Command addCacheCommand(CLI::App& app, const Streams& io) {
  auto options = std::make_shared<CacheOptions>();
  CLI::App* command =
      app.add_subcommand("cache", "Inspect, trim or clear the extension's avatar cache on disk");
  command->require_subcommand(1);
  command->footer("Example:\n  zelkpush cache stats\n  zelkpush cache clear --attachments");

  CLI::App* stats = command->add_subcommand("stats", "Print the cache's size and limits");
  addCommonOptions(*stats, *options);
  stats->footer("Example:\n  zelkpush cache stats --json");

  CLI::App* trim = command->add_subcommand(
      "trim", "Remove what the cache's age and size limits no longer allow, as the extension does");
  addCommonOptions(*trim, *options);
  trim->footer("Example:\n  zelkpush cache trim");

  CLI::App* clear = command->add_subcommand("clear", "Remove everything from the avatar cache");
  addCommonOptions(*clear, *options);
  clear->add_flag("--attachments", options->attachments,
                  "Also remove the downloaded attachment files");
  clear->footer("Example:\n  zelkpush cache clear --attachments");

  return {command, [options, io, stats, trim] {
            if (stats->parsed()) return runStats(*options, io);
            return runChange(*options, io, /*clear=*/!trim->parsed());
          }};
}

}  // namespace zelk::cli
