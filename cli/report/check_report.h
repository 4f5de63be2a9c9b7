// What `zelkpush check` prints about the payloads it checked: each payload's errors and warnings
// with the JSON path they concern and the totals, for people or as JSON. Pure apart from writing
// to the stream; one thread.
#pragma once

#include <iosfwd>
#include <vector>

#include "cli/input/payload_sources.h"
#include "zelkpush/base/value.h"

namespace zelk::cli {

// One line per payload, one per finding below it, then the totals.
void printCheckResults(std::ostream& out, const std::vector<CheckedPayload>& results);
// {"payloads": [{"source", "errors", "warnings", "device", "findings"}], "errors", "warnings"};
// "device": {"presentation", "extension_runs"}, null for a payload that could not be read.
Value checkResultsJson(const std::vector<CheckedPayload>& results);

}  // namespace zelk::cli
