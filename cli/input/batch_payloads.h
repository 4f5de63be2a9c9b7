// The payloads of a batch `zelkpush run`: PAYLOAD files (each one payload) and JSON Lines
// sources (one payload a line, a file or - for standard input), read in order and handed over
// one at a time, so a log of any length is served in the memory of one line. PAYLOAD files are
// checked before anything runs, as a single run's is; a JSON Lines entry that cannot be read is
// handed over with its reason and the rest are still read. One thread.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/input/payload_input.h"
#include "zelkpush/base/value.h"

namespace zelk::cli {

struct BatchPayload {
  std::string source;    // the file as given, or "standard input"
  std::size_t line = 0;  // the line of a JSON Lines record; 0 for a whole file
  std::optional<Value> payload;
  std::string problem;  // why no payload could be read from it, when none
};

struct BatchSources {
  std::vector<std::string> payloads;   // files or "-"
  std::vector<std::string> jsonLines;  // JSON Lines files or "-"
  // A PAYLOAD "-", read by checkBatchPayloadFiles (standard input can be read only once).
  std::optional<Value> standardInputPayload;
};

// Throws UsageError (before reading anything) when there is nothing to read or standard input
// is named twice.
void validateBatchSources(const BatchSources& sources);

// Reads every PAYLOAD file (and a PAYLOAD "-", kept in `sources`) before anything runs: throws
// UsageError, as a single run does, when one cannot be read or is no payload. The files are read
// again when served, so a batch of any number of files holds one at a time.
void checkBatchPayloadFiles(BatchSources& sources, std::istream& standardInput,
                            const PayloadLimits& limits);

// The number of payloads the sources hold, counted ahead for a progress bar (every line of a
// JSON Lines file that is not blank); none when one of them is standard input or unreadable.
std::optional<std::size_t> countBatchPayloads(const BatchSources& sources);

// Reads every payload, PAYLOAD files first and then each JSON Lines source, in order, and hands
// each to `each`; a JSON Lines source that cannot be opened or read is one entry with its reason.
void readBatchPayloads(const BatchSources& sources, std::istream& standardInput,
                       const PayloadLimits& limits, const std::function<void(BatchPayload)>& each);

}  // namespace zelk::cli
