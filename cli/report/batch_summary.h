// What a batch `zelkpush run` (and `zelkpush replay`) says about all its pushes together: how
// many were delivered, shown, replaced, revoked and silenced, the attachment and sound outcomes
// and the show events by cause, the slowest pushes and the first push of each failure. Built
// from each push's report as it is printed (its steps' statuses and details), in memory bounded
// by the number of causes kept, never by the number of pushes. One thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "zelkpush/base/value.h"

namespace zelk::cli {

// Where a push of a batch came from: its place in the batch (from 1), its file and its line (0
// for a whole file).
struct BatchPlace {
  std::size_t push = 0;
  std::string source;
  std::size_t line = 0;
};

// "plain.json" or "pushes.log:12".
std::string placeText(const BatchPlace& place);

// The line a batch prints for a push, for people: where it came from, whether it was delivered
// and its title, then the attachment, sound and show event in a few words.
std::string pushLineText(const BatchPlace& place, const Value& push);
// The same for an entry that could not be read.
std::string unreadableLineText(const BatchPlace& place, const std::string& reason);

// A push among the slowest, or the first push of a failure's cause.
struct BatchExample {
  BatchPlace place;
  double seconds = 0;
  std::string title;  // the delivered title, "" when none
  std::string step;   // a failure's step ("delivery" when nothing was delivered), else ""
  std::string cause;
};

class BatchSummary {
 public:
  // maxCauses: the distinct causes kept per step (the rest are counted as "other causes");
  // slowest: how many of the slowest pushes are kept.
  BatchSummary(std::size_t maxCauses, std::size_t slowest);

  // push: the push's JSON as `run --json` prints it. Returns the failures it adds that were
  // not seen before (each the first push of its cause).
  std::vector<BatchExample> add(const BatchPlace& place, const Value& push);
  void addUnreadable(const BatchPlace& place, const std::string& reason);

  std::size_t pushes() const { return pushes_; }
  std::size_t delivered() const { return delivered_; }
  std::size_t unreadable() const { return unreadable_; }
  // Every entry was read and every push delivered.
  bool allDelivered() const { return unreadable_ == 0 && delivered_ == pushes_; }

  // {"record": "summary", "pushes", "delivered", ...} as docs/run-batch.schema.json describes.
  Value json(double seconds) const;
  // The same for people: a few lines of counts, then each step's causes, most frequent first.
  std::string human(double seconds) const;
  // Slowest first.
  const std::vector<BatchExample>& slowest() const { return slowest_; }
  // In the order they were first seen.
  const std::vector<BatchExample>& failures() const { return failures_; }
  // The first entries that could not be read, with their reasons.
  const std::vector<std::pair<BatchPlace, std::string>>& unreadableFirst() const {
    return unreadableFirst_;
  }
  // Each step's causes with their counts ("attachment", "sound", "show_event", "delivery").
  const std::map<std::string, std::map<std::string, std::size_t>>& causes() const {
    return causes_;
  }
  std::size_t failureCount(const std::string& step, const std::string& cause) const;

 private:
  void count(const std::string& step, const std::string& cause);
  void keepIfSlow(const BatchExample& example);

  std::size_t maxCauses_;
  std::size_t slowestKept_;
  std::size_t pushes_ = 0;
  std::size_t delivered_ = 0;
  std::size_t unreadable_ = 0;
  std::size_t expired_ = 0;
  std::size_t shownAsCame_ = 0;  // shown without the extension
  std::size_t replaced_ = 0;     // removed earlier notifications of the same push
  std::size_t replacementApplied_ = 0;
  std::size_t revoked_ = 0;
  std::size_t silenced_ = 0;
  std::size_t findingErrors_ = 0;
  std::size_t findingWarnings_ = 0;
  double pushSeconds_ = 0;
  std::map<std::string, std::size_t> presentations_;
  std::map<std::string, std::map<std::string, std::size_t>> causes_;
  std::map<std::string, std::size_t> failureCounts_;  // step + "\n" + cause
  std::vector<BatchExample> slowest_;
  std::vector<BatchExample> failures_;
  // The first entries that could not be read (at most maxCauses), with their reasons.
  std::vector<std::pair<BatchPlace, std::string>> unreadableFirst_;
};

}  // namespace zelk::cli
