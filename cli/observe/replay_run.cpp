/*
 * Serves a log of pushes as one batch and turns the outcome into a summary, an exit status and,
 * when a folder is given, an HTML report. serveBatch() drives the run and calls
 * FailurePreviews::served() along the way, which writes numbered preview pages into the folder.
 * The index page comes last, because it needs the finished summary and the number of previews
 * written.
 */
#include "cli/observe/replay_run.h"

#include <cstdio>
#include <ostream>
#include <vector>

#include "cli/cli.h"
#include "cli/observe/batch_run.h"
#include "cli/report/output.h"
#include "cli/report/output_mode.h"
#include "cli/report/preview_page.h"
#include "cli/report/replay_page.h"

namespace zelk::cli {

namespace {

// Writes the preview of each failure's first push as it is served, while its files (the
// attachment among them) are still in the home.
class FailurePreviews : public BatchObserver {
 public:
  FailurePreviews(std::string folder, std::ostream& err) : folder_(std::move(folder)), err_(err) {}

  void served(const BatchPlace&, const PushReport& report, const Value&,
              const std::vector<BatchExample>& firstFailures, const RunDevice& device) override {
    if (folder_.empty() || firstFailures.empty()) return;
    const std::string page =
        previewPage(previewInputOf(report.run.result, device.platform()), report.steps);
    // One push can be the first example of several failures: with two, the same page is written
    // under two consecutive numbers. A failed write leaves the count as it was.
    for (std::size_t i = 0; i < firstFailures.size(); ++i) {
      std::string error;
      if (!writeReportFile(folder_, failurePreviewName(written_ + 1), page, &error)) {
        err_ << "zelkpush: " << error << "\n";
        failed_ = true;
        return;
      }
      ++written_;
    }
  }
  std::size_t written() const { return written_; }
  bool failed() const { return failed_; }

 private:
  std::string folder_;
  std::ostream& err_;
  std::size_t written_ = 0;
  bool failed_ = false;
};

std::string slowestTable(const BatchSummary& summary) {
  if (summary.slowest().empty()) return "";
  std::string table = "slowest\n";
  for (const BatchExample& slow : summary.slowest()) {
    char figure[32];
    // Eight columns with three decimals, so 1.5 becomes "   1.500 s" and the figures line up.
    std::snprintf(figure, sizeof figure, "%8.3f s  ", slow.seconds);
    table += figure + placeText(slow.place) +
             (slow.title.empty() ? "" : "  \"" + slow.title + "\"") + "\n";
  }
  return table;
}

}  // namespace

int runReplay(const ReplayOptions& options, const Streams& io) {
  if (options.run.mock && !options.run.pushHost.empty()) {
    throw UsageError("--mock and --push-host both name the push host: give one");
  }
  // Has to precede serveBatch(), whose observer already writes into the folder.
  if (!options.reportFolder.empty()) prepareReportFolder(options.reportFolder);
  BatchSources sources;
  sources.jsonLines.push_back(options.log);
  FailurePreviews previews(options.reportFolder, io.err);
  const BatchOutcome outcome = serveBatch(options.run, sources, io, false, &previews);
  const BatchSummary& summary = outcome.summary;

  bool reportWritten = true;
  if (!options.reportFolder.empty()) {
    std::string error;
    const std::string name = options.log == "-" ? "standard input" : options.log;
    // After a failed preview the index is not written, and error stays empty, since served() has
    // already printed the reason.
    reportWritten =
        !previews.failed() &&
        writeReportFile(options.reportFolder, "index.html",
                        replayPage(summary, outcome.seconds, name, previews.written()), &error);
    if (!error.empty()) io.err << "zelkpush: " << error << "\n";
  }
  if (printsHuman(options.run.output, io.out)) {
    io.out << summary.human(outcome.seconds) << slowestTable(summary);
    if (!options.reportFolder.empty() && reportWritten) {
      io.out << "report: " << options.reportFolder << "/index.html\n";
    }
  } else {
    io.out << compactJson(summary.json(outcome.seconds)) << "\n";
  }
  io.out.flush();
  // A report that could not be written fails the replay even when every push was delivered.
  return summary.allDelivered() && reportWritten ? kExitDelivered : kExitNotDelivered;
}

}  // namespace zelk::cli
