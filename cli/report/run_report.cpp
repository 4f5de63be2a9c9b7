/*
 * Turns the record of one run, a RunObservation, into a JSON object per step, a JSON list of waits
 * and, from those two, the text report. The step builders share no mutable state; they meet in
 * small readers: findTransfer assigns recorded requests to steps, and eventText reads what the
 * extension itself reported in its show event, which several steps trust over the transfer. Each
 * step object carries a status and a summary, and renderRunReport prints the summaries, so
 * runStepsJson and runWaitsJson must have run on the same observation before it. Missing data is
 * told apart from failure throughout: null, "not run" and "skipped" are answers of their own.
 */
#include "cli/report/run_report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "cli/report/notification_card.h"
#include "cli/report/output.h"
#include "mock_server/push_server.h"
#include "zelkpush/base/media_sniff.h"
#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/platform/url_text.h"

namespace zelk::cli {

namespace {

using namespace step_status;

// The attachment step of the report, spelled as the payload's key but the report's own name.
constexpr const char* kAttachmentStep = "attachment";  // not a wire key: a step's name

// Matched for equality in notAttachedWhy against the description of the extension's error. It must
// stay the exact wording the extension gives: with any other text, a push whose attachment key
// leads to no download would be reported as a failed step instead of a skipped one.
constexpr const char* kNoAttachmentError = "attachmentURL is nil";

// The show event step's copy of the event as sent.
constexpr const char* kSentEventField = "event";  // not a wire key: a field of the report

// A string comes back without JSON quotes and any other value as its compact JSON, so the number 1
// and the string "1" both read as "1" and callers can compare with one text. The replace handler
// puts a substitute character for invalid UTF-8, where the default handler would throw.
std::string textOf(const Value& value) {
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// Two decimals, so 1.5 becomes "1.50 s". snprintf is given the buffer's size, so an enormous value
// is cut short and does not run past the 32 characters.
std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", value);
  return text;
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

std::optional<std::string> payloadText(const Value& payload, const char* key) {
  return stringAt(payload, key);
}

// The transfers of one step.
enum class Step { kReplacement, kShowEvent, kSound, kAttachment, kAvatar };

// The order of the tests decides. The two server paths are recognised first, whatever kind of task
// carried them; then a download is the sound only if its URL equals the payload's sound_url, and
// the attachment otherwise; a remaining data task is an avatar. A payload without sound_url gives
// an empty optional, which equals no URL, so its downloads all count as attachments.
Step stepOf(const TransferRecord& record, const Value& payload) {
  if (contains(record.url, mock::kReplacePath)) return Step::kReplacement;
  if (contains(record.url, mock::kShowEventPath)) return Step::kShowEvent;
  if (record.download) {
    return payloadText(payload, wire::kSoundURL) == record.url ? Step::kSound : Step::kAttachment;
  }
  return Step::kAvatar;
}

// Gives the first match in recorded order, so a second avatar request is not seen through this
// function, only in the list of waits. The pointer leads into run.transfers and holds only as long
// as that vector is alive and unchanged.
const TransferRecord* findTransfer(const RunObservation& run, Step step) {
  for (const auto& record : run.transfers) {
    if (stepOf(record, run.payload) == step) return &record;
  }
  return nullptr;
}

// Empty while the transfer has no end, which callers turn into JSON null or "unfinished" and not
// into a duration of zero.
std::optional<double> durationOf(const TransferRecord& record) {
  if (!record.endedAt) return std::nullopt;
  return *record.endedAt - record.startedAt;
}

// The domain is compared as well as the code, because error codes are unique only within their
// domain. A true result also proves that record.error is set, and failureCause relies on that when
// it reads the description.
bool hasErrorCode(const TransferRecord& record, std::int64_t code) {
  return record.error && record.error->domain == NSURLErrorDomain && record.error->code == code;
}

// Ended without an answer because it was given up: cancelled when the request was over, or by
// the step that waited for it.
bool givenUp(const TransferRecord& record) {
  return !record.endedAt || hasErrorCode(record, url_error::kCancelled);
}

// How far a request got, from what the transfer recorded.
enum class Reach { kAnswered, kSentNoAnswer, kNotReached, kUnknown };

Reach reachOf(const TransferRecord& record) {
  // All three conditions are needed: a transfer can have a status and still end in an error, for
  // instance when the connection drops halfway through the body. answeredOk dereferences the
  // status on the strength of this test.
  if (record.endedAt && !record.error && record.status) return Reach::kAnswered;
  // These errors arise before a request can go out, so they settle the matter ahead of the
  // requestSent flag. Other errors leave it to the flag: a timeout with requestSent true is
  // kSentNoAnswer, with false kNotReached, and with no flag recorded kUnknown.
  for (const std::int64_t code :
       {url_error::kBadURL, url_error::kUnsupportedURL, url_error::kCannotFindHost,
        url_error::kCannotConnectToHost, url_error::kSecureConnectionFailed}) {
    if (hasErrorCode(record, code)) return Reach::kNotReached;
  }
  if (record.requestSent) return *record.requestSent ? Reach::kSentNoAnswer : Reach::kNotReached;
  return Reach::kUnknown;
}

// The names go into the JSON as "reached", and renderRunReport compares that field with "unknown"
// to choose its label, so a renamed value has to be changed there too.
const char* reachName(Reach reach) {
  switch (reach) {
    case Reach::kAnswered:
      return "answered";
    case Reach::kSentNoAnswer:
      return "sent_no_answer";
    case Reach::kNotReached:
      return "not_reached";
    case Reach::kUnknown:
      break;
  }
  return "unknown";
}

std::string hostOf(const TransferRecord& record) {
  return record.host.empty() ? std::string("(no host)") : record.host;
}

// "HTTP 404 text/plain, 9 bytes".
std::string answerText(const TransferRecord& record) {
  std::string text = "HTTP " + std::to_string(record.status.value_or(0));
  if (record.mimeType) text += " " + *record.mimeType;
  if (record.bytes) text += ", " + std::to_string(*record.bytes) + " bytes";
  return text;
}

// Why a request got no answer, in words that name the host.
std::string failureCause(const TransferRecord& record) {
  const std::string host = hostOf(record);
  // An unfinished transfer is dealt with first, since it may hold no error to look at. The tests
  // after it go from the known codes to the general case, where the error's own description is
  // kept and the host added.
  if (!record.endedAt) return "the request ended before it did";
  if (hasErrorCode(record, url_error::kCancelled)) return "given up when the request ended";
  if (hasErrorCode(record, url_error::kCannotFindHost)) {
    return "the name " + host + " does not resolve";
  }
  if (hasErrorCode(record, url_error::kCannotConnectToHost)) {
    return "nothing accepted a connection at " + host;
  }
  if (hasErrorCode(record, url_error::kSecureConnectionFailed)) {
    return "no secure connection to " + host + " (" + record.error->localizedDescription + ")";
  }
  if (hasErrorCode(record, url_error::kBadURL) ||
      hasErrorCode(record, url_error::kUnsupportedURL)) {
    return "the URL was refused before any connection (" + record.error->localizedDescription + ")";
  }
  if (hasErrorCode(record, url_error::kTimedOut)) {
    return "no answer from " + host + " before the request's time limit";
  }
  if (hasErrorCode(record, url_error::kNetworkConnectionLost)) {
    return "the connection to " + host + " was lost";
  }
  if (record.error) return record.error->localizedDescription + " (" + host + ")";
  return "no answer";
}

// "HTTP 200 image/png, 1234 bytes from host", "never reached the server: <why>", "sent, no
// answer: <why>".
std::string transferOutcome(const TransferRecord& record) {
  switch (reachOf(record)) {
    case Reach::kAnswered:
      return answerText(record) + " from " + hostOf(record);
    case Reach::kNotReached:
      return "never reached the server: " + failureCause(record);
    case Reach::kSentNoAnswer:
      return "sent, no answer: " + failureCause(record);
    case Reach::kUnknown:
      break;
  }
  return "no answer: " + failureCause(record);
}

// The type the downloaded bytes really are; none for a data task or a download that left no file.
std::optional<SniffedMedia> sniffedOf(const TransferRecord& record) {
  // The answer must be complete and have a byte count. A download is judged by its first bytes and
  // a data task by its answer body; communicationJson uses the second to describe an avatar, while
  // transferJson asks for downloads only.
  if (!record.endedAt || record.error || !record.bytes) return std::nullopt;
  return sniffMedia(record.download ? record.firstBytes : record.answerBody);
}

// "PNG data", "an HTML page", "plain text", "of no known kind".
std::string sniffedText(const SniffedMedia& sniffed) {
  if (sniffed.name.empty()) return "of no known kind";
  if (sniffed.name == "html") return "an HTML page";
  if (sniffed.name == "svg") return "an SVG drawing";
  if (sniffed.name == "text") return "plain text";
  // Names not handled above are format names: "png" of an image family becomes "PNG data", and a
  // name in the text family ends in " text". The cast to unsigned char is required because toupper
  // is undefined for negative char values.
  std::string upper = sniffed.name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper + (sniffed.family == MediaFamily::kText ? " text" : " data");
}

Value transferJson(const TransferRecord& record) {
  // Computed once because request_sent leans on it from both sides. An answer proves the request
  // went out whatever the flag says; without one the recorded flag counts; without a flag, an
  // error such as an unresolved host gives false; and null remains for a case nobody can tell. A
  // cannot-find-host error with no flag therefore yields false, a timeout with no flag null.
  const Reach reach = reachOf(record);
  Value json{{"url", record.url},
             {"host", record.host},
             {"method", record.method},
             {"status", record.status ? Value(*record.status) : Value(nullptr)},
             {"mime_type", record.mimeType ? Value(*record.mimeType) : Value(nullptr)},
             {"bytes", record.bytes ? Value(*record.bytes) : Value(nullptr)},
             {"error", errorToJson(record.error)},
             {"request_sent", reach == Reach::kAnswered     ? Value(true)
                              : record.requestSent          ? Value(*record.requestSent)
                              : reach == Reach::kNotReached ? Value(false)
                                                            : Value(nullptr)},
             {"reached", reachName(reach)},
             {"seconds", durationOf(record) ? Value(*durationOf(record)) : Value(nullptr)},
             {"outcome", transferOutcome(record)}};
  // "sniffed" is added only for a download whose bytes could be examined, so readers must expect
  // the key to be absent. A null type inside it means that the bytes were looked at and matched no
  // known format.
  if (const auto sniffed = record.download ? sniffedOf(record) : std::nullopt) {
    json["sniffed"] = Value{{"type", sniffed->name.empty() ? Value(nullptr) : Value(sniffed->name)},
                            {"family", mediaFamilyName(sniffed->family)}};
  }
  return json;
}

// The status is dereferenced only after reachOf has said kAnswered, which requires one; the &&
// keeps that order. Success is 200 up to and including 299, so a redirect status or a 404 counts
// as answered but not as ok.
bool answeredOk(const TransferRecord& record) {
  return reachOf(record) == Reach::kAnswered && *record.status >= 200 && *record.status < 300;
}

// The answer as the extension read it when it is JSON, else its text (cut at the recorder's
// limit).
Value answerJson(const TransferRecord& record) {
  // Null stands for no complete answer, which keeps it distinct from an answer with an empty body,
  // given as an empty string.
  if (!record.endedAt || record.error) return nullptr;
  return record.answer ? *record.answer : Value(record.answerBody);
}

// The first failure seen on a store: its write, its lock, or moving it aside.
const FileFailure* storeFailure(const RunObservation& run, const std::string& store) {
  // An unset path has to stop here: with an empty store the prefix test below would look for a
  // path starting with " -> ". For a store "s.json" the matching failures are "s.json",
  // "s.json.lock" and any path beginning "s.json -> ", and the first one recorded is returned.
  if (store.empty()) return nullptr;
  for (const auto& failure : run.fileFailures) {
    const std::string& path = failure.path;
    if (path == store || path == store + ".lock" || path.rfind(store + " -> ", 0) == 0) {
      return &failure;
    }
  }
  return nullptr;
}

bool storeWritten(const RunObservation& run, const std::string& store) {
  return std::find(run.writtenFiles.begin(), run.writtenFiles.end(), store) !=
         run.writtenFiles.end();
}

// "its lock could not be taken (<reason>)", "cannot write <path>: <reason>".
std::string failureText(const FileFailure& failure) {
  if (failure.operation == "lock") return "its lock could not be taken (" + failure.reason + ")";
  return "cannot " + failure.operation + " " + failure.path + ": " + failure.reason;
}

// The event the extension sent: the first object of the body's array; null when none was sent.
const Value* sentEvent(const RunObservation& run) {
  const TransferRecord* record = findTransfer(run, Step::kShowEvent);
  if (!record || !record->request) return nullptr;
  // The body may be absent, of another shape or an empty array, and each of these gives null. The
  // empty test has to precede front(), which is undefined on an empty array. The returned pointer
  // leads into the recorded request, so it must not outlive run.
  const Value& body = *record->request;
  if (!body.is_array() || body.empty() || !body.front().is_object()) return nullptr;
  return &body.front();
}

// An empty result means either that no event was recorded or that the event lacks the key.
// Comparing the result with a text such as "1" is false in both cases, so callers need no separate
// check, but they cannot tell the two apart either.
std::optional<std::string> eventText(const RunObservation& run, const char* key) {
  const Value* event = sentEvent(run);
  if (!event) return std::nullopt;
  const auto found = event->find(key);
  if (found == event->end()) return std::nullopt;
  return textOf(*found);
}

// Null means that the notification was not listed before the run. removedJson treats that as a
// case of its own, not as an error.
const ListedNotification* deliveredBefore(const RunObservation& run,
                                          const std::string& identifier) {
  for (const auto& notification : run.before) {
    if (notification.identifier == identifier) return &notification;
  }
  return nullptr;
}

// The notifications removed: asked for and no longer listed afterwards.
std::vector<std::string> removedIdentifiers(const RunObservation& run) {
  std::vector<std::string> removed;
  for (const auto& call : run.centerCalls) {
    if (call.call != "remove") continue;
    for (const auto& identifier : call.identifiers) {
      // A request to remove does not prove removal: kept holds what the centre still listed after
      // the call. Asked for "a" and "b" with "b" in kept, only "a" is returned here, and "b" turns
      // up in keptSummary.
      if (std::find(call.kept.begin(), call.kept.end(), identifier) == call.kept.end()) {
        removed.push_back(identifier);
      }
    }
  }
  return removed;
}

// The notifications asked to be removed that the centre still listed.
std::string keptSummary(const RunObservation& run) {
  std::string text;
  for (const auto& call : run.centerCalls) {
    for (const auto& identifier : call.kept) text += (text.empty() ? "" : ", ") + identifier;
  }
  return text;
}

// Splits the removed notifications between two steps. With replacedMarker true it takes those that
// carry the marker and have another rid64; with false, those with this push's rid64 and those not
// known from before the run. For a push with rid64 "7", a removed "7" goes to de-duplication even
// if marked, a marked "8" goes to the replacement step, and an unmarked "8" that was listed before
// goes to neither.
Value removedJson(const RunObservation& run, bool replacedMarker) {
  const auto rid = payloadText(run.payload, wire::kRid64);
  Value list = Value::array();
  for (const auto& identifier : removedIdentifiers(run)) {
    const ListedNotification* earlier = deliveredBefore(run, identifier);
    // The two arms are not both lvalues, so the expression yields a temporary copy, and the const
    // reference keeps it alive until the end of the loop body. An unknown notification gets an
    // empty object, which makes marked and sameRid false.
    const Value& info = earlier ? earlier->userInfo : Value::object();
    const bool marked = info.is_object() && info.contains(wire::kReplacedMarker);
    const bool sameRid = rid && payloadText(info, wire::kRid64) == rid;
    if (replacedMarker ? (marked && !sameRid) : sameRid || (!marked && !earlier)) {
      list.push_back(Value{{"identifier", identifier}, {"title", earlier ? earlier->title : ""}});
    }
  }
  return list;
}

// Takes the list removedJson made and needs both of its string fields in each item. An empty title
// is left out, giving for example: a1 ("Hello"), b2.
std::string removedSummary(const Value& removed) {
  std::string text;
  for (const auto& item : removed) {
    const std::string title = item["title"].get<std::string>();
    text += (text.empty() ? "" : ", ") + item["identifier"].get<std::string>();
    if (!title.empty()) text += " (" + quoted(title) + ")";
  }
  return text;
}

Value deduplicationJson(const RunObservation& run) {
  const auto rid = payloadText(run.payload, wire::kRid64);
  if (!rid) {
    return {{"status", kSkipped}, {"ran", false}, {"summary", "skipped: the payload has no rid64"}};
  }
  // The object starts out as a success, and the branches below overwrite status and summary when
  // the observation says otherwise. The list of removals is already in it by then, so it is
  // present in each outcome of a step that had a rid64.
  Value removed = removedJson(run, /*replacedMarker=*/false);
  Value json{{"status", kDone}, {"ran", true}, {wire::kRid64, *rid}, {"removed", removed}};
  // The time ran out before the step asked the centre: the extension stopped there.
  if (run.centerCalls.empty() && run.result.expired) {
    json["ran"] = false;
    json["status"] = kNotRun;
    json["summary"] = "not run: the time ran out first, and the extension stops then";
    return json;
  }
  // The first call to the centre is the one that counts for this step, and its end time is the
  // proof of an answer. Later calls belong to the replacement's clean-up. The empty test guards
  // front().
  const bool answered = !run.centerCalls.empty() && run.centerCalls.front().endedAt;
  if (!answered) {
    json["status"] = kFailed;
    json["summary"] = "the notification centre did not answer in time: nothing removed";
  } else if (removed.empty()) {
    json["summary"] = "no earlier notification with rid64 " + *rid;
  } else {
    json["summary"] = "removed " + removedSummary(removed) + ", delivered earlier with rid64 " +
                      *rid + "; this push is shown silently";
  }
  // Comes last because it adds to whichever summary was chosen: some notifications may be gone
  // while others stayed. With one left over the step is failed, even if the rest were removed.
  if (const std::string kept = keptSummary(run); !kept.empty()) {
    json["status"] = kFailed;
    json["summary"] = json["summary"].get<std::string>() + "; could not remove " + kept +
                      " (the notification centre still lists it)";
  }
  return json;
}

// A name that occurs twice keeps its last value, since each assignment overwrites the one before.
// The same decoding serves the replacement's form body and the query part of the show event's URL.
Value decodedForm(const std::string& body) {
  Value form = Value::object();
  for (auto& [name, value] : formFields(body)) form[name] = std::move(value);
  return form;
}

Value replacementJson(const RunObservation& run) {
  const TransferRecord* exchange = findTransfer(run, Step::kReplacement);
  const auto target = payloadText(run.payload, wire::kTargetUid);
  if (!exchange) {
    // Whose account the push is for is said from the event the extension sent, not guessed.
    std::string why = "the payload names no target account (vopush_sec_target_uid)";
    // With no request recorded, the reason depends on the target: a missing or empty one keeps the
    // text above, and is_self "1" in the event says that the extension took the account as its
    // own. Otherwise the report states only that no request was made.
    if (target && !target->empty()) {
      why = eventText(run, wire::kIsSelf) == "1"
                ? "the extension took " + *target + " for this device's own account (is_self=1)"
                : "the extension sent no replacement request for " + *target;
    }
    return {{"status", kSkipped},
            {"asked", false},
            {"applied", false},
            {"summary", "not asked: " + why}};
  }
  // The status speaks of the exchange alone, and "applied" of its effect. A 200 answer that asks
  // for no replacement is done with applied false, and a failed request can have applied true when
  // a configured default was shown.
  Value json{
      {"status", answeredOk(*exchange) ? kDone : kFailed},
      {"asked", true},
      {"request", Value{{"url", exchange->url}, {"form", decodedForm(exchange->requestBody)}}},
      {"answer", answerJson(*exchange)},
      {"transfer", transferJson(*exchange)}};
  // Whether a replacement was applied is taken from the extension's report and not worked out from
  // the server's answer, because a default replacement can be shown with no usable answer at all.
  // The answer serves to explain the result.
  const bool applied = eventText(run, wire::kRealFilter) == "1";
  json["applied"] = applied;
  // Read with the extension's own accessors from the whole answer it parsed.
  const std::optional<Value>& answer = exchange->answer;
  // The answer must be an object whose message is the success word and whose replace flag is true;
  // a missing or unparsed answer gives false. It affects the wording alone, not the value of
  // "applied".
  const bool askedToReplace =
      answer && answer->is_object() &&
      stringAt(*answer, wire::replacement::kMessage) == wire::replacement::kSuccess &&
      boolOr(*answer, wire::replacement::kReplace);
  const auto duration = durationOf(*exchange);
  std::string why;
  if (applied) {
    why = askedToReplace ? "the server asked for it; the replacement text is shown"
                         : "the configured default replacement is shown (the server gave none)";
  } else if (givenUp(*exchange) || (duration && *duration >= run.timeouts.replaceWait)) {
    // This case has to precede the one for errors, because a cancelled request carries an error
    // too and would be called a plain failure. Time also overrules the answer: with a limit of 2
    // s, an answer that took 2.3 s came too late for the push, even with HTTP 200.
    why = "no answer within " + seconds(run.timeouts.replaceWait) + "; shown as pushed";
  } else if (exchange->error) {
    why = "the request failed (" + failureCause(*exchange) +
          ") and no default replacement is configured; shown as pushed";
  } else if (!answeredOk(*exchange)) {
    why = "the server answered " + answerText(*exchange) + "; shown as pushed";
  } else if (payloadText(run.payload, wire::kNeedFilterUid) != "1") {
    // Reached only with a 2xx answer that arrived in time, so the payload is what held the
    // replacement back. The answer's wish is mentioned when it had one, since otherwise the report
    // would seem to contradict the "answer" field.
    why = std::string("the payload lacks \"vopush_need_filter_uid\": \"1\", so the answer") +
          (askedToReplace ? " (replace: true)" : "") + " is not applied; shown as pushed";
  } else {
    why = "the server answered no replacement; shown as pushed";
  }
  json["why"] = why;
  // These removals are listed apart from the de-duplication step's. They are collected whether or
  // not this push was itself replaced.
  Value removed = removedJson(run, /*replacedMarker=*/true);
  json["removed_replaced"] = removed;
  // The query is cut off to keep the line readable. When there is no '?', find returns npos and
  // substr keeps the whole URL, which is in the request field in either case.
  std::string summary = "asked " + exchange->url.substr(0, exchange->url.find('?')) + " for " +
                        target.value_or("") + ": " + transferOutcome(*exchange) + "; " +
                        (applied ? "applied, " : "not applied, ") + why;
  if (!removed.empty()) summary += "; removed earlier replaced " + removedSummary(removed);
  json["summary"] = summary;
  return json;
}

// Where the device looks for a named sound, and what is there after the run.
std::string soundPlace(const RunObservation& run, const std::string& name) {
  // The file is tested before the folder, so the folder is only blamed when the sound is missing.
  // That separates a folder that was never made from one that lacks this particular file.
  if (run.soundFileExists) return name + " is in " + run.soundsFolder;
  if (!run.soundsFolderExists) return "no " + name + ": " + run.soundsFolder + " does not exist";
  return "no " + name + " in " + run.soundsFolder;
}

// Where a step's sound came from, and the status that goes with it.
struct SoundSource {
  std::string text;
  // Sources built from a text alone count as done; a failed or skipped one has to name its status.
  // Several return statements below rely on this default.
  const char* status = kDone;
};

// The delivered named sound, or "" for the default sound or none.
std::string namedSound(const RunObservation& run) {
  const auto& content = run.result.content;
  // An empty name stands for the default sound as well as for no sound at all. Callers that must
  // tell these apart look at content->sound as soundJson does.
  const bool named =
      content && content->sound && content->sound->kind != UNNotificationSound::Kind::Default;
  return named ? content->sound->name : std::string();
}

// The push's own sound_url: found in the sounds folder, downloaded there, or failed.
SoundSource downloadedSound(const RunObservation& run, const std::string& soundURL) {
  const auto& content = run.result.content;
  const std::string name = namedSound(run);
  const std::string place = name.empty() ? "the sound is as pushed" : soundPlace(run, name);
  // A named sound whose file is absent makes the step fail even after a successful download,
  // because what matters is whether the device can find it. With no name there is no file to look
  // for and nothing is missing.
  const bool missing = !name.empty() && !run.soundFileExists;
  const std::string fallback = content && content->sound
                                   ? "the fallback sound is used"
                                   : "no fallback sound is configured, so it is silent";
  const TransferRecord* download = findTransfer(run, Step::kSound);
  const std::string outcome = download ? " (" + transferOutcome(*download) + ")" : std::string();
  const auto ringErrno = eventText(run, wire::kRingErrno);
  // The extension's own ring_errno is consulted before the transfer, since it knows what happened
  // after the download, such as a file that could not be stored. With no event, or another value,
  // the checks fall through to what the transfer recorded.
  if (ringErrno == "0") {
    return {"not downloaded: the file was already there (ring_errno 0); " + place,
            missing ? kFailed : kDone};
  }
  if (ringErrno == "1") {
    return {
        "the download of " + soundURL + " failed" + outcome + "; " + fallback + " (ring_errno 1)",
        kFailed};
  }
  if (ringErrno == "2") {
    return {"downloaded, but it could not be stored in " + run.soundsFolder + "; " + fallback +
                " (ring_errno 2)",
            kFailed};
  }
  if (download && download->endedAt && !download->error) {
    const auto sniffed = sniffedOf(*download);
    // A completed transfer is not yet a good sound: a 404 page also ends without an error. The ||
    // binds tighter than ?:, so either a status outside 2xx or a missing file makes the result
    // failed. The kind of the bytes is mentioned but does not affect the status.
    return {"downloaded (" + transferOutcome(*download) +
                (sniffed ? "; the bytes are " + sniffedText(*sniffed) : std::string()) + "); " +
                place,
            !answeredOk(*download) || missing ? kFailed : kDone};
  }
  return {"the download did not end within " + seconds(run.timeouts.soundWait) + outcome +
              "; the sound is as pushed",
          kFailed};
}

// The sound as pushed in aps.sound, with no sound_url.
SoundSource pushedSound(const RunObservation& run) {
  const auto& content = run.result.content;
  if (!content || !content->sound) {
    // Nothing audible was delivered, which has two causes worth separating: aps.sound is there but
    // yielded no sound, or the payload names none. Both are skipped, since nothing was attempted.
    const auto aps = dictionaryAt(run.payload, "aps");
    return {aps && aps->contains("sound") ? "as pushed (aps.sound): no sound to play"
                                          : "the payload names no sound",
            kSkipped};
  }
  const std::string name = namedSound(run);
  if (name.empty()) return {"as pushed (aps.sound): the device's default sound"};
  if (run.soundFileExists) return {"as pushed (aps.sound); " + soundPlace(run, name)};
  // Failed although the push itself is in order: the name was delivered, but the device has no
  // such file and the user hears another sound than the one asked for.
  return {"as pushed (aps.sound); " + soundPlace(run, name) +
              "; a device plays its default sound for a sound it cannot find",
          kFailed};
}

Value soundJson(const RunObservation& run) {
  const auto& content = run.result.content;
  const std::string name = namedSound(run);
  // Three answers: the name of a named sound, "default" for the device's own, and null for silence
  // or no content. The file fields that follow exist only for a named sound, and renderRunReport
  // takes the absence of "file_exists" as nothing to warn about.
  Value json{{"sound", !name.empty()               ? Value(name)
                       : content && content->sound ? Value("default")
                                                   : Value(nullptr)}};
  if (!name.empty()) {
    json["file"] = appendPathComponent(run.soundsFolder, name);
    json["file_exists"] = run.soundFileExists;
    json["folder_exists"] = run.soundsFolderExists;
  }
  // Copied with the type it had in the event, so a number stays a number here; the comparisons in
  // downloadedSound go through eventText and see text.
  if (const Value* event = sentEvent(run); event && event->contains(wire::kRingErrno)) {
    json[wire::kRingErrno] = event->at(wire::kRingErrno);
  }
  const auto soundURL = payloadText(run.payload, wire::kSoundURL);
  SoundSource source;
  // Silence after replacing earlier notifications is tested ahead of sound_url. Otherwise a push
  // that was muted on purpose would be judged by a download and could be reported as failed.
  if (eventText(run, wire::kEvent) == "intercept" ||
      eventText(run, wire::kReplacePush) == "remove_old") {
    source = {"silenced: this push replaced earlier notifications"};
  } else if (soundURL) {
    json[wire::kSoundURL] = *soundURL;
    if (const TransferRecord* download = findTransfer(run, Step::kSound)) {
      json["transfer"] = transferJson(*download);
    }
    source = downloadedSound(run, *soundURL);
  } else {
    source = pushedSound(run);
  }
  const std::string shown = content ? describeSound(content->sound) : "nothing delivered";
  json["status"] = source.status;
  json["source"] = source.text;
  json["summary"] = shown + ": " + source.text;
  return json;
}

// A revoke push is stored only when the write of the store was seen to succeed.
Value revokeJson(const RunObservation& run) {
  // A push can be on either side of a revoke: it may carry the id of another push to withdraw, or
  // have been withdrawn itself. The first is settled from the payload and returns, and the second
  // is read from the delivered content.
  const FileFailure* failure = storeFailure(run, run.revokeStorePath);
  const auto revokeId = payloadText(run.payload, wire::kRevokeId);
  if (revokeId) {
    Value json{{"kind", "revoke"}, {wire::kRevokeId, *revokeId}};
    // Both signs are needed: the write was seen, and no failure was recorded for the store, its
    // lock or its moving aside. A store file that merely exists may stem from an earlier run and
    // is no proof.
    const bool stored = !failure && storeWritten(run, run.revokeStorePath);
    json["stored"] = stored;
    json["status"] = stored ? kDone : kFailed;
    if (stored) {
      // The withdrawn push takes this payload when it arrives; only a "new_alert" changes what
      // it shows.
      json["summary"] = "a revoke push: stored, so push " + *revokeId +
                        (dictionaryAt(run.payload, wire::kNewAlert)
                             ? " is shown with this push's new_alert when it arrives"
                             : " takes this push's payload when it arrives (no new_alert here, "
                               "so its own text stays)");
    } else {
      json["summary"] =
          "a revoke push: not stored: " +
          (failure ? failureText(*failure)
                   : std::string("the extension did not write ") + run.revokeStorePath) +
          "; push " + *revokeId + " will be shown as it comes";
    }
    return json;
  }
  // Without content an empty object takes its place, so an id found below proves that content is
  // present and may be dereferenced. The payload has no revoke id at this point, because that case
  // has returned, so an id in the delivered userInfo was brought in by a stored revoke push.
  const Value userInfo = run.result.content ? run.result.content->userInfo : Value(Value::object());
  if (const auto withdrawnBy = payloadText(userInfo, wire::kRevokeId)) {
    // Said from what was shown: the revoke push's payload takes this one's place, and only the
    // texts it changes differ from the request the device built.
    const UNNotificationRequest pushed =
        ServiceHost::requestFromPayload(run.payload, "", run.strings);
    const auto& content = *run.result.content;
    // Compared with a request rebuilt from the payload and the strings table, not with the raw
    // alert. A localised title that the device resolved itself is thus not mistaken for a text the
    // revoke push brought.
    const bool textChanged =
        content.title != pushed.content.title || content.body != pushed.content.body;
    std::string summary =
        std::string("withdrawn by an earlier revoke push: its payload took this push's place") +
        (textChanged ? ", and its text is shown" : "; the visible text is this push's own");
    // The remembered revoke push is consumed by a write of the store; one that failed leaves it.
    if (failure) summary += "; it stays remembered (" + failureText(*failure) + ")";
    return {{"status", kDone},
            {"kind", "withdrawn"},
            {wire::kRevokeId, *withdrawnBy},
            {"summary", summary}};
  }
  return {{"status", kSkipped}, {"kind", "none"}, {"summary", "no revoke for this push"}};
}

Value communicationJson(const RunObservation& run) {
  const auto args = dictionaryAt(run.payload, wire::kAvatarArgs);
  if (!args) {
    return {{"status", kSkipped},
            {"made", false},
            {"summary", "not a message push (no apns_avatar_arg)"}};
  }
  // Lack of system support is a skip and not a failure. It is tested after the payload, so that an
  // ordinary push is described as not being a message and not as unsupported.
  if (!run.communicationSupported) {
    return {{"status", kSkipped},
            {"made", false},
            {"summary", "not made: communication notifications need system version 15.0"}};
  }
  const auto& content = run.result.content;
  Value json{{"made", content && content->communication.has_value()}};
  json["status"] = content && content->communication ? kDone : kFailed;
  const auto location = eventText(run, wire::kCacheLocation);
  const TransferRecord* download = findTransfer(run, Step::kAvatar);
  std::string avatar;
  // The cache location the extension reported comes first, and a recorded request is used only
  // when neither cache is named. With no cache and no request the summary says that the
  // placeholder was used.
  if (location == "memory" || location == "disk") {
    avatar = "avatar from the " + *location + " cache";
  } else if (download) {
    const auto sniffed = sniffedOf(*download);
    avatar = "avatar from " + download->url + " (" + transferOutcome(*download) +
             (sniffed ? "; the bytes are " + sniffedText(*sniffed) : std::string()) + ")";
    json["transfer"] = transferJson(*download);
  } else {
    avatar = "no avatar URL: the placeholder image";
  }
  if (location) json[wire::kCacheLocation] = *location;
  json["avatar_source"] = avatar;
  // The error is given as a field even when the notification was made; only the summary of a
  // notification that was not made quotes it.
  const auto updateError = eventText(run, wire::kUpdateError);
  if (updateError) json[wire::kUpdateError] = *updateError;
  if (content && content->communication) {
    json["summary"] = "from " + describeSender(*content->communication) + "; " + avatar;
  } else {
    json["summary"] =
        "not made" + (updateError ? ": " + *updateError : std::string()) + "; " + avatar;
  }
  return json;
}

// The extension of the URL's path, lower-cased ("jpg"); empty when it has none.
std::string urlExtension(const std::string& url) {
  // Only the path is searched, so dots in the host or the query play no part. The last dot must
  // follow the last slash: "/v1.2/photo" has no extension, "/a/PIC.JPG" gives "jpg" and
  // "/a.tar.gz" gives "gz".
  const std::string path = urlPart(url, UrlPart::kPath).value_or("");
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// The family a type hint or a file's extension names, as the attachment check reads them.
std::optional<MediaFamily> familyNamed(const std::string& text) {
  static const std::pair<const char*, MediaFamily> kWords[] = {
      {"jp", MediaFamily::kImage},   {"png", MediaFamily::kImage},    {"gif", MediaFamily::kImage},
      {"aif", MediaFamily::kAudio},  {"wav", MediaFamily::kAudio},    {"mp3", MediaFamily::kAudio},
      {"m4a", MediaFamily::kAudio},  {"audio", MediaFamily::kAudio},  {"mp4", MediaFamily::kVideo},
      {"mpeg", MediaFamily::kVideo}, {"mpg", MediaFamily::kVideo},    {"m4v", MediaFamily::kVideo},
      {"avi", MediaFamily::kVideo},  {"msvideo", MediaFamily::kVideo}};
  // The first word found anywhere in the text wins, so the table's order matters: "audio/mpeg"
  // meets "audio" before "mpeg" and is audio, whereas a bare "mpeg" is video. "image/jpeg" is
  // found through "jp". The search is case-sensitive, and urlExtension supplies lower case.
  for (const auto& [word, family] : kWords) {
    if (text.find(word) != std::string::npos) return family;
  }
  return std::nullopt;
}

// What the bytes are, what the server said and what the URL's name says, in one clause.
std::string typeWitnesses(const TransferRecord& download) {
  // Sets three independent statements side by side so that a mismatch shows at once: the bytes
  // from a host are an HTML page (the server said text/html, the URL's name ends in .jpg). An
  // answer that could not be sniffed is called unknown.
  const auto sniffed = sniffedOf(download);
  const std::string extension = urlExtension(download.url);
  return "the bytes from " + hostOf(download) + " are " +
         (sniffed ? sniffedText(*sniffed) : std::string("unknown")) + " (the server said " +
         download.mimeType.value_or("no content type") + ", the URL's name " +
         (extension.empty() ? std::string("has no extension") : "ends in ." + extension) + ")";
}

// A download of the attachment that did not give a file, in words that name its cause.
std::string downloadFailure(const RunObservation& run, const TransferRecord& download) {
  std::string why;
  // Expiry alone is not enough, as the download may have failed earlier for a reason of its own.
  // Only when it was also unfinished or cancelled is the time limit named as the cause.
  if (run.result.expired && givenUp(download)) {
    why = "the time ran out before the download from " + hostOf(download) + " ended";
  } else {
    why = "the download " + transferOutcome(download);
  }
  // The hint needs all three facts: the name did not resolve, it is the samples' host, and this
  // run did not map that host to the mock server. For another host that fails to resolve, advice
  // about the samples would mislead.
  if (hasErrorCode(download, url_error::kCannotFindHost) && download.host == run.sampleMediaHost &&
      run.mappedMediaHost != download.host) {
    why += " (" + run.sampleMediaHost +
           " is the samples' media host: `zelkpush run --mock` serves it; with serve-mock, "
           "point the URL at the mock server's /media/ path)";
  }
  return why;
}

// What the download of the attachment said: host, status, content type, the URL's extension
// and what the bytes are.
void addDownloadFacts(Value& json, const TransferRecord& download) {
  // Filled in before the outcome is known, so a failed attachment has the same facts as a
  // successful one. A null sniffed_type covers both bytes that could not be examined and bytes of
  // no known format.
  json["transfer"] = transferJson(download);
  json["host"] = download.host;
  json["http_status"] = download.status ? Value(*download.status) : Value(nullptr);
  json["content_type"] = download.mimeType ? Value(*download.mimeType) : Value(nullptr);
  json["url_extension"] = urlExtension(download.url);
  const auto sniffed = sniffedOf(download);
  json["sniffed_type"] = sniffed && !sniffed->name.empty() ? Value(sniffed->name) : Value(nullptr);
}

// The attachment as delivered, and whether the downloaded bytes are of the kind it claims.
void describeAttached(Value& json, const UNNotificationAttachment& attachment,
                      const TransferRecord* download) {
  // The overload with an error code reports a missing or unreadable file through code instead of
  // throwing, so the report still gets written. size has no meaning when code is set, hence the
  // test before each use.
  std::error_code code;
  const auto size = std::filesystem::file_size(attachment.path, code);
  json["status"] = kDone;
  json["attached"] = true;
  json["path"] = attachment.path;
  json["type_hint"] = attachment.typeHint ? Value(*attachment.typeHint) : Value(nullptr);
  json["bytes"] = code ? Value(nullptr) : Value(size);
  std::string summary = "attached: " + attachment.typeHint.value_or("a file") + ", " +
                        (code ? std::string("size unknown") : std::to_string(size) + " bytes");
  if (download) {
    summary += " (HTTP " + std::to_string(download->status.value_or(0)) + " " +
               download->mimeType.value_or("with no content type") + " from " + hostOf(*download) +
               ")";
    // The attachment check goes by the type hint or the name; say when the bytes disagree.
    const auto sniffed = sniffedOf(*download);
    // The claimed kind comes from the type hint or, without one, from the extension of the stored
    // file's name. It is empty when that text holds none of the known words.
    const auto claimed = familyNamed(attachment.typeHint.value_or(urlExtension(attachment.path)));
    // A disagreement is reported in the summary and in bytes_match_type, but the status stays done
    // because the attachment was made. PNG bytes under a hint of "mp4" are image against video, so
    // false. If the bytes were examined but the claim is unknown the field is false too, and if
    // they could not be examined it is absent.
    if (sniffed && claimed && sniffed->family != *claimed) {
      summary += "; but the bytes are " + sniffedText(*sniffed) + ", not " +
                 mediaFamilyName(*claimed) + " data: the device may not show it";
      json["bytes_match_type"] = false;
    } else if (sniffed) {
      summary += "; the bytes are " + sniffedText(*sniffed);
      json["bytes_match_type"] = claimed.has_value();
    }
  }
  json["summary"] = summary + " -> " + attachment.path;
}

// Why nothing was attached, from the download first and the extension's error after.
std::string notAttachedWhy(const RunObservation& run, const TransferRecord* download,
                           const char*& status) {
  const auto& error = run.result.error;
  // The status goes out through the reference and the reason through the return value. Failure is
  // assumed, and just the two cases that follow change it. The order runs from no download,
  // through one that failed, to a file that arrived and was refused.
  status = kFailed;
  // With no download there are two signs of a push without an attachment: the payload has no text
  // under the key, or the extension itself said that the URL was nil. This precedes the expiry
  // test, so a push with nothing to fetch is not said to have run out of time.
  if (!download && (!payloadText(run.payload, wire::kAttachment) ||
                    (error && error->localizedDescription == kNoAttachmentError))) {
    status = kSkipped;
    return "no attachment in this push";
  }
  if (!download && run.result.expired) {
    status = kNotRun;
    return "not run: the time ran out before the download began";
  }
  if (!download) {
    return "not attached: " + (error ? error->localizedDescription : std::string("not fetched"));
  }
  if (reachOf(*download) != Reach::kAnswered) {
    return "not attached: " + downloadFailure(run, *download);
  }
  if (!answeredOk(*download)) {
    return "not attached: the server answered " + answerText(*download) + " from " +
           hostOf(*download) + ", not the file";
  }
  // At this point a 2xx answer arrived in full, so the transfer is not to blame. The description
  // of what came is put ahead of the error, and attachmentCause later cuts the text at the "; the
  // ..." markers added below, which have to match in both places.
  std::string why = "not attached: " + typeWitnesses(*download);
  // The attachment check's refusals come in its own domain; anything else (the move into the
  // attachments folder) is the extension's.
  if (error) {
    why += (error->domain == "UNErrorDomain" ? "; the attachment check: " : "; the extension: ") +
           error->localizedDescription;
  }
  return why;
}

Value attachmentJson(const RunObservation& run) {
  const auto& content = run.result.content;
  const TransferRecord* download = findTransfer(run, Step::kAttachment);
  Value json = Value::object();
  if (download) addDownloadFacts(json, *download);
  if (const auto errnoText = eventText(run, wire::kAttachmentErrno)) {
    json[wire::kAttachmentErrno] = *errnoText;
  }
  // What was delivered outranks errors and error numbers: content that holds an attachment is
  // reported as attached. Only the first attachment is described.
  if (content && !content->attachments.empty()) {
    describeAttached(json, content->attachments.front(), download);
    return json;
  }
  const char* status = kFailed;
  const std::string why = notAttachedWhy(run, download, status);
  const auto& error = run.result.error;
  // Both sides are pointers, and the comparison holds because notAttachedWhy assigns the same
  // step_status constants. A skipped or not-run step therefore does not show the extension's error
  // as though something had broken.
  if (error && status == kFailed) json["library_error"] = error->localizedDescription;
  json["attached"] = false;
  json["status"] = status;
  json["why"] = why;
  json["summary"] = why;
  return json;
}

// The event's 64-bit ids as decimal text, since a JSON reader that keeps numbers as doubles
// (jq, JavaScript) rounds those above 2^53.
Value idStrings(const Value& object) {
  Value ids = Value::object();
  if (!object.is_object()) return ids;
  for (const char* key : {wire::kRid64, wire::kRid, wire::kGroupId, wire::kFromGroupId, wire::kDid,
                          wire::common::kDeviceId, wire::kAid}) {
    const auto found = object.find(key);
    if (found == object.end()) continue;
    // For example 9007199254740993, which is 2^53 + 1, would come back as 9007199254740992 from a
    // reader that uses doubles, while the text keeps each digit. An id that is already a string is
    // copied, and any other type is left out.
    if (found->is_number_integer()) ids[key] = found->dump();
    if (found->is_string()) ids[key] = *found;
  }
  return ids;
}

Value showEventJson(const RunObservation& run) {
  const TransferRecord* record = findTransfer(run, Step::kShowEvent);
  if (!record) {
    // "not_sent" is a value beyond those of reachName: here no request was recorded at all, as
    // opposed to one that was started and did not get through.
    return {{"status", kNotRun},
            {"sent", false},
            {"reached", "not_sent"},
            {"summary", run.result.expired ? "not sent before the time ran out" : "not sent"}};
  }
  const Value* event = sentEvent(run);
  const Reach reach = reachOf(*record);
  // An unknown reach counts as not sent in this field, and "reached" keeps the doubt.
  // renderRunReport reads the two together to choose between never received and perhaps never
  // received. An HTTP 500 gives sent and answered true with status failed.
  const bool sent = reach == Reach::kAnswered || reach == Reach::kSentNoAnswer;
  Value json{{"status", answeredOk(*record) ? kDone : kFailed},
             {"sent", sent},
             {"answered", reach == Reach::kAnswered},
             {"reached", reachName(reach)},
             {"url", record->url},
             {kSentEventField, event ? *event : Value(nullptr)},
             {"id_strings", idStrings(event ? *event : Value::object())},
             {"answer", answerJson(*record)},
             {"transfer", transferJson(*record)}};
  const std::string where = record->url.substr(0, record->url.find('?'));
  std::string summary;
  switch (reach) {
    case Reach::kAnswered:
      summary = "sent to " + where + " and answered: " + answerText(*record);
      break;
    case Reach::kSentNoAnswer:
      summary = "sent to " + where + ", no answer: " + failureCause(*record);
      break;
    case Reach::kNotReached:
      summary = "never reached the server: " + failureCause(*record);
      break;
    case Reach::kUnknown:
      summary = "no answer from " + hostOf(*record) +
                ", and whether it was sent is unknown: " + failureCause(*record);
      break;
  }
  json["summary"] = summary;
  return json;
}

// The show event's fields the push server reads first, in this order.
constexpr const char* kServerFields[] = {
    wire::kEvent,         wire::kIsSelf,          wire::kRealFilter,  wire::kRid64,
    wire::kRid,           wire::kAttachmentErrno, wire::kReplacePush, wire::kRingErrno,
    wire::kCacheLocation, wire::kUpdateError,     wire::kTargetUid,   wire::kLocalUid};

Value logJson(const RunObservation& run) {
  if (!run.logEnabled) {
    return {{"status", kSkipped},
            {"written", false},
            {"path", run.logPath},
            {"summary", "the extension log is off (zelkpush settings set log enable)"}};
  }
  // An entry of an earlier run may carry the same key: only a write seen in this run counts.
  if (const FileFailure* failure = storeFailure(run, run.logPath)) {
    // A failure on the log's file is reported before the entry is looked for, since a log that
    // could not be rewritten may still hold an old entry under the same key.
    return {{"status", kFailed},
            {"written", false},
            {"path", run.logPath},
            {"summary", "not stored: " + failureText(*failure)}};
  }
  // The key is the rid of the event as sent, not the payload's, because the event can have a rid
  // where the payload has none. Without a recorded event there is no key and the entry cannot be
  // claimed.
  const auto rid = eventText(run, wire::kRid);
  // The entry must be there and the file must have been written in this run. contains also
  // protects the lookups below, as operator[] on a const JSON object is undefined for a missing
  // key.
  if (rid && run.log.contains(*rid) && storeWritten(run, run.logPath)) {
    Value json{{"status", kDone},
               {"written", true},
               {"path", run.logPath},
               {"identifier", *rid},
               {"entry", run.log[*rid]},
               {"id_strings", idStrings(run.log[*rid])},
               {"summary", "entry " + *rid + " in " + run.logPath}};
    // The log keeps one entry per "rid": pushes that carry none all land on one key.
    if (!run.payload.contains(wire::kRid)) {
      json["shared_entry"] = true;
      json["summary"] = json["summary"].get<std::string>() +
                        "; the payload has no \"rid\": every push without one writes this "
                        "entry, the later over the earlier";
    }
    return json;
  }
  // Separates an extension that stopped before reporting, which makes the missing entry expected,
  // from one that did report and yet left no entry, which is the failure below.
  if (!run.result.delivered || !findTransfer(run, Step::kShowEvent)) {
    return {{"status", kNotRun},
            {"written", false},
            {"path", run.logPath},
            {"summary", "no entry: the extension stopped before it reported the push"}};
  }
  return {{"status", kFailed},
          {"written", false},
          {"path", run.logPath},
          {"summary", "no entry for this push in " + run.logPath}};
}

// ---- where the visible text came from --------------------------------------------------------

// How one visible text (title, subtitle, body) came to be: "alert", "loc_key" and whether the
// table held the key, or another step's text.
struct TextSource {
  // "alert", "loc_key", "none", or what changed it: "replacement", "new_alert", "revoke",
  // "extension"
  std::string from;
  std::string key;  // the localisation key, for "loc_key"
  // Set for "loc_key" alone. describeSource dereferences it for a source its table does not know,
  // so a source with another origin must be listed in that table.
  std::optional<bool> found;
};

std::string describeSource(const TextSource& source, const RunObservation& run) {
  static const std::pair<const char*, const char*> kChangedBy[] = {
      {"alert", "the payload's alert"},
      {"revoke", "the revoke push's new_alert"},
      {"replacement", "the replacement answer's new alert"},
      {wire::kNewAlert, "the payload's new_alert"},
      {"extension", "the extension"}};
  // A value of from that is not in this table is taken for a localisation key. "none" is not
  // listed because textJson filters it out beforehand; a new origin has to be added here or it
  // would reach the dereference below with found empty.
  for (const auto& [from, words] : kChangedBy) {
    if (source.from == from) return words;
  }
  // Tested before found, which is false without a table as well; the reader should learn that no
  // table was given, not that the key is missing from one.
  if (!run.stringsGiven) return "loc-key " + source.key + ": no strings table, the raw key shown";
  if (!*source.found)
    return "loc-key " + source.key + ": not in the strings table, the raw key shown";
  return "loc-key " + source.key + " from the strings table";
}

Value sourceJson(const TextSource& source) {
  Value json{{"from", source.from}};
  if (!source.key.empty()) json["key"] = source.key;
  if (source.found) json["found"] = *source.found;
  return json;
}

// The step that changed a text the extension did not show as pushed.
const char* changedBy(const RunObservation& run) {
  // Needs delivered content, which textJson has checked. The most specific evidence comes first: a
  // revoke id in the content that the payload lacks, then an applied replacement, then a new_alert
  // in the payload, and finally the extension in general. The returned words are keys of the table
  // in describeSource.
  const auto& content = *run.result.content;
  if (stringAt(content.userInfo, wire::kRevokeId) && !payloadText(run.payload, wire::kRevokeId)) {
    return "revoke";
  }
  if (eventText(run, wire::kRealFilter) == "1") return "replacement";
  if (dictionaryAt(run.payload, wire::kNewAlert)) return wire::kNewAlert;
  return "extension";
}

// "title and body from the payload's alert; subtitle from ...": equal sources said once.
std::string joinSources(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string summary;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool said = false;
    // A source met at an earlier index was already written together with its other names. Given
    // title from A, subtitle from B and body from A, index 0 writes "title and body from A", index
    // 1 "subtitle from B" and index 2 is skipped.
    for (std::size_t k = 0; k < i; ++k) said = said || parts[k].second == parts[i].second;
    if (said) continue;
    std::vector<std::string> same;
    for (std::size_t k = i; k < parts.size(); ++k) {
      if (parts[k].second == parts[i].second) same.push_back(parts[k].first);
    }
    std::string names;
    for (std::size_t k = 0; k < same.size(); ++k) {
      // The last name is joined with " and " and those before it with a comma, giving "title,
      // subtitle and body". A single name takes the first case and gets no separator.
      names += (k == 0 ? "" : k + 1 == same.size() ? " and " : ", ") + same[k];
    }
    summary += (summary.empty() ? "" : "; ") + names + " from " + parts[i].second;
  }
  return summary;
}

Value textJson(const RunObservation& run) {
  const auto& content = run.result.content;
  if (!content) return {{"status", kNotRun}, {"summary", "nothing was shown"}};
  // The request the device built from the payload, before the extension had it.
  const UNNotificationRequest pushed =
      ServiceHost::requestFromPayload(run.payload, "", run.strings);
  const auto aps = dictionaryAt(run.payload, "aps");
  // The alert may be a plain string or an object with keys; a missing one becomes null. Only the
  // object form is searched for localisation keys below, so a string alert is simply "alert".
  const Value alert = aps ? aps->value("alert", Value()) : Value();
  struct Field {
    const char* name;
    // The two texts are references into the delivered content and into pushed, both of which
    // outlive the array. Pointing them at a temporary would leave them dangling.
    const std::string& shown;
    const std::string& asPushed;
    const char* locKey;
  };
  const Field fields[] = {
      {"title", content->title, pushed.content.title, "title-loc-key"},
      {"subtitle", content->subtitle, pushed.content.subtitle, "subtitle-loc-key"},
      {"body", content->body, pushed.content.body, "loc-key"}};
  Value json{{"status", kDone}};
  std::vector<std::pair<std::string, std::string>> parts;
  for (const auto& field : fields) {
    TextSource source;
    const auto key = alert.is_object() ? stringAt(alert, field.locKey) : std::nullopt;
    // A difference from the baseline is tested before the localisation key, because a replaced
    // text no longer comes from its key even though the payload still names one. An unchanged text
    // with a key is "loc_key" whether or not the table held it; an unchanged empty one without a
    // key is "none".
    if (field.shown != field.asPushed) {
      source.from = changedBy(run);
    } else if (key) {
      source = {"loc_key", *key, run.strings.lookup(*key).has_value()};
    } else {
      source.from = field.shown.empty() ? "none" : "alert";
    }
    json[field.name] = sourceJson(source);
    if (source.from != "none") parts.emplace_back(field.name, describeSource(source, run));
  }
  const std::string summary = joinSources(parts);
  json["summary"] = summary.empty() ? std::string("no text shown") : summary;
  return json;
}

}  // namespace

std::optional<std::string> sentEventText(const RunObservation& run, const char* key) {
  return eventText(run, key);
}

// Why the device did not hand the push to the extension, from what the host did with it.
std::string extensionNotRunReason(const ServiceHostResult& result) {
  // Works by elimination: first a presentation other than an alert, then an error from the host,
  // and at the end the missing mutable-content flag. The last answer is right only when the
  // extension did not run, which runStepsJson checks before calling.
  if (result.presentation != PushPresentation::kAlert) {
    return presentationReason(result.presentation);
  }
  if (!result.delivered && result.error) return result.error->localizedDescription;
  return "the payload lacks \"mutable-content\": 1, so it is shown as it came";
}

Value runStepsJson(const RunObservation& run) {
  if (!run.extensionRan) {
    const Value skipped{
        {"status", kNotRun},
        {"ran", false},
        {"summary", "the extension did not run: " + extensionNotRunReason(run.result)}};
    Value steps = Value::object();
    // Both return paths must produce the same set of keys. renderRunReport indexes a const object
    // by step name, where a missing key is undefined behaviour, so a new step belongs in this
    // list, in the object below and in the table of labels there.
    for (const char* step : {"deduplication", "replacement", "sound", "revoke", "communication",
                             kAttachmentStep, "show_event", "log"}) {
      steps[step] = skipped;
    }
    // The text is still worked out, because a device can show a push that the extension did not
    // handle, and its title and body then have a source worth reporting.
    steps["text"] = textJson(run);
    return steps;
  }
  return Value{{"text", textJson(run)},
               {"deduplication", deduplicationJson(run)},
               {"replacement", replacementJson(run)},
               {"sound", soundJson(run)},
               {"revoke", revokeJson(run)},
               {"communication", communicationJson(run)},
               {kAttachmentStep, attachmentJson(run)},
               {"show_event", showEventJson(run)},
               {"log", logJson(run)}};
}

namespace {

// start serves only to put the waits in order and does not appear in the report.
struct Wait {
  double start;
  Value json;
};

// Each wait of the notification centre: the first list for de-duplication (when the push has
// a rid64), the others for earlier replaced pushes.
void addCenterWaits(const RunObservation& run, std::vector<Wait>& waits) {
  const Timeouts& t = run.timeouts;
  bool firstList = true;
  for (const auto& call : run.centerCalls) {
    if (call.call != "list") continue;
    // Only the first list call can belong to de-duplication, and only if the payload has a rid64.
    // With one, two list calls become a deduplication_list and a replaced_list; without one, both
    // are replaced_list. The name also selects the time limit shown.
    const bool dedup = firstList && payloadText(run.payload, wire::kRid64).has_value();
    firstList = false;
    waits.push_back(
        {call.startedAt,
         Value{{"id", dedup ? "deduplication_list" : "replaced_list"},
               {"step", dedup ? "delivered list for de-duplication"
                              : "delivered list for earlier replaced pushes"},
               {"seconds", call.endedAt ? Value(*call.endedAt - call.startedAt) : Value(nullptr)},
               {"limit_seconds", dedup ? t.deduplicationWait : t.removeOldReplaceWait},
               {"outcome", call.endedAt ? "answered" : "no answer in time"}}});
  }
}

struct TransferWait {
  const char* id;
  const char* step;
  double limit;
};

// The attachment has no limit of its own here and is measured against the time budget of the whole
// request. An avatar is allowed its request's limit plus the margin; its return stands after the
// switch so that the function ends with a value on each path.
TransferWait transferWait(Step step, const Timeouts& t) {
  switch (step) {
    case Step::kReplacement:
      return {"replacement_answer", "replacement answer", t.replaceWait};
    case Step::kShowEvent:
      return {"show_event", "show event", t.showEventWait};
    case Step::kSound:
      return {"sound_download", "sound download", t.soundWait};
    case Step::kAttachment:
      return {"attachment_download", "attachment download", t.serviceTimeBudget};
    case Step::kAvatar:
      break;
  }
  return {"avatar_download", "avatar download", t.avatarRequest + t.avatarWaitMargin};
}

void addTransferWaits(const RunObservation& run, std::vector<Wait>& waits) {
  std::map<std::string, int> seen;
  for (const auto& record : run.transfers) {
    const TransferWait wait = transferWait(stepOf(record, run.payload), run.timeouts);
    // The count starts from zero for an unseen kind, so the first keeps its plain id and a second
    // avatar becomes "avatar_download_2". The ids stay distinct for readers that look up a wait by
    // name.
    std::string id = wait.id;
    // A second wait of one kind (the group's avatar after the sender's) is "<id>_2".
    if (const int count = ++seen[id]; count > 1) id += "_" + std::to_string(count);
    const auto duration = durationOf(record);
    waits.push_back(
        {record.startedAt, Value{{"id", id},
                                 {"step", wait.step},
                                 {"seconds", duration ? Value(*duration) : Value(nullptr)},
                                 {"limit_seconds", wait.limit},
                                 {"outcome", transferOutcome(record)}}});
  }
}

}  // namespace

Value runWaitsJson(const RunObservation& run) {
  std::vector<Wait> waits;
  addCenterWaits(run, waits);
  addTransferWaits(run, waits);
  // Centre calls and transfers were collected separately and are merged here by start time. The
  // sort is stable, so with equal times the centre's wait stays ahead of the transfer's.
  std::stable_sort(waits.begin(), waits.end(),
                   [](const Wait& a, const Wait& b) { return a.start < b.start; });
  Value list = Value::array();
  for (auto& wait : waits) list.push_back(std::move(wait.json));
  // Added after sorting so that it closes the list, although the request as a whole began before
  // the individual waits did.
  list.push_back(Value{{"id", "whole_request"},
                       {"step", "the whole request"},
                       {"seconds", run.seconds},
                       {"limit_seconds", run.timeouts.serviceTimeBudget},
                       {"outcome", run.result.expired ? "the time ran out; the best content so far "
                                                        "was shown"
                                                      : "delivered in time"}});
  return list;
}

// Lists the failures of the whole run in recorded order, whereas the steps look only at the first
// failure of their own store through storeFailure.
Value fileErrorsJson(const RunObservation& run) {
  Value list = Value::array();
  for (const auto& failure : run.fileFailures) {
    list.push_back(Value{
        {"operation", failure.operation}, {"path", failure.path}, {"reason", failure.reason}});
  }
  return list;
}

namespace {

// "key=value key=value" of an object's fields, texts unquoted; keys: those to show, in order
// (empty: every field).
std::string fieldList(const Value& object, const std::vector<std::string>& keys,
                      bool skipEmpty = false) {
  std::string text;
  auto add = [&](const std::string& key, const Value& value) {
    const std::string shown = textOf(value);
    if (skipEmpty && shown.empty()) return;
    // Quoted when a reader could not tell where the value ends.
    const bool plain = !shown.empty() && shown.find_first_of(" \"=") == std::string::npos;
    text += (text.empty() ? "" : " ") + key + "=" +
            (plain ? shown : Value(shown).dump(-1, ' ', false, Value::error_handler_t::replace));
  };
  if (!object.is_object()) return text;
  if (keys.empty()) {
    for (const auto& [key, value] : object.items()) add(key, value);
  } else {
    for (const auto& key : keys) {
      // A requested field that the object lacks is left out silently. The contains test is also
      // what permits operator[] on the const object.
      if (object.contains(key)) add(key, object[key]);
    }
  }
  return text;
}

// A failed attachment step's cause, without its "not attached: " and the attachment check's
// words that follow the cause; empty when the step did not fail.
std::string attachmentCause(const Value& step) {
  // Works on the finished step object, so it depends on the phrases notAttachedWhy writes. "not
  // attached: the bytes from h are plain text (...); the attachment check: bad file" becomes "the
  // bytes from h are plain text (...)".
  if (!step.is_object() || step.value("status", "") != kFailed) return {};
  std::string why = step.value("why", "");
  const std::string prefix = "not attached: ";
  if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
  for (const char* tail : {"; the attachment check: ", "; the extension: "}) {
    // A marker at position 0 is not cut, as that would leave an empty text, which the caller takes
    // to mean that the step did not fail.
    if (const auto at = why.find(tail); at != std::string::npos && at > 0) why.erase(at);
  }
  return why;
}

}  // namespace

std::string renderRunReport(const RunObservation& run, const Value& steps, const Value& waits,
                            bool verbose) {
  std::ostringstream out;
  const auto& result = run.result;
  if (!result.delivered || !result.content) {
    out << "nothing was delivered";
    if (result.presentation != PushPresentation::kAlert) {
      out << ": " << presentationReason(result.presentation);
    }
    out << "\n";
  } else {
    CardDetails details;
    details.heading = "Zelk · " + result.requestIdentifier +
                      (result.expired ? " · shown when the time ran out" : "");
    // A failed attachment is told by its cause (a 404, a name that does not resolve, a page
    // served as a picture), not by the complaint the extension made about what it was left with.
    if (const std::string why = attachmentCause(steps[kAttachmentStep]); !why.empty()) {
      details.notes.emplace_back("why none", why);
    } else if (const auto note = pipelineErrorNote(result.error)) {
      details.notes.emplace_back("extension", *note);
    }
    // A named sound the device cannot find is not what it plays: the card says what it hears.
    const Value& sound = steps["sound"];
    // The default of true covers steps without this field: a default sound, silence, or an
    // extension that did not run. A note appears only where a named file was looked for and not
    // found.
    if (sound.is_object() && sound.value("file_exists", true) == false) {
      details.notes.emplace_back(
          "plays", "the default sound: no " + sound.value("sound", "") + " where it looks");
    }
    out << renderCard(*result.content, details, "");
  }
  static const std::pair<const char*, const char*> kSteps[] = {{"text", "text"},
                                                               {"deduplication", "de-duplication"},
                                                               {"replacement", "replacement"},
                                                               {"sound", "sound"},
                                                               {"revoke", "revoke"},
                                                               {"communication", "communication"},
                                                               {kAttachmentStep, kAttachmentStep},
                                                               {"show_event", "show event"},
                                                               {"log", "log"}};
  out << "steps\n";
  auto line = [&out](const std::string& label, const std::string& text) {
    // Labels under 15 characters are filled up to column 15 and longer ones are followed by two
    // spaces: "sound" gets 10 spaces, "avatar download", exactly 15 long, gets 2. Continuation
    // lines are indented by the same width, so wrapped text stays in its column.
    const std::string pad(label.size() < 15 ? 15 - label.size() : 2, ' ');
    const auto wrapped = wrapText(text, 76);
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
      out << "  " << (i == 0 ? label + pad : std::string(label.size() + pad.size(), ' '))
          << wrapped[i] << "\n";
    }
  };
  if (!run.extensionRan) {
    // Any of the steps would do here, since runStepsJson gives all but "text" the same summary
    // when the extension did not run. The waits and the file failures are left out, because they
    // describe the extension's work.
    line("extension", steps["deduplication"].value("summary", ""));
    if (result.content) line("text", steps["text"].value("summary", ""));
    return out.str();
  }
  for (const auto& [key, label] : kSteps) {
    const Value& step = steps[key];
    line(label, step.value("summary", ""));
    // What the push server received: the show event's fields, and the replacement's form.
    const Value& sent = step.value(kSentEventField, Value());
    if (std::string(key) == "show_event" && sent.is_object()) {
      std::vector<std::string> fields;
      // When verbose the list stays empty, which fieldList reads as a request for all the fields.
      if (!verbose) fields.assign(std::begin(kServerFields), std::end(kServerFields));
      // The event as the extension built it; the server saw it only when it was sent.
      const bool wentOut = step.value("sent", false);
      const std::string reached = step.value("reached", "");
      // The fields are printed even if the server did not get them, so the label has to say so. A
      // sent request gets the plain label, an unknown reach the doubtful one, and the rest are
      // marked as not received.
      line("", std::string(wentOut                ? "fields: "
                           : reached == "unknown" ? "fields (perhaps never received): "
                                                  : "fields (never received): ") +
                   fieldList(sent, fields));
      // The server reads the request's query too; --verbose lists it as the server decodes it.
      const std::string url = step.value("url", "");
      if (const auto mark = url.find('?'); verbose && mark != std::string::npos) {
        line("", "query: " + fieldList(decodedForm(url.substr(mark + 1)), {}));
      }
    }
    if (std::string(key) == "replacement" && step.contains("request")) {
      // The last argument drops empty form fields in the short report; with verbose they are
      // printed as key="".
      line("", "form: " + fieldList(step["request"]["form"], {}, !verbose));
    }
  }
  out << "waits\n";
  for (const auto& wait : waits) {
    // The seconds are null for a wait that did not end, and such a wait is printed as
    // "unfinished". A finished one reads, for example, "0.42 s (at most 5.00 s): answered".
    const Value& secondsValue = wait["seconds"];
    std::string text =
        secondsValue.is_number() ? seconds(secondsValue.get<double>()) : "unfinished";
    if (wait["limit_seconds"].is_number()) {
      text += " (at most " + seconds(wait["limit_seconds"].get<double>()) + ")";
    }
    text += ": " + wait["outcome"].get<std::string>();
    line(wait["step"].get<std::string>(), text);
  }
  if (!run.fileFailures.empty()) {
    out << "files the extension could not write\n";
    for (const auto& failure : run.fileFailures) {
      line(failure.operation, failure.path + ": " + failure.reason);
    }
  }
  return out.str();
}

}  // namespace zelk::cli
