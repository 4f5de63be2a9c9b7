// The HTML report of `zelkpush replay --report DIR`: DIR/index.html with the counts by outcome
// and cause, the slowest pushes and the first push of each failure with its preview, each
// preview a page of its own beside it (DIR/failure-N.html, written as the failure is first
// seen, so the report holds no picture in memory). Pure apart from writing the files; one
// thread.
#pragma once

#include <string>

#include "cli/report/batch_summary.h"
#include "zelkpush/base/value.h"

namespace zelk::cli {

// Throws UsageError unless DIR is a folder that exists or can be made (its parent exists).
void prepareReportFolder(const std::string& folder);

// The file name of the n-th failure's preview (from 1), relative to the folder.
std::string failurePreviewName(std::size_t n);

// The index page. `log`: what was replayed, as the heading names it; previews: how many
// failures have a preview page (the first ones, in the summary's order).
std::string replayPage(const BatchSummary& summary, double seconds, const std::string& log,
                       std::size_t previews);

// Writes `page` to folder/name; false with a one-line reason when it cannot.
bool writeReportFile(const std::string& folder, const std::string& name, const std::string& page,
                     std::string* error);

}  // namespace zelk::cli
