// `zelkpush run`: one push through the extension on the simulated device, watched from outside
// (transfers, notification-centre calls, file writes; progress on standard error) and reported
// step by step. Its input and the home are checked before anything runs. One thread calls it;
// the extension runs on threads of its own.
#pragma once

#include <cstddef>
#include <string>

#include "cli/commands.h"
#include "cli/input/device_options.h"
#include "cli/report/output_mode.h"
#include "zelkpush/base/limits.h"

namespace zelk::cli {

struct RunOptions {
  DeviceOptions device;
  OutputMode output;
  std::string payload;
  std::string requestIdentifier;  // empty: a new UUID
  std::string preview;            // empty: no preview page
  std::size_t maxPayloadBytes = Limits{}.maxPayloadBytes;
  bool mock = false;
  std::string mockAnswers;  // empty: the mock never replaces
  std::string strings;      // empty: no strings table, every localisation key as is
  bool verbose = false;     // the human form lists every field of the show event and the form
};

// Runs the push and returns the exit status: 0 when it was delivered. UsageError for bad input.
int runPush(const RunOptions& options, const Streams& io);

}  // namespace zelk::cli
