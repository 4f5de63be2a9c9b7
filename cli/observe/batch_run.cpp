/*
 * Serves a batch of payloads one after another on a single RunDevice and gathers the results in a
 * summary. The sources are checked first; then each entry read is either noted as unreadable or
 * pushed, added to the summary, printed if asked and handed to the observer. The summary's counts
 * also number the pushes and feed the progress bar. Records and bar may share a terminal, so
 * printing goes through a helper that lifts the bar out of the way.
 */
#include "cli/observe/batch_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "cli/report/output.h"
#include "cli/report/output_mode.h"
#include "zelkpush/base/limits.h"

namespace zelk::cli {

namespace {

// How many of the slowest pushes the summary names.
constexpr std::size_t kSlowestKept = 10;

bool stderrIsTerminal(const Streams& io) {
  // The descriptor test speaks for the process's own standard error, so it counts only when io.err
  // really is std::cerr and not a stream put in its place.
  return &io.err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
}

// "[=========>          ] 412/1000 pushes, 2 not delivered" on one line of a terminal,
// redrawn at most every tenth of a second, and taken away while a record is printed on the same
// terminal.
class ProgressBar {
 public:
  // With shown false nothing is ever drawn, so clear() does nothing and around() just prints.
  ProgressBar(std::ostream& err, bool shown, std::optional<std::size_t> total)
      : err_(err), shown_(shown), total_(total) {}
  // Also takes the bar away when an exception ends the batch.
  ~ProgressBar() { clear(); }

