/*
 * Folds the JSON report of each push into running totals and renders them as one JSON record or as
 * text for a terminal. The small readers at the top take any field that is absent or of the wrong
 * kind as empty, false or null, and the cause functions turn a step's fields into a short phrase.
 * Those phrases are the keys under which pushes are grouped, so rewording one changes the grouping
 * as well as the output. Memory stays bounded because causes, failure examples, unreadable entries
 * and slowest pushes are capped, while the totals go on counting. Nothing here locks.
 */
#include "cli/report/batch_summary.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>

#include "cli/report/plural.h"

namespace zelk::cli {

namespace {

constexpr const char* kOtherCauses = "(other causes)";
constexpr const char* kAttachmentStep = "attachment";  // not a wire key: a step's name
// The steps whose causes the summary counts, in the order it shows them.
constexpr const char* kCountedSteps[] = {"delivery", kAttachmentStep, "sound", "show_event"};

// A missing key, a value that is no string and a non-object all give "", so callers cannot tell an
// absent field from an empty one.
std::string textAt(const Value& object, const char* key) {
  if (!object.is_object()) return "";
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// Only a JSON true counts; 1 or "true" reads as false.
bool trueAt(const Value& object, const char* key) {
  if (!object.is_object()) return false;
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Gives a reference into the object, or to one shared null, so lookups can be chained through
// levels that may be absent. The reference lives only as long as the object passed in, so do not
// keep one taken from a temporary.
const Value& at(const Value& object, const char* key) {
  static const Value kNull;
  if (!object.is_object()) return kNull;
  const auto found = object.find(key);
  return found != object.end() ? *found : kNull;
}

// A step's own reason when it gives one, else its summary.
std::string reasonOf(const Value& step) {
  const std::string why = textAt(step, "why");
  return why.empty() ? textAt(step, "summary") : why;
}

// What became of the attachment, in words that do not name the push's own files.
std::string attachmentCause(const Value& step) {
  const std::string status = textAt(step, "status");
  if (status == "done") {
    const std::string type = textAt(step, "sniffed_type");
    // The type is part of the cause, so each is counted apart: a sniffed_type of "image/png" gives
    // "attached (image/png)".
    return "attached" + (type.empty() ? "" : " (" + type + ")");
  }
  if (status == "not_run") return "not run";
  return reasonOf(step);
}

// Only a failed step is told by its "why"; any other that ran is told by its summary, even when it
// also has a "why".
std::string soundCause(const Value& step) {
  const std::string status = textAt(step, "status");
  if (status == "not_run") return "not run";
  if (status == "failed") return reasonOf(step);
  return textAt(step, "summary");
}

// How far the show event got: "answered: HTTP 200", "sent, no answer", "never reached the
// server", "not sent", "not run".
std::string showEventCause(const Value& step) {
  const std::string status = textAt(step, "status");
  if (status == "not_run") return "not run";
  const std::string reached = textAt(step, "reached");
  if (reached == "answered") {
    // This is the numeric status inside "transfer", not the step's own status word read above.
    const Value& code = at(at(step, "transfer"), "status");
    return code.is_number() ? "answered: HTTP " + std::to_string(code.get<long>()) : "answered";
  }
  if (reached == "sent_no_answer") return "sent, no answer";
  if (reached == "not_reached") return "never reached the server";
  if (reached == "not_sent") return "not sent";
  // A word not known here is passed through as it is; without one, the step's status stands in.
  return reached.empty() ? status : reached;
}

// Takes the first "whole_request" wait whose seconds are a number. Without one the push counts as
// 0 seconds, which adds nothing to the sum and ranks it behind the slower ones.
double wholeRequestSeconds(const Value& push) {
  const Value& waits = at(push, "waits");
  if (!waits.is_array()) return 0;
  for (const Value& wait : waits) {
    if (textAt(wait, "id") == "whole_request" && at(wait, "seconds").is_number()) {
      return at(wait, "seconds").get<double>();
    }
  }
  return 0;
}

Value placeJson(const BatchPlace& place) {
  return Value{{"push", place.push},
               {"source", place.source},
               {"line", place.line == 0 ? Value(nullptr) : Value(place.line)}};
}

// Largest count first. The map hands its causes over in key order and the stable sort keeps that
// order among equals, so the output is repeatable: a=1, b=3, c=1 comes out as b, a, c.
std::vector<std::pair<std::string, std::size_t>> byCount(
    const std::map<std::string, std::size_t>& causes) {
  std::vector<std::pair<std::string, std::size_t>> sorted(causes.begin(), causes.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return sorted;
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", value);
  return text;
}

}  // namespace

std::string placeText(const BatchPlace& place) {
  return place.line == 0 ? place.source : place.source + ":" + std::to_string(place.line);
}

// An undelivered push ends early with its presentation and the text step's summary; the
// attachment, sound and show event are told only for a delivered one.
std::string pushLineText(const BatchPlace& place, const Value& push) {
  const Value& steps = at(push, "steps");
  std::string line = std::to_string(place.push) + "  " + placeText(place) + "  ";
  if (!trueAt(push, "delivered")) {
    return line + "not delivered (" + textAt(push, "presentation") +
           "): " + textAt(at(steps, "text"), "summary");
  }
  line += "delivered";
  if (trueAt(push, "expired")) line += " (time ran out)";
  const std::string title = textAt(at(push, "content"), "title");
  if (!title.empty()) line += " \"" + title + "\"";
  return line + "; attachment: " + attachmentCause(at(steps, kAttachmentStep)) +
         "; sound: " + soundCause(at(steps, "sound")) +
         "; show event: " + showEventCause(at(steps, "show_event"));
}

// The dash stands where a push number would, since an entry that could not be read is not counted
// as a push.
std::string unreadableLineText(const BatchPlace& place, const std::string& reason) {
  return "-  " + placeText(place) + "  not read: " + reason;
}

// At least one cause is kept by name, even when 0 is asked for; 0 for the slowest turns that list
// off.
BatchSummary::BatchSummary(std::size_t maxCauses, std::size_t slowest)
    : maxCauses_(std::max<std::size_t>(maxCauses, 1)), slowestKept_(slowest) {}

// The cap is per step and the first causes to arrive get the names, not the most frequent. With a
// cap of 2, the causes a, b, c, a, d give a=2, b=1 and 2 for the rest, so a step can hold one
// entry more than the cap.
void BatchSummary::count(const std::string& step, const std::string& cause) {
  auto& causes = causes_[step];
  if (causes.count(cause) == 0 && causes.size() >= maxCauses_) {
    ++causes[kOtherCauses];
    return;
  }
  ++causes[cause];
}

void BatchSummary::keepIfSlow(const BatchExample& example) {
  if (slowestKept_ == 0) return;
  // The list runs from slowest to fastest. The strict comparison puts a push behind earlier ones
  // of equal time. Keeping two, 3.0 and 1.0 followed by 2.0 become 3.0, 2.0, 1.0, and the last is
  // then dropped.
  const auto place = std::find_if(slowest_.begin(), slowest_.end(),
                                  [&](const auto& kept) { return kept.seconds < example.seconds; });
  if (place == slowest_.end() && slowest_.size() >= slowestKept_) return;
  slowest_.insert(place, example);
  if (slowest_.size() > slowestKept_) slowest_.pop_back();
}

// Returns only the failures whose step and cause are seen for the first time, so a caller can
// report each once as it appears; a repeat only raises its count.
std::vector<BatchExample> BatchSummary::add(const BatchPlace& place, const Value& push) {
  ++pushes_;
  const Value& steps = at(push, "steps");
  const bool delivered = trueAt(push, "delivered");
  const std::string presentation = textAt(push, "presentation");
  ++presentations_[presentation];
  if (delivered) ++delivered_;
  if (trueAt(push, "expired")) ++expired_;
  const double took = wholeRequestSeconds(push);
  pushSeconds_ += took;

  const Value& dedup = at(steps, "deduplication");
  if (at(dedup, "removed").is_array() && !at(dedup, "removed").empty()) ++replaced_;
  if (trueAt(at(steps, "replacement"), "applied")) ++replacementApplied_;
  const Value& revoke = at(steps, "revoke");
  // A finished revoke step counts unless its kind is exactly "none"; one that gives no kind counts
  // too.
  if (textAt(revoke, "status") == "done" && textAt(revoke, "kind") != "none") ++revoked_;
  const Value& sound = at(steps, "sound");
  // A null sound alone is not enough, as an absent key also reads as null; the source must begin
  // with "silenced", whatever follows it.
  if (at(sound, "sound").is_null() && textAt(sound, "source").rfind("silenced", 0) == 0) {
    ++silenced_;
  }
  // An alert that was delivered though its attachment step did not run is what the summary reports
  // as shown without the extension.
  if (delivered && textAt(at(steps, kAttachmentStep), "status") == "not_run" &&
      presentation == "alert") {
    ++shownAsCame_;
  }
  for (const Value& finding : at(push, "findings")) {
    const std::string severity = textAt(finding, "severity");
    if (severity == "error") ++findingErrors_;
    if (severity == "warning") ++findingWarnings_;
  }

  // Each push adds exactly one cause to each of the four steps, so the counts of a step add up to
  // the number of pushes.
  count("delivery", delivered ? "delivered" : "not delivered (" + presentation + ")");
  count(kAttachmentStep, attachmentCause(at(steps, kAttachmentStep)));
  count("sound", soundCause(sound));
  count("show_event", showEventCause(at(steps, "show_event")));

  const Value& content = at(push, "content");
  // Step and cause stay empty for the slowest list; the failures below copy this example and fill
  // them in.
  BatchExample example{place, took, textAt(content, "title"), "", ""};
  keepIfSlow(example);

  std::vector<std::pair<std::string, std::string>> failed;
  if (!delivered) failed.emplace_back("delivery", "nothing was delivered (" + presentation + ")");
  if (steps.is_object()) {
    // One push can fail in several steps. The wording matches that of the cause counts, so a
    // failed show event reads "never reached the server" in both places.
    for (const auto& [name, step] : steps.items()) {
      if (textAt(step, "status") != "failed") continue;
      if (name == kAttachmentStep) {
        failed.emplace_back(name, attachmentCause(step));
      } else if (name == "show_event") {
        failed.emplace_back(name, showEventCause(step));
      } else {
        failed.emplace_back(name, reasonOf(step));
      }
    }
  }
  std::vector<BatchExample> added;
  for (auto& [step, cause] : failed) {
    // The newline keeps step and cause apart in the key; failureCount must build it the same way.
    std::string key = step + "\n" + cause;
    // Looked up before the cap is checked, so a known failure goes on being counted once the list
    // is full.
    auto found = failureCounts_.find(key);
    if (found != failureCounts_.end()) {
      ++found->second;
      continue;
    }
    // Unlike the cap on causes, this one is shared by all steps. Past it a new failure is only
    // counted under its step's catch-all key, with no example kept or returned.
    if (failures_.size() >= maxCauses_) {
      ++failureCounts_[step + "\n" + kOtherCauses];
      continue;
    }
    failureCounts_.emplace(std::move(key), 1);
    BatchExample first = example;
    first.step = step;
    first.cause = cause;
    failures_.push_back(first);
    added.push_back(std::move(first));
  }
  return added;
}

// The total goes on rising after the list of first entries is full, which is how the text output
// knows that some are left out.
void BatchSummary::addUnreadable(const BatchPlace& place, const std::string& reason) {
  ++unreadable_;
  if (unreadableFirst_.size() < maxCauses_) unreadableFirst_.emplace_back(place, reason);
}

std::size_t BatchSummary::failureCount(const std::string& step, const std::string& cause) const {
  const auto found = failureCounts_.find(step + "\n" + cause);
  return found == failureCounts_.end() ? 0 : found->second;
}

// "seconds" is the caller's wall time, while "push_seconds" adds up the whole-request waits, so
// pushes that overlap can make the second larger. The subtraction cannot wrap, since a delivered
// push is always counted as a push too.
Value BatchSummary::json(double wallSeconds) const {
  Value json{{"record", "summary"},
             {"pushes", pushes_},
             {"delivered", delivered_},
             {"not_delivered", pushes_ - delivered_},
             {"unreadable", unreadable_},
             {"expired", expired_},
             {"shown", delivered_},
             {"shown_without_extension", shownAsCame_},
             {"replaced", replaced_},
             {"replacement_applied", replacementApplied_},
             {"revoked", revoked_},
             {"silenced", silenced_},
             {"findings", Value{{"errors", findingErrors_}, {"warnings", findingWarnings_}}},
             {"seconds", wallSeconds},
             {"push_seconds", pushSeconds_}};
  json["presentation"] = Value::object();
  for (const auto& [name, count] : presentations_) json["presentation"][name] = count;
  json["causes"] = Value::object();
  // A step with nothing counted still gets an empty array here, whereas the text output leaves it
  // out.
  for (const char* step : kCountedSteps) {
    Value list = Value::array();
    if (const auto found = causes_.find(step); found != causes_.end()) {
      for (const auto& [cause, count] : byCount(found->second)) {
        list.push_back(Value{{"cause", cause}, {"count", count}});
      }
    }
    json["causes"][step] = std::move(list);
  }
  json["failures"] = Value::array();
  for (const BatchExample& failure : failures_) {
    json["failures"].push_back(Value{{"step", failure.step},
                                     {"cause", failure.cause},
                                     {"count", failureCount(failure.step, failure.cause)},
                                     {"first", placeJson(failure.place)}});
  }
  json["unreadable_first"] = Value::array();
  for (const auto& [place, reason] : unreadableFirst_) {
    json["unreadable_first"].push_back(
        Value{{"source", place.source},
              {"line", place.line == 0 ? Value(nullptr) : Value(place.line)},
              {"reason", reason}});
  }
  json["slowest"] = Value::array();
  for (const BatchExample& slow : slowest_) {
    Value entry = placeJson(slow.place);
    entry["seconds"] = slow.seconds;
    entry["title"] = slow.title;
    json["slowest"].push_back(std::move(entry));
  }
  return json;
}

// The slowest pushes and the summed push time appear only in the JSON form.
std::string BatchSummary::human(double wallSeconds) const {
  std::ostringstream out;
  out << counted(pushes_, "push", "pushes") << " in " << seconds(wallSeconds) << ": " << delivered_
      << " delivered, " << (pushes_ - delivered_) << " not delivered";
  if (unreadable_ > 0) out << "; " << counted(unreadable_, "entry", "entries") << " unreadable";
  out << "\n  shown " << delivered_ << " (" << shownAsCame_ << " without the extension), replaced "
      << replaced_ << ", replacement applied " << replacementApplied_ << ", revoked " << revoked_
      << ", silenced " << silenced_ << ", expired " << expired_ << "\n";
  if (findingErrors_ + findingWarnings_ > 0) {
    out << "  check found " << counted(findingErrors_, "error", "errors") << " and "
        << counted(findingWarnings_, "warning", "warnings") << "\n";
  }
  for (const char* step : kCountedSteps) {
    const auto found = causes_.find(step);
    if (found == causes_.end()) continue;
    out << (std::string(step) == "show_event" ? "show event" : step) << "\n";
    for (const auto& [cause, count] : byCount(found->second)) {
      char number[24];
      // Eight columns and two spaces, the same width as the indent of the unreadable entries
      // below. A 64-bit count has at most 20 digits, so with the spaces and the terminator it
      // needs 23 of the 24 bytes.
      std::snprintf(number, sizeof number, "%8zu  ", count);
      out << number << cause << "\n";
    }
  }
  if (!failures_.empty()) {
    out << "failures (the first push of each)\n";
    for (const BatchExample& failure : failures_) {
      char number[24];
      std::snprintf(number, sizeof number, "%8zu  ", failureCount(failure.step, failure.cause));
      out << number << failure.step << ": " << failure.cause << " (" << placeText(failure.place)
          << ")\n";
    }
  }
  if (!unreadableFirst_.empty()) {
    out << "not read" << (unreadable_ > unreadableFirst_.size() ? " (the first ones)" : "") << "\n";
    for (const auto& [place, reason] : unreadableFirst_) {
      out << "          " << placeText(place) << ": " << reason << "\n";
    }
  }
  return out.str();
}

}  // namespace zelk::cli
