/*
 * Turns the record of one finished run (its transfers, notification centre calls, file failures
 * and delivered content) into a per-step JSON object, a list of waits, and the text report made
 * from both. Each step is judged afterwards from evidence: stepOf assigns a transfer to a step,
 * and sentEvent reads back the event the extension posted, whose fields settle points the
 * transfers alone leave open. runStepsJson and runWaitsJson come first, because renderRunReport
 * prints the summaries and outcomes they hold and works out none itself. Step keys are therefore
 * shared between the builders and the renderer and have to change together.
 */
#include "cli/report/run_report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "cli/report/notification_card.h"
#include "cli/report/output.h"
#include "mock_server/push_server.h"
#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/platform/url_text.h"

namespace zelk::cli {

namespace {

// The attachment step of the report, spelled as the payload's key but the report's own name.
constexpr const char* kAttachmentStep = "attachment";  // not a wire key: a step's name

// Compared for equality with the run's error text in attachmentJson. If the two spellings differ,
// a push that simply has no attachment is reported as "not attached: ..." instead of "no
// attachment in this push".
constexpr const char* kNoAttachmentError = "attachmentURL is nil";

// Strings come back without JSON quotes and other values as compact JSON, so the number 1 and the
// string "1" both give "1" and callers can compare either form. The replace handler substitutes
// invalid UTF-8 in the dump, which would otherwise throw.
std::string textOf(const Value& value) {
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// Two decimals, so 1.5 gives "1.50 s"; snprintf cuts anything longer than the buffer instead of
// overrunning it.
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

// The order of the tests matters: the two server paths are recognised first, then downloads are
// split into sound and attachment, and what remains counts as the avatar. A new kind of request
// needs its own test before the last line, or it is reported as an avatar transfer.
Step stepOf(const TransferRecord& record, const Value& payload) {
  if (contains(record.url, mock::kReplacePath)) return Step::kReplacement;
  if (contains(record.url, mock::kShowEventPath)) return Step::kShowEvent;
  if (record.download) {
    // A payload without sound_url gives an empty optional, which equals no string, so the download
    // then counts as the attachment. If sound and attachment share one URL, both transfers count
    // as the sound.
    return payloadText(payload, wire::kSoundURL) == record.url ? Step::kSound : Step::kAttachment;
  }
  return Step::kAvatar;
}

// Gives the first match in recorded order, so a repeated request of the same step is not seen
// here. The pointer leads into run.transfers and is valid only while that list is left unchanged;
// null means the step made no request.
const TransferRecord* findTransfer(const RunObservation& run, Step step) {
  for (const auto& record : run.transfers) {
    if (stepOf(record, run.payload) == step) return &record;
  }
  return nullptr;
}

// None while the transfer has no end, which callers show as a null or unfinished time, not as
// zero.
std::optional<double> durationOf(const TransferRecord& record) {
  if (!record.endedAt) return std::nullopt;
  return *record.endedAt - record.startedAt;
}

// "200 image/png, 1234 bytes", "failed: <reason>", "no answer before the run ended".
std::string transferOutcome(const TransferRecord& record) {
  // An unfinished transfer is tested first, since only one that has ended can be described by its
  // error or its status.
  if (!record.endedAt) return "no answer before the request ended";
  if (record.error) return "failed: " + record.error->localizedDescription;
  // Type and size are added only when known: status 200, image/png and 1234 bytes give "HTTP 200
  // image/png, 1234 bytes". A transfer that ended with neither error nor status reads "HTTP 0".
  std::string text = "HTTP " + std::to_string(record.status.value_or(0));
  if (record.mimeType) text += " " + *record.mimeType;
  if (record.bytes) text += ", " + std::to_string(*record.bytes) + " bytes";
  return text;
}

// The keys are the same for each transfer, with null for what is not known, so a reader of the
// JSON need not test whether a key exists.
Value transferJson(const TransferRecord& record) {
  Value json{{"url", record.url},
             {"method", record.method},
             {"status", record.status ? Value(*record.status) : Value(nullptr)},
             {"mime_type", record.mimeType ? Value(*record.mimeType) : Value(nullptr)},
             {"bytes", record.bytes ? Value(*record.bytes) : Value(nullptr)},
             {"error", errorToJson(record.error)},
             {"seconds", durationOf(record) ? Value(*durationOf(record)) : Value(nullptr)},
             {"outcome", transferOutcome(record)}};
  return json;
}

// The answer as the extension read it when it is JSON, else its text (cut at the recorder's
// limit).
Value answerJson(const TransferRecord& record) {
  // Null stands for "no answer at all"; an empty answer that did arrive comes out as an empty
  // string instead.
  if (!record.endedAt || record.error) return nullptr;
  return record.answer ? *record.answer : Value(record.answerBody);
}

// The first failure seen on a store: its write, its lock, or moving it aside.
const FileFailure* storeFailure(const RunObservation& run, const std::string& store) {
  // An empty path means there is no store to look for. Without this test the prefix check below
  // would look for paths that start with " -> " alone.
  if (store.empty()) return nullptr;
  for (const auto& failure : run.fileFailures) {
    const std::string& path = failure.path;
    // Calling rfind with position 0 is a starts-with test. For a store /a/s.json this accepts
    // "/a/s.json", "/a/s.json.lock" and "/a/s.json -> /a/old", but not "/a/s.json.tmp".
    if (path == store || path == store + ".lock" || path.rfind(store + " -> ", 0) == 0) {
      return &failure;
    }
  }
  return nullptr;
}

// The path has to match a recorded one exactly, character by character; nothing is normalised.
bool storeWritten(const RunObservation& run, const std::string& store) {
  return std::find(run.writtenFiles.begin(), run.writtenFiles.end(), store) !=
         run.writtenFiles.end();
}

// "its lock could not be taken (<reason>)", "cannot write <path>: <reason>".
std::string failureText(const FileFailure& failure) {
  // Other operations are used as the verb of the sentence, so "write" on /a/s with reason "denied"
  // gives "cannot write /a/s: denied". A lock gets its own wording and leaves the path out.
  if (failure.operation == "lock") return "its lock could not be taken (" + failure.reason + ")";
  return "cannot " + failure.operation + " " + failure.path + ": " + failure.reason;
}

// The event the extension sent: the first object of the body's array.
std::optional<Value> sentEvent(const RunObservation& run) {
  const TransferRecord* record = findTransfer(run, Step::kShowEvent);
  if (!record) return std::nullopt;
  // With exceptions off, a malformed body parses to a discarded value. That is not an array, so
  // the next test turns it into "no event" instead of ending the report with an exception.
  Value body = Value::parse(record->requestBody, nullptr, /*allow_exceptions=*/false);
  if (!body.is_array() || body.empty() || !body[0].is_object()) return std::nullopt;
  return body[0];
}

// Missing event and missing field both give none, and none differs from any text it is compared
// with, so tests such as == "1" are simply false when no event was sent. The request body is
// parsed again on each call.
std::optional<std::string> eventText(const RunObservation& run, const char* key) {
  const auto event = sentEvent(run);
  if (!event || !event->contains(key)) return std::nullopt;
  return textOf((*event)[key]);
}

// Looks in the list taken before this push, which is where the title and userInfo of a removed
// notification can still be found. The pointer leads into run.before.
const ListedNotification* deliveredBefore(const RunObservation& run,
                                          const std::string& identifier) {
  for (const auto& notification : run.before) {
    if (notification.identifier == identifier) return &notification;
  }
  return nullptr;
}

// The notifications removed: asked for and no longer listed afterwards.
std::vector<std::string> removedIdentifiers(const RunObservation& run) {
  // What the centre still lists after a removal does not count: asked for {a, b} with b kept gives
  // {a}. An identifier removed by two calls appears twice.
  std::vector<std::string> removed;
  for (const auto& call : run.centerCalls) {
    if (call.call != "remove") continue;
    for (const auto& identifier : call.identifiers) {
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

// Two steps remove notifications, and this sorts the removed ones between them: replacedMarker
// true selects those of the replacement step, false those of de-duplication. The marker and rid64
// are read from the notification as it was listed before the push.
Value removedJson(const RunObservation& run, bool replacedMarker) {
  const auto rid = payloadText(run.payload, wire::kRid64);
  Value list = Value::array();
  for (const auto& identifier : removedIdentifiers(run)) {
    const ListedNotification* earlier = deliveredBefore(run, identifier);
    // The conditional yields a temporary copy here, since one branch is a temporary; binding it to
    // a const reference keeps it alive for the rest of the loop body.
    const Value& info = earlier ? earlier->userInfo : Value::object();
    const bool marked = info.is_object() && info.contains(wire::kReplacedMarker);
    // The test of rid comes first because two missing values compare equal: without it, a payload
    // and a notification that both lack rid64 would count as the same push.
    const bool sameRid = rid && payloadText(info, wire::kRid64) == rid;
    // A marked notification with the same rid64 belongs to de-duplication, not to replacement. One
    // that was not in the earlier list has no marker to read and also goes to de-duplication, with
    // an empty title. One that was listed, unmarked and with another rid64 goes to neither.
    if (replacedMarker ? (marked && !sameRid) : sameRid || (!marked && !earlier)) {
      list.push_back(Value{{"identifier", identifier}, {"title", earlier ? earlier->title : ""}});
    }
  }
  return list;
}

// Reads two strings from each item, so it needs the form removedJson builds. Items a (titled Hi)
// and b (no title) give: a ("Hi"), b.
std::string removedSummary(const Value& removed) {
  std::string text;
  for (const auto& item : removed) {
    const std::string title = item["title"].get<std::string>();
    text += (text.empty() ? "" : ", ") + item["identifier"].get<std::string>();
    if (!title.empty()) text += " (" + quoted(title) + ")";
  }
  return text;
}

// The outcome is read from the centre calls: none made and time expired means not run, a first
// call without an end means no answer, and otherwise the removed list decides between a match and
// no match.
Value deduplicationJson(const RunObservation& run) {
  const auto rid = payloadText(run.payload, wire::kRid64);
  if (!rid) {
    return {{"ran", false}, {"summary", "skipped: the payload has no rid64"}};
  }
  Value removed = removedJson(run, /*replacedMarker=*/false);
  Value json{{"ran", true}, {wire::kRid64, *rid}, {"removed", removed}};
  // The time ran out before the step asked the centre: the extension stopped there.
  if (run.centerCalls.empty() && run.result.expired) {
    json["ran"] = false;
    json["summary"] = "not run: the time ran out first, and the extension stops then";
    return json;
  }
  // Only the first call is examined, because with a rid64 the first thing asked of the centre is
  // the de-duplication listing; runWaitsJson relies on the same order.
  const bool answered = !run.centerCalls.empty() && run.centerCalls.front().endedAt;
  if (!answered) {
    json["summary"] = "the notification centre did not answer in time: nothing removed";
  } else if (removed.empty()) {
    json["summary"] = "no earlier notification with rid64 " + *rid;
  } else {
    json["summary"] = "removed " + removedSummary(removed) + ", delivered earlier with rid64 " +
                      *rid + "; this push is shown silently";
  }
  // Appended to whichever summary was chosen above, so a refused removal is still mentioned when
  // nothing else was removed.
  if (const std::string kept = keptSummary(run); !kept.empty()) {
    json["summary"] = json["summary"].get<std::string>() + "; could not remove " + kept +
                      " (the notification centre still lists it)";
  }
  return json;
}

Value decodedForm(const std::string& body) {
  Value form = Value::object();
  // Assigning by name means the last of several fields with the same name wins. Moving the values
  // out is fine, as the field list is a temporary that lives just as long as the loop.
  for (auto& [name, value] : formFields(body)) form[name] = std::move(value);
  return form;
}

// Whether a replacement was applied is taken from the event the extension sent, not from the
// server's answer: an answer can ask for a replacement that is not applied, and a default can be
// applied without such an answer. The answer only helps to word the reason.
Value replacementJson(const RunObservation& run) {
  const TransferRecord* exchange = findTransfer(run, Step::kReplacement);
  const auto target = payloadText(run.payload, wire::kTargetUid);
  if (!exchange) {
    // With no request recorded, the payload tells the two cases apart: no target account, or a
    // target that needed no question because it is the signed-in one.
    const std::string why = !target || target->empty()
                                ? "the payload names no target account (vopush_sec_target_uid)"
                                : "the push is for the signed-in account " + *target;
    return {{"asked", false}, {"applied", false}, {"summary", "not asked: " + why}};
  }
  Value json{
      {"asked", true},
      {"request", Value{{"url", exchange->url}, {"form", decodedForm(exchange->requestBody)}}},
      {"answer", answerJson(*exchange)},
      {"transfer", transferJson(*exchange)}};
  const bool applied = eventText(run, wire::kRealFilter) == "1";
  json["applied"] = applied;
  // Read with the extension's own accessors from the whole answer it parsed.
  const std::optional<Value>& answer = exchange->answer;
  // All of these must hold: an answer that parsed to an object, the success message, and a true
  // replace flag. A missing answer stops the chain before it is dereferenced.
  const bool askedToReplace =
      answer && answer->is_object() &&
      stringAt(*answer, wire::replacement::kMessage) == wire::replacement::kSuccess &&
      boolOr(*answer, wire::replacement::kReplace);
  const auto duration = durationOf(*exchange);
  // The first matching reason wins. Time is tested before the error, so a request that failed at
  // or after the limit reads as "no answer within": with replaceWait 3, a failure after 3.0 s is a
  // timeout and one after 0.2 s is a failed request.
  std::string why;
  if (applied) {
    why = askedToReplace ? "the server asked for it; the replacement text is shown"
                         : "the configured default replacement is shown (the server gave none)";
  } else if (!exchange->endedAt || (duration && *duration >= run.timeouts.replaceWait)) {
    why = "no answer within " + seconds(run.timeouts.replaceWait) + "; shown as pushed";
  } else if (exchange->error) {
    why = "the request failed (" + exchange->error->localizedDescription +
          ") and no default replacement is configured; shown as pushed";
  } else if (payloadText(run.payload, wire::kNeedFilterUid) != "1") {
    // A missing flag also lands here, since none differs from "1". The text still says when the
    // server had asked to replace, as that is the case that puzzles a reader.
    why = std::string("the payload lacks \"vopush_need_filter_uid\": \"1\", so the answer") +
          (askedToReplace ? " (replace: true)" : "") + " is not applied; shown as pushed";
  } else {
    why = "the server answered no replacement; shown as pushed";
  }
  json["why"] = why;
  Value removed = removedJson(run, /*replacedMarker=*/true);
  json["removed_replaced"] = removed;
  // The query is cut off for the summary only; the full URL stays in the request and transfer
  // entries. Without a '?' find gives npos and the whole URL is kept.
  std::string summary = "asked " + exchange->url.substr(0, exchange->url.find('?')) + " for " +
                        target.value_or("") + ": " + transferOutcome(*exchange) + "; " +
                        (applied ? "applied, " : "not applied, ") + why;
  if (!removed.empty()) summary += "; removed earlier replaced " + removedSummary(removed);
  json["summary"] = summary;
  return json;
}

// Reports two separate things: the sound the delivered content carries, and how it came to be that
// one, worked out from the event's codes, the payload and the download.
Value soundJson(const RunObservation& run) {
  const auto& content = run.result.content;
  Value json{{"sound", content && content->sound
                           ? (content->sound->kind == UNNotificationSound::Kind::Default
                                  ? Value("default")
                                  : Value(content->sound->name))
                           : Value(nullptr)}};
  const auto ringErrno = eventText(run, wire::kRingErrno);
  // The JSON keeps the field with the type the event gave it, while ringErrno above is its text
  // form, used for the comparisons below.
  if (const auto event = sentEvent(run); event && event->contains(wire::kRingErrno)) {
    json[wire::kRingErrno] = (*event)[wire::kRingErrno];
  }
  const auto soundURL = payloadText(run.payload, wire::kSoundURL);
  const std::string shown = content ? describeSound(content->sound) : "nothing delivered";
  std::string source;
  // Tested before any download result, because a push that replaced earlier ones is silenced
  // whatever became of its sound file.
  if (eventText(run, wire::kEvent) == "intercept" ||
      eventText(run, wire::kReplacePush) == "remove_old") {
    source = "silenced: this push replaced earlier notifications";
  } else if (soundURL) {
    json[wire::kSoundURL] = *soundURL;
    const TransferRecord* download = findTransfer(run, Step::kSound);
    if (download) json["transfer"] = transferJson(*download);
    // The event's code comes before the transfer record, since it also covers what a transfer
    // cannot show: a file that was already there (0) or could not be stored (2).
    if (ringErrno == "0") {
      source = "the file was already in the app group's Library/Sounds (ring_errno 0)";
    } else if (ringErrno == "1") {
      source = "the download of " + *soundURL + " failed" +
               (download ? " (" + transferOutcome(*download) + ")" : std::string()) +
               "; the fallback sound is used (ring_errno 1)";
    } else if (ringErrno == "2") {
      source =
          "downloaded, but it could not be stored in Library/Sounds; the fallback sound is "
          "used (ring_errno 2)";
    } else if (download && download->endedAt && !download->error) {
      // Reached when the event gives none of the codes above; the transfer then decides, and it
      // has to have ended without an error.
      source = "downloaded from " + *soundURL + " into the app group's Library/Sounds";
    } else {
      source = "the download did not end within " + seconds(run.timeouts.soundWait) +
               "; the sound is as pushed";
    }
  } else {
    const auto aps = dictionaryAt(run.payload, "aps");
    source = aps && aps->contains("sound") ? "as pushed (aps.sound); no sound_url"
                                           : "the payload names no sound";
  }
  json["source"] = source;
  json["summary"] = shown + ": " + source;
  return json;
}

// A revoke push is stored only when the write of the store was seen to succeed.
Value revokeJson(const RunObservation& run) {
  // Looked up once for both uses of the store: saving a revoke push, and taking a remembered one
  // out again. The payload's own revoke id is tested first, so a revoke push is never reported as
  // withdrawn.
  const FileFailure* failure = storeFailure(run, run.revokeStorePath);
  const auto revokeId = payloadText(run.payload, wire::kRevokeId);
  if (revokeId) {
    Value json{{"kind", "revoke"}, {wire::kRevokeId, *revokeId}};
    // Both conditions are needed: a write seen in this run, and no failure on the store, its lock
    // or its move. One recorded failure makes the push count as not stored even if a write also
    // succeeded.
    const bool stored = !failure && storeWritten(run, run.revokeStorePath);
    json["stored"] = stored;
    if (stored) {
      json["summary"] = "a revoke push: stored, so push " + *revokeId +
                        " is shown with this push's text when it arrives";
    } else {
      json["summary"] =
          "a revoke push: not stored: " +
          (failure ? failureText(*failure)
                   : std::string("the extension did not write ") + run.revokeStorePath) +
          "; push " + *revokeId + " will be shown as it comes";
    }
    return json;
  }
  // This is the delivered userInfo, not the payload. The payload was found above to have no revoke
  // id, so one found here was added during the run and marks the push as withdrawn. Without
  // content an empty object stands in, which leads to "none".
  const Value userInfo = run.result.content ? run.result.content->userInfo : Value(Value::object());
  if (const auto withdrawnBy = payloadText(userInfo, wire::kRevokeId)) {
    std::string summary = "withdrawn by an earlier revoke push: shown with the revoke push's text";
    // The remembered revoke push is consumed by a write of the store; one that failed leaves it.
    if (failure) summary += "; it stays remembered (" + failureText(*failure) + ")";
    return {{"kind", "withdrawn"}, {wire::kRevokeId, *withdrawnBy}, {"summary", summary}};
  }
  return {{"kind", "none"}, {"summary", "no revoke for this push"}};
}

// The avatar arguments only decide whether this is a message push. Whether the notification was
// made is read from the delivered content, and where the avatar came from is read from the event
// first and the transfers second.
Value communicationJson(const RunObservation& run) {
  const auto args = dictionaryAt(run.payload, wire::kAvatarArgs);
  if (!args) return {{"made", false}, {"summary", "not a message push (no apns_avatar_arg)"}};
  if (!run.communicationSupported) {
    return {{"made", false},
            {"summary", "not made: communication notifications need system version 15.0"}};
  }
  const auto& content = run.result.content;
  Value json{{"made", content && content->communication.has_value()}};
  const auto location = eventText(run, wire::kCacheLocation);
  const TransferRecord* download = findTransfer(run, Step::kAvatar);
  std::string avatar;
  // Only these two locations count as a cache hit; any other value, or none, falls through to the
  // download and then to the placeholder.
  if (location == "memory" || location == "disk") {
    avatar = "avatar from the " + *location + " cache";
  } else if (download) {
    avatar = "avatar downloaded from " + download->url + " (" + transferOutcome(*download) + ")";
    json["transfer"] = transferJson(*download);
  } else {
    avatar = "no avatar URL: the placeholder image";
  }
  if (location) json[wire::kCacheLocation] = *location;
  json["avatar_source"] = avatar;
  // Kept in the JSON even when the notification was made; the summary mentions it only when it was
  // not.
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

// The delivered content decides whether there is an attachment; the download only adds its
// transfer, in both outcomes. Only the first attachment is described.
Value attachmentJson(const RunObservation& run) {
  const auto& content = run.result.content;
  const TransferRecord* download = findTransfer(run, Step::kAttachment);
  Value json = Value::object();
  if (download) json["transfer"] = transferJson(*download);
  if (content && !content->attachments.empty()) {
    const auto& attachment = content->attachments.front();
    // The overload with an error code does not throw if the file is gone by now. The size it
    // returns then is not a real one, so the code is tested before each use of it below.
    std::error_code code;
    const auto size = std::filesystem::file_size(attachment.path, code);
    json["attached"] = true;
    json["path"] = attachment.path;
    json["type_hint"] = attachment.typeHint ? Value(*attachment.typeHint) : Value(nullptr);
    json["bytes"] = code ? Value(nullptr) : Value(size);
    json["summary"] = attachment.typeHint.value_or("a file") + ", " +
                      (code ? std::string("size unknown") : std::to_string(size) + " bytes") +
                      (download ? " from " + download->url : std::string()) + " -> " +
                      attachment.path;
    return json;
  }
  json["attached"] = false;
  const auto& error = run.result.error;
  // From the most specific reason to the least: the error that only means "nothing to attach",
  // then a download cut off by the time limit, then other errors, then the transfer's own outcome.
  // Testing the general error earlier would hide the first two.
  std::string why;
  if (error && error->localizedDescription == kNoAttachmentError) {
    why = "no attachment in this push";
  } else if (run.result.expired && download && !download->endedAt) {
    why = "the time ran out before the download ended";
  } else if (error) {
    why = "not attached: " + error->localizedDescription;
  } else if (download) {
    why = "not attached: " + transferOutcome(*download);
  } else {
    why = "not attached";
  }
  if (const auto errnoText = eventText(run, wire::kAttachmentErrno))
    json[wire::kAttachmentErrno] = *errnoText;
  json["why"] = why;
  json["summary"] = why;
  return json;
}

// "sent" means that a request was recorded, not that the server accepted it; the answer and the
// transfer tell that. The event is null when the body could not be read back.
Value showEventJson(const RunObservation& run) {
  const TransferRecord* record = findTransfer(run, Step::kShowEvent);
  if (!record) {
    return {{"sent", false},
            {"summary", run.result.expired ? "not sent before the time ran out" : "not sent"}};
  }
  const auto event = sentEvent(run);
  Value json{{"sent", true},
             {"url", record->url},
             {"event", event ? *event : Value(nullptr)},  // not a wire key: the event sent
             {"answer", answerJson(*record)},
             {"transfer", transferJson(*record)}};
  std::string summary =
      "sent to " + record->url.substr(0, record->url.find('?')) + ": " + transferOutcome(*record);
  // A field that is missing from the event shows as "event=?" instead of failing the report.
  if (event) summary += "; event=" + textOf(event->value(wire::kEvent, Value("?")));
  json["summary"] = summary;
  return json;
}

// The cases go from certain to doubtful: log switched off, a failure on its file, then an entry
// that is proven to be from this run, and otherwise no entry.
Value logJson(const RunObservation& run) {
  if (!run.logEnabled) {
    return {{"written", false},
            {"path", run.logPath},
            {"summary", "the extension log is off (zelkpush settings set log enable)"}};
  }
  // An entry of an earlier run may carry the same key: only a write seen in this run counts.
  if (const FileFailure* failure = storeFailure(run, run.logPath)) {
    return {{"written", false},
            {"path", run.logPath},
            {"summary", "not stored: " + failureText(*failure)}};
  }
  // The entry's key is the rid of the sent event, so without a sent event no entry can be matched
  // and the log counts as not written.
  const auto rid = eventText(run, wire::kRid);
  if (rid && run.log.contains(*rid) && storeWritten(run, run.logPath)) {
    return {{"written", true},
            {"path", run.logPath},
            {"identifier", *rid},
            {"entry", run.log[*rid]},
            {"summary", "entry " + *rid + " in " + run.logPath}};
  }
  return {{"written", false},
          {"path", run.logPath},
          {"summary", "no entry for this push in " + run.logPath}};
}

}  // namespace

// Why the device did not hand the push to the extension, from what the host did with it.
std::string extensionNotRunReason(const ServiceHostResult& result) {
  // Meant for a run in which the extension did not start; the last line is what remains once the
  // other causes are ruled out. Presentation comes first, since a push that is no alert needs no
  // further explanation.
  if (result.presentation != PushPresentation::kAlert) {
    return presentationReason(result.presentation);
  }
  if (!result.delivered && result.error) return result.error->localizedDescription;
  return "the payload lacks \"mutable-content\": 1, so it is shown as it came";
}

Value runStepsJson(const RunObservation& run) {
  if (!run.extensionRan) {
    const Value skipped{
        {"ran", false},
        {"summary", "the extension did not run: " + extensionNotRunReason(run.result)}};
    // The same eight keys are filled as in the full report, each with the same reason, so a reader
    // finds each step either way. A step added below must be added here and to kSteps in
    // renderRunReport.
    Value steps = Value::object();
    for (const char* step : {"deduplication", "replacement", "sound", "revoke", "communication",
                             kAttachmentStep, "show_event", "log"}) {
      steps[step] = skipped;
    }
    return steps;
  }
  return Value{{"deduplication", deduplicationJson(run)},
               {"replacement", replacementJson(run)},
               {"sound", soundJson(run)},
               {"revoke", revokeJson(run)},
               {"communication", communicationJson(run)},
               {kAttachmentStep, attachmentJson(run)},
               {"show_event", showEventJson(run)},
               {"log", logJson(run)}};
}

// Collects centre listings and transfers as separate groups, then orders them by start time, so
// the list reads as the run went. The start is kept beside the JSON only for sorting and is not
// reported.
Value runWaitsJson(const RunObservation& run) {
  struct Wait {
    double start;
    Value json;
  };
  std::vector<Wait> waits;
  const Timeouts& t = run.timeouts;
  // The first listing belongs to de-duplication only if the payload has a rid64. With one, two
  // listings get deduplicationWait and then removeOldReplaceWait; without one, both get
  // removeOldReplaceWait.
  bool firstList = true;
  for (const auto& call : run.centerCalls) {
    if (call.call != "list") continue;
    const bool dedup = firstList && payloadText(run.payload, wire::kRid64).has_value();
    firstList = false;
    const double limit = dedup ? t.deduplicationWait : t.removeOldReplaceWait;
    waits.push_back(
        {call.startedAt,
         Value{{"step", dedup ? "delivered list for de-duplication"
                              : "delivered list for earlier replaced pushes"},
               {"seconds", call.endedAt ? Value(*call.endedAt - call.startedAt) : Value(nullptr)},
               {"limit_seconds", limit},
               {"outcome", call.endedAt ? "answered" : "no answer in time"}}});
  }
  for (const auto& record : run.transfers) {
    std::string step;
    // Starts as null, which the renderer takes as "no limit to show"; each step in the switch sets
    // its own.
    Value limit = nullptr;
    switch (stepOf(record, run.payload)) {
      case Step::kReplacement:
        step = "replacement answer";
        limit = t.replaceWait;
        break;
      case Step::kShowEvent:
        step = "show event";
        limit = t.showEventWait;
        break;
      case Step::kSound:
        step = "sound download";
        limit = t.soundWait;
        break;
      case Step::kAttachment:
        step = "attachment download";
        // The attachment is measured against the budget of the whole request, the same limit as
        // the closing entry of the list.
        limit = t.serviceTimeBudget;
        break;
      case Step::kAvatar:
        step = "avatar download";
        // The wait is the request's own limit plus a margin: 5 s and 1 s would be shown as at most
        // 6 s.
        limit = t.avatarRequest + t.avatarWaitMargin;
        break;
    }
    const auto duration = durationOf(record);
    waits.push_back(
        {record.startedAt, Value{{"step", step},
                                 {"seconds", duration ? Value(*duration) : Value(nullptr)},
                                 {"limit_seconds", limit},
                                 {"outcome", transferOutcome(record)}}});
  }
  // Stable, so entries with an equal start keep the order in which they were added: centre calls
  // before transfers.
  std::stable_sort(waits.begin(), waits.end(),
                   [](const Wait& a, const Wait& b) { return a.start < b.start; });
  Value list = Value::array();
  for (auto& wait : waits) list.push_back(std::move(wait.json));
  // Added after the sort so that it stays last; by start time it would not belong there.
  list.push_back(Value{{"step", "the whole request"},
                       {"seconds", run.seconds},
                       {"limit_seconds", t.serviceTimeBudget},
                       {"outcome", run.result.expired ? "the time ran out; the best content so far "
                                                        "was shown"
                                                      : "delivered in time"}});
  return list;
}

// An empty array, not null, when there were no failures; otherwise they keep the order in which
// they were recorded.
Value fileErrorsJson(const RunObservation& run) {
  Value list = Value::array();
  for (const auto& failure : run.fileFailures) {
    list.push_back(Value{
        {"operation", failure.operation}, {"path", failure.path}, {"reason", failure.reason}});
  }
  return list;
}

// Expects the steps and waits built from the same run: it reads their keys without checking that
// they exist. The text has the card, the steps, the waits and, if there were any, the file
// failures.
std::string renderRunReport(const RunObservation& run, const Value& steps, const Value& waits) {
  std::ostringstream out;
  const auto& result = run.result;
  // Without content there is no card to draw, but the steps still follow, as they explain why
  // nothing came.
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
    if (const auto note = pipelineErrorNote(result.error)) {
      details.notes.emplace_back("extension", *note);
    }
    out << renderCard(*result.content, details, "");
  }
  // Sets the order and the labels of the printed steps; the first of each pair must be a key that
  // runStepsJson fills.
  static const std::pair<const char*, const char*> kSteps[] = {{"deduplication", "de-duplication"},
                                                               {"replacement", "replacement"},
                                                               {"sound", "sound"},
                                                               {"revoke", "revoke"},
                                                               {"communication", "communication"},
                                                               {kAttachmentStep, kAttachmentStep},
                                                               {"show_event", "show event"},
                                                               {"log", "log"}};
  out << "steps\n";
  auto line = [&out](const std::string& label, const std::string& text) {
    // Texts start in one column for labels under 15 characters: "sound" gets 10 spaces and
    // "de-duplication" 1. Longer labels, as many waits have, get 2 spaces so that label and text
    // never touch.
    const std::string pad(label.size() < 15 ? 15 - label.size() : 2, ' ');
    const auto wrapped = wrapText(text, 76);
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
      // Continuation lines are indented by label plus padding, so wrapped text stays under its
      // first line.
      out << "  " << (i == 0 ? label + pad : std::string(label.size() + pad.size(), ' '))
          << wrapped[i] << "\n";
    }
  };
  if (!run.extensionRan) {
    // Each step holds the same reason in this case, so any of them would serve; it is printed
    // once, and waits and file failures are left out.
    line("extension", steps["deduplication"].value("summary", ""));
    return out.str();
  }
  for (const auto& [key, label] : kSteps) {
    line(label, steps[key].value("summary", ""));
  }
  out << "waits\n";
  for (const auto& wait : waits) {
    const Value& secondsValue = wait["seconds"];
    // A null time means that the wait had no end. A finished one reads, for example, "1.50 s (at
    // most 4.00 s): answered".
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
