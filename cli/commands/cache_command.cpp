// zelkpush cache stats|trim|clear: the extension's avatar cache on the simulated device's disk
// (its size and limits, a clean-up by those limits, or removing everything), plus the attachment
// files the extension leaves in its caches directory.
#include <memory>
#include <ostream>

#include <CLI/CLI.hpp>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/input/device_cache.h"
#include "cli/input/device_options.h"
#include "cli/report/cache_report.h"
#include "cli/report/output_mode.h"

namespace zelk::cli {

namespace {

// One object is bound to the options of stats, trim and clear alike. That works because
// require_subcommand(1) lets a run choose just one of them.
struct CacheOptions {
  DeviceOptions device;
  OutputMode output;
  bool attachments = false;  // clear: the attachment files as well
};

// Opens the cache read-only and does not prepare the home. A missing device gets a line on
// standard error, yet the stats are still printed and the status is 0.
int runStats(const CacheOptions& options, const Streams& io) {
  if (!options.device.homeExists()) {
    io.err << "zelkpush: no simulated device at " << options.device.homePath()
           << " (nothing has run there)\n";
  }
  const DeviceCache cache(options.device, /*readOnly=*/true, io.err);
  printCacheStats(cache, printsHuman(options.output, io.out), io.out);
  return kExitDelivered;
}

// Does both trim and clear, measuring the cache and the attachments on either side of the change
// so the report can compare them.
int runChange(const CacheOptions& options, const Streams& io, bool clear) {
  options.device.prepareHome();
  DeviceCache cache(options.device, /*readOnly=*/false, io.err);
  CacheChange change;
  // Must be read before the change: afterwards the cache no longer shows what was removed.
  change.before = cache.disk();
  change.attachmentsBefore = cache.attachments();
  if (clear) {
    cache.clear(options.attachments);
  } else {
    cache.trim();
  }
  change.after = cache.disk();
  change.attachmentsAfter = cache.attachments();
  change.attachmentsCleared = clear && options.attachments;
  printCacheChange(change, printsHuman(options.output, io.out), io.out);
  return kExitDelivered;
}

// Each subcommand gets its own --home, because prepareArguments puts a leading one behind the
// deepest command name: "--home d cache stats" becomes "cache stats --home d".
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
            // The parse fails unless one subcommand was chosen, so neither stats nor trim means
            // clear. A fourth subcommand needs its own branch here, or it would run as clear.
            if (stats->parsed()) return runStats(*options, io);
            return runChange(*options, io, /*clear=*/!trim->parsed());
          }};
}

}  // namespace zelk::cli
