// What `zelkpush log` prints: the extension log's entries, newest first, one line each with the
// show-event keys worth seeing at a glance (the rest with --json), or as JSON. Pure apart from
// writing to the stream; one thread.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/input/extension_log.h"
#include "zelkpush/base/value.h"

namespace zelk::cli {

// The entries for people; an empty log says how the host switches it on. `path` is the log file.
void printLogEntries(std::ostream& out, const std::vector<LogEntry>& entries,
                     const std::string& path);
// [{"identifier", "nse_log_time", "entry", "id_strings"}]; "id_strings" holds the entry's 64-bit
// ids as text (see id_text.h).
Value logEntriesJson(const std::vector<LogEntry>& entries);

}  // namespace zelk::cli
