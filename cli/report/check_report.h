// What `zelkpush check` prints about the payloads it checks, as each is checked: for people,
// every payload's device reading and one FILE:LINE:COL line per finding; or JSON, written as it
// goes so a JSON Lines log of any length is reported in constant memory. One thread.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/input/payload_sources.h"

namespace zelk::cli {

// "push.json: ok; the device shows an alert and runs the extension", then
// "push.json:4:14: badge-not-number warning: ..." per finding; a JSON Lines record only when it
// has findings. finish() prints the totals.
class HumanCheckReport : public CheckListener {
 public:
  explicit HumanCheckReport(std::ostream& out) : out_(out) {}
  void checked(const CheckedPayload& payload) override;
  void skipped(const std::string& file) override;
  void finish(const CheckTotals& totals);

 private:
  std::ostream& out_;
};

// {"payloads": [{"source", "line", "errors", "warnings", "device", "findings"}], "skipped",
// "errors", "warnings"}; "device": {"presentation", "extension_runs"}, null for a payload that
// could not be read; "line": the JSON Lines record's, null for a whole file.
class JsonCheckReport : public CheckListener {
 public:
  explicit JsonCheckReport(std::ostream& out);
  void checked(const CheckedPayload& payload) override;
  void skipped(const std::string& file) override;
  void finish(const CheckTotals& totals);

 private:
  std::ostream& out_;
  bool first_ = true;
  std::string text_;                  // the record being written, kept for its capacity
  std::vector<std::string> skipped_;  // files, not lines: few
};

// "the device shows an alert and runs the extension", "the device shows nothing (...); the
// extension does not run".
std::string deviceSentence(const DeviceReading& reading);

}  // namespace zelk::cli