  void update(std::size_t done, std::size_t notDelivered) {
    // Stored even when the redraw is skipped, so the next draw shows the latest counts.
    done_ = done;
    notDelivered_ = notDelivered;
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (everDrawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    draw();
  }
  // Prints through `print` with the bar taken away and drawn again after it.
  template <class Print>
  void around(Print&& print) {
    const bool was = drawn_;
    clear();
    print();
    // Redrawn at once, past the limit in update(), but not if no bar was there before.
    if (was) draw();
  }
  void clear() {
    if (!drawn_) return;
    // Returns to the line's start and erases to its end, leaving the cursor where a record can
    // begin.
    err_ << "\r\033[K" << std::flush;
    drawn_ = false;
  }

 private:
  void draw() {
    last_ = std::chrono::steady_clock::now();
    everDrawn_ = drawn_ = true;
    std::string line = "\r";
    if (total_ && *total_ > 0) {
      constexpr std::size_t kWidth = 30;
      // For 412 of 1000 this is 412 * 30 / 1000 = 12: twelve "=", the ">" and 17 spaces. At 30 the
      // ">" is dropped, so the width stays 30; the cap holds it there if more entries come than
      // were counted.
      const std::size_t filled = std::min(kWidth, done_ * kWidth / *total_);
      line += "[" + std::string(filled, '=') + (filled < kWidth ? ">" : "") +
              std::string(kWidth - std::min(kWidth, filled + 1), ' ') + "] " +
              std::to_string(done_) + "/" + std::to_string(*total_);
    } else {
      line += std::to_string(done_);
    }
    line += " pushes";
    if (notDelivered_ > 0) line += ", " + std::to_string(notDelivered_) + " not delivered";
    // The erase after the text removes what a longer earlier line left behind.
    err_ << line << "\033[K" << std::flush;
  }

  std::ostream& err_;
  bool shown_;
  std::optional<std::size_t> total_;
  std::size_t done_ = 0;
  std::size_t notDelivered_ = 0;
  bool drawn_ = false;
  bool everDrawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

Value placed(Value record, const char* kind, const BatchPlace& place) {
  record["record"] = kind;
  // Push numbers start at 1; 0 marks an entry that was never pushed, and its record has no number.
  if (place.push > 0) record["push"] = place.push;
  record["source"] = place.source;
  record["line"] = place.line == 0 ? Value(nullptr) : Value(place.line);
  return record;
}

}  // namespace

BatchOutcome serveBatch(const RunOptions& options, const BatchSources& sources, const Streams& io,
                        bool eachPush, BatchObserver* observer) {
  validateBatchSources(sources);
  if (!options.preview.empty()) {
    throw UsageError(
        "--preview shows one push: give one PAYLOAD (zelkpush replay --report "
        "writes a page for a batch)");
  }
  // The copy that passes this check is the one counted and read below. Checking comes before the
  // device is made, so bad sources fail before any push is served.
  BatchSources checked = sources;
  checkBatchPayloadFiles(checked, io.in, payloadLimitsOf(options));
  const bool human = printsHuman(options.output, io.out);
  RunDevice device(options, io, false);
  BatchOutcome outcome{BatchSummary(Limits{}.maxBatchSummaryCauses, kSlowestKept), 0};
  BatchSummary& summary = outcome.summary;
  const bool terminal = stderrIsTerminal(io);
  // The payloads are counted only when there is a bar to show the total.
  ProgressBar bar(io.err, terminal, terminal ? countBatchPayloads(checked) : std::nullopt);
  // A record printed on the terminal the bar is on takes the bar away while it is written.
  const bool sharesTerminal = terminal && &io.out == &std::cout && ::isatty(STDOUT_FILENO) == 1;
  auto print = [&](auto&& write) {
    if (sharesTerminal) return bar.around(write);
    write();
  };
  // Taken after the device is set up, so the time covers reading and serving but not the
  // preparation.
  const auto start = std::chrono::steady_clock::now();

  readBatchPayloads(checked, io.in, device.payloadLimits(), [&](BatchPayload entry) {
    BatchPlace place{0, entry.source, entry.line};
    if (!entry.payload) {
      // An unreadable entry does not end the batch; it goes into the summary and the next one is
      // read.
      summary.addUnreadable(place, entry.problem);
      if (eachPush) {
        print([&] {
          io.out << (human ? unreadableLineText(place, entry.problem)
                           : compactJson(
                                 placed(Value{{"reason", entry.problem}}, "unreadable", place)))
                 << "\n";
        });
      }
      bar.update(summary.pushes() + summary.unreadable(), summary.pushes() - summary.delivered());
      return;
    }
    // Unreadable entries use up no number: a good, an unreadable and a good entry give pushes 1
    // and 2.
    place.push = summary.pushes() + 1;
    // A given identifier "a" becomes "a-1", "a-2" and so on, so each push keeps its own; without
    // one an empty string is passed.
    const std::string identifier =
        options.requestIdentifier.empty()
            ? std::string()
            : options.requestIdentifier + "-" + std::to_string(place.push);
    const PushReport report = device.push(*entry.payload, identifier, nullptr);
    const Value json = placed(pushJson(report), "push", place);
    // Added before the record is printed, since the observer needs the failures seen here for the
    // first time.
    const std::vector<BatchExample> first = summary.add(place, json);
    if (eachPush) {
      print([&] {
        io.out << (human ? pushLineText(place, json) : compactJson(json)) << "\n";
        // Each record is whole on the output as soon as its push is served.
        io.out.flush();
      });
    }
    if (observer) observer->served(place, report, json, first, device);
    // Progress counts unreadable entries as done, but "not delivered" covers pushes alone.
    bar.update(summary.pushes() + summary.unreadable(), summary.pushes() - summary.delivered());
  });
  // Cleared here so that the caller's summary starts on a clean line.
  bar.clear();
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

int runBatch(const RunOptions& options, const BatchSources& sources, const Streams& io) {
  const BatchOutcome outcome = serveBatch(options, sources, io, true, nullptr);
  if (printsHuman(options.output, io.out)) {
    io.out << "\n" << outcome.summary.human(outcome.seconds);
  } else {
    io.out << compactJson(outcome.summary.json(outcome.seconds)) << "\n";
  }
  io.out.flush();
  // The status comes from the summary as a whole, so one failed push does not stop the later ones
  // but still changes the exit status.
  return outcome.summary.allDelivered() ? kExitDelivered : kExitNotDelivered;
}

}  // namespace zelk::cli
