// The PAYLOAD arguments of `zelkpush check`: each a JSON file, a folder (every *.json below it)
// or - for standard input, expanded to its payloads, each read and linted. A payload too large or
// not JSON is a finding of that payload, so the others are still checked. One thread.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/input/payload_check.h"

namespace zelk::cli {

struct CheckedPayload {
  std::string source;  // the file, or "standard input"
  std::vector<PayloadFinding> findings;
  std::optional<DeviceReading> device;  // none when the payload could not be read

  std::size_t count(PayloadFinding::Severity severity) const;
};

// Every payload the arguments name, in order, each checked. UsageError for an argument that
// names nothing to check, or standard input named twice.
std::vector<CheckedPayload> checkSources(const std::vector<std::string>& sources,
                                         std::istream& standardInput,
                                         const PayloadCheckOptions& options);

// True when a payload has an error, or a warning when `strict`.
bool checksFailed(const std::vector<CheckedPayload>& results, bool strict);

}  // namespace zelk::cli
