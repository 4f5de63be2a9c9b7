// zelkpush log: the extension log ("push_extension_log.plist" in the app group), newest first,
// as the host application would read it.
#include <memory>
#include <ostream>

#include <CLI/CLI.hpp>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/input/device_options.h"
#include "cli/input/extension_log.h"
#include "cli/report/log_report.h"
#include "cli/report/output.h"
#include "cli/report/output_mode.h"
#include "zelkpush/entry/notification_service.h"

namespace zelk::cli {

namespace {

// The values set here apply when an option is left out, and capture_default_str shows the same
// ones in the help, so changing a default here changes both.
struct LogOptions {
  DeviceOptions device;
  OutputMode output;
  std::string group = kZELKStoreAppGroup;
  std::size_t limit = 0;  // 0: all
};

// A log that cannot be had gives status 1 and nothing on standard output; readExtensionLog gets
// the error stream for its messages.
int runLog(const LogOptions& options, const Streams& io) {
  const std::string path = extensionLogPath(options.device, options.group);
  const std::optional<Value> log = readExtensionLog(options.device, path, io.err);
  if (!log) return kExitNotDelivered;
  auto entries = sortedEntries(*log);
  // Cut after sorting, so that the newest entries stay: --limit 5 on 12 entries keeps the first 5.
  // The size check matters, as resize would pad a shorter list with empty entries.
  if (options.limit > 0 && entries.size() > options.limit) entries.resize(options.limit);
  if (printsHuman(options.output, io.out)) {
    printLogEntries(io.out, entries, path);
  } else {
    printJson(io.out, logEntriesJson(entries));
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
  // countValidator sees the text before it is converted to a number, so "--limit=five" gets its
  // message.
  command->add_option("--limit", options->limit, "Print at most N entries (0: all)")
      ->type_name("N")
      ->check(countValidator())
      ->capture_default_str();
  command->footer("Example:\n  zelkpush log --limit 5\n  zelkpush log --json | jq '.[0].entry'");
  // Sharing the pointer keeps the options alive from the parse to the run.
  return {command, [options, io] { return runLog(*options, io); }};
}

}  // namespace zelk::cli
