// What `zelkpush run` says about one push: each step's outcome and why (de-duplication,
// replacement, sound, revoke, communication, attachment, show event, log), every wait with how
// long it took, and the files the extension could not write. Built from what the run observed
// from outside the extension (its transfers, notification-centre calls and file operations, the
// delivered content, the log). A step that writes is said to have stored something only when
// the write was seen to succeed. Pure functions; one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/observe/run_recorder.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/platform.h"

namespace zelk::cli {

struct RunObservation {
  Value payload;
  bool extensionRan = true;  // false: no "mutable-content": 1, shown as it came
  ServiceHostResult result;
  // What the extension found delivered when it listed the notifications (before it removed any).
  std::vector<ListedNotification> before;
  std::vector<TransferRecord> transfers;
  std::vector<CenterRecord> centerCalls;
  std::vector<FileFailure> fileFailures;
  std::vector<std::string> writtenFiles;  // written whole, in order
  std::string revokeStorePath;            // the extension's own store, which keeps revoke pushes
  Timeouts timeouts;
  bool communicationSupported = true;  // system version 15.0 or later
  bool logEnabled = false;
  std::string logPath;
  Value log = Value::object();  // the extension log after the run
  double seconds = 0;           // the whole request
};

// {"deduplication", "replacement", "sound", "revoke", "communication", "attachment",
//  "show_event", "log"}: one object per step, each with "summary" (one line for people).
Value runStepsJson(const RunObservation& run);
// [{"step", "seconds", "limit_seconds", "outcome"}] in the order the waits began.
Value runWaitsJson(const RunObservation& run);
// [{"operation", "path", "reason"}].
Value fileErrorsJson(const RunObservation& run);

// The human form: the notification card, then one line (or a few) per step, the waits and the
// files that could not be written.
std::string renderRunReport(const RunObservation& run, const Value& steps, const Value& waits);

}  // namespace zelk::cli
