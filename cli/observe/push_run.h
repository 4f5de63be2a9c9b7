// `zelkpush run`: one push through the extension on the simulated device, watched from outside
// (transfers, notification-centre calls, file writes; progress on standard error) and reported
// step by step. Its input and the home are checked before anything runs. One thread calls it;
// the extension runs on threads of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/input/device_options.h"
#include "cli/input/payload_check.h"
#include "cli/input/payload_input.h"
#include "cli/mock/run_mock.h"
#include "cli/observe/progress.h"
#include "cli/observe/run_recorder.h"
#include "cli/report/output_mode.h"
#include "cli/report/run_report.h"
#include "zelkpush/base/limits.h"
#include "zelkpush/base/strings_table.h"
#include "zelkpush/host/service_host.h"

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
  std::string pushHost;     // empty: the home's; else its requests go there (replay --push-host)
  std::string strings;      // empty: no strings table, every localisation key as is
  bool verbose = false;     // the human form lists every field of the show event and the form
};

// One push as a run saw it: the observation, what the checker found in the payload, and the
// steps and waits made from them.
struct PushReport {
  RunObservation run;
  std::vector<PayloadFinding> findings;
  Value steps;
  Value waits;
};

// The simulated device of a run: one platform on one home (watched by a recorder, with the mock
// server when asked), the singletons configured on it once, one extension and one host that
// serve every push in turn, as a device keeps its extension process between pushes. One thread
// calls it.
class RunDevice {
 public:
  // Reads the strings table and prepares the home; UsageError for bad input. stepProgress: name
  // each step that waits long on standard error (a single push; the first push stops it).
  RunDevice(const RunOptions& options, const Streams& io, bool stepProgress);
  ~RunDevice();
  RunDevice(const RunDevice&) = delete;
  RunDevice& operator=(const RunDevice&) = delete;

  // The limits a payload is read against.
  PayloadLimits payloadLimits() const;
  const Platform& platform() const { return platform_; }

  // Serves one push with its own budget and request identifier (empty: a new UUID) and reports
  // only what happened during it. findingsTo: where the checker's findings are printed too.
  PushReport push(const Value& payload, const std::string& requestIdentifier,
                  std::ostream* findingsTo);

 private:
  const RunOptions& options_;
  const Streams& io_;
  LinuxPlatformOptions platformOptions_;
  StringsTable strings_;
  std::optional<RunMock> mock_;
  std::shared_ptr<RunRecorder> recorder_;
  std::shared_ptr<ProgressReporter> progress_;
  Platform platform_;
  std::unique_ptr<ServiceHost> host_;
};

// The limits a payload of this run is read against (its --max-payload among them).
PayloadLimits payloadLimitsOf(const RunOptions& options);

// The JSON of one push, as `run --json` prints it.
Value pushJson(const PushReport& report);

// Runs the push and returns the exit status: 0 when it was delivered. UsageError for bad input.
int runPush(const RunOptions& options, const Streams& io);

}  // namespace zelk::cli
