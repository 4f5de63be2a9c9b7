// What `zelkpush run` says about one push: each step's status and why (where the text came
// from, de-duplication, replacement, sound, revoke, communication, attachment, show event,
// log), every wait with how long it took, and the files the extension could not write. Built
// from what the run observed from outside the extension (its transfers, notification-centre
// calls and file operations, the delivered content, the log, the home after the run). A step
// that writes is said to have stored something only when the write was seen to succeed, a
// request is said to be sent only when the transfer said it went out. Pure functions; one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/observe/run_recorder.h"
#include "zelkpush/base/strings_table.h"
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
  // The extension log's entry for the sent show event's "rid" after the run, under that key
  // (the report shows no other; the rest of the log is left in its store).
  Value log = Value::object();
  double seconds = 0;  // the whole request
  // The strings table the device looked localisation keys up in; stringsGiven: --strings was.
  StringsTable strings;
  bool stringsGiven = false;
  // Where the device looks for a named sound (the app group's Library/Sounds), as the run left
  // the home: whether the folder and the named sound's file exist there.
  std::string soundsFolder;
  bool soundsFolderExists = false;
  bool soundFileExists = false;
  // The media host the run maps to the mock server (empty: none), and the samples' media host.
  std::string mappedMediaHost;
  std::string sampleMediaHost;
};

// The one vocabulary of every step's "status".
namespace step_status {
inline constexpr const char* kDone = "done";        // it ran and did its work
inline constexpr const char* kSkipped = "skipped";  // it ran and found nothing to do
inline constexpr const char* kFailed = "failed";    // it tried and did not get what it needed
inline constexpr const char* kNotRun = "not_run";   // it never ran (no extension, no time left)
}  // namespace step_status

// {"text", "deduplication", "replacement", "sound", "revoke", "communication", "attachment",
//  "show_event", "log"}: one object per step, each with "status" (step_status), "summary" (one
//  line for people) and its own details.
Value runStepsJson(const RunObservation& run);
// [{"id", "step", "seconds", "limit_seconds", "outcome"}] in the order the waits began; "id" is
// stable ("show_event", "attachment_download", "avatar_download_2", "whole_request", ...).
Value runWaitsJson(const RunObservation& run);
// [{"operation", "path", "reason"}].
Value fileErrorsJson(const RunObservation& run);
// A field of the show event the extension sent, as text: none when no event went out or it has
// no such field.
std::optional<std::string> sentEventText(const RunObservation& run, const char* key);

// The human form: the notification card, then one line (or a few) per step, the show event's
// fields (verbose: all of them, and the replacement's whole form), the waits and the files that
// could not be written.
std::string renderRunReport(const RunObservation& run, const Value& steps, const Value& waits,
                            bool verbose = false);

}  // namespace zelk::cli
