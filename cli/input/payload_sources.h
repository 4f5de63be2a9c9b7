// The inputs of `zelkpush check`: PAYLOAD arguments (a JSON file, a folder walked for the
// payloads in it, or - for standard input) and JSON Lines files (one payload a line), each
// payload read, linted and its findings placed in its text, then handed to a listener one by
// one, so a log of any length is checked in the memory of one line. A file that cannot be read
// is a finding of that file: the others are still checked. One thread.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/input/payload_check.h"

namespace zelk::cli {

struct CheckedPayload {
  std::string source;    // the file, or "standard input"
  std::size_t line = 0;  // the line of a JSON Lines record; 0 for a whole file
  std::vector<PayloadFinding> findings;
  std::optional<DeviceReading> device;  // none when the payload could not be read

  std::size_t count(PayloadFinding::Severity severity) const;
};

struct CheckInputs {
  std::vector<std::string> payloads;   // files, folders or "-"
  std::vector<std::string> jsonLines;  // JSON Lines files or "-"
  std::set<std::string> ignored;       // finding codes left out
};

class CheckListener {
 public:
  virtual ~CheckListener() = default;
  virtual void checked(const CheckedPayload& payload) = 0;
  // A JSON file met in a folder that is not a push payload (see looksLikePayload).
  virtual void skipped(const std::string& file) = 0;
};

struct CheckTotals {
  std::size_t payloads = 0;
  std::size_t errors = 0;
  std::size_t warnings = 0;
  std::size_t skipped = 0;
};

// Throws UsageError (before reading anything) when there is nothing to check or standard input
// is named twice.
void validateCheckInputs(const CheckInputs& inputs);

// Checks every payload the inputs name, in order, and hands each to the listener.
CheckTotals checkInputs(const CheckInputs& inputs, std::istream& standardInput,
                        const PayloadCheckOptions& options, CheckListener& listener);

// True when a payload has an error, or a warning when `strict`.
bool checksFailed(const CheckTotals& totals, bool strict);

}  // namespace zelk::cli
