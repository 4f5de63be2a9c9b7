// `zelkpush run` over many payloads: every payload of the sources served in order by one running
// extension on one home (one RunDevice: one platform, the singletons configured once), each push
// with its own request identifier and budget and reported alone, one record per push as it is
// served, a progress bar on a terminal and a closing summary. One thread calls it; the extension
// runs on threads of its own.
#pragma once

#include <cstddef>
#include <vector>

#include "cli/commands.h"
#include "cli/input/batch_payloads.h"
#include "cli/observe/push_run.h"
#include "cli/report/batch_summary.h"

namespace zelk::cli {

// Told about each push once it was served (replay builds its report from these).
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  // json: the push's record as printed; firstFailures: the failures this push is the first of.
  virtual void served(const BatchPlace& place, const PushReport& report, const Value& json,
                      const std::vector<BatchExample>& firstFailures, const RunDevice& device) = 0;
};

struct BatchOutcome {
  BatchSummary summary;
  double seconds = 0;  // from the first push to the last
};

// Serves every payload. eachPush: print one record per push (JSON Lines with --json, a line for
// people otherwise) before the summary. UsageError for bad options or sources, before anything
// runs.
BatchOutcome serveBatch(const RunOptions& options, const BatchSources& sources, const Streams& io,
                        bool eachPush, BatchObserver* observer);

// `run` with several payloads or --jsonl: the records, then the summary (a final JSON record, or
// the human form). Exit status 0 when every entry was read and every push delivered, else 1.
int runBatch(const RunOptions& options, const BatchSources& sources, const Streams& io);

}  // namespace zelk::cli
