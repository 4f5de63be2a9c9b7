// `zelkpush replay LOG`: every payload of a JSON Lines log served in order by one running
// extension (as a batch `run`), then a summary table and, when asked, an HTML report with the
// first push of each failure previewed. One thread calls it; the extension runs on threads of
// its own.
#pragma once

#include <string>

#include "cli/commands.h"
#include "cli/observe/push_run.h"

namespace zelk::cli {

struct ReplayOptions {
  RunOptions run;            // the device, the output form, --mock or --push-host
  std::string log;           // a JSON Lines file, or - for standard input
  std::string reportFolder;  // empty: no HTML report
};

// Exit status as a batch run's: 0 when every line was read and every push delivered, else 1.
// UsageError for bad options, before anything runs.
int runReplay(const ReplayOptions& options, const Streams& io);

}  // namespace zelk::cli
