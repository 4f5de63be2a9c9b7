/*
 * Examines a push payload and lists what a device or the extension would ignore, refuse or show
 * differently from what the sender meant. A checker walks the parsed payload through one check per
 * topic, and each check adds findings with a severity, a path into the payload, a stable code and
 * a message. Where the outcome depends on how the push is read, the checks ask the payload model,
 * the communication info and the service host's reading instead of repeating their rules. The size
 * limit is handled apart from this walk, since it concerns the text and not the parsed value.
 */
#include "cli/input/payload_check.h"

#include <cmath>
#include <optional>

#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/communication/communication_info.h"
#include "zelkpush/features/payload_model.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/notification_content.h"

namespace zelk::cli {

namespace {

using Severity = PayloadFinding::Severity;

// Top-level keys only this extension reads: a push carrying one means to be modified.
constexpr const char* kExtensionOnlyKeys[] = {wire::kAttachment, wire::kNewAlert, wire::kAvatarArgs,
                                              wire::kSoundURL,   wire::kRevokeId, wire::kTargetUid};

// Made for one payload: run() moves the findings out, so a second run on the same object would not
// start from a known state. The options are held by reference and must outlive the checker.
class Checker {
 public:
  explicit Checker(const PayloadCheckOptions& options) : options_(options) {}

  // Findings come out in the order of these calls, not by severity. Apart from the object test, no
  // check stops the ones after it, so a payload without "aps" still has its other keys examined.
  std::vector<PayloadFinding> run(const Value& payload) {
    if (!payload.is_object()) {
      error("", "payload-not-object", "the payload must be a JSON object");
      return std::move(findings_);
    }
    checkAps(payload);
    checkDeduplication(payload);
    checkNewAlert(payload);
    checkAttachment(payload);
    checkSoundURL(payload);
    checkRevoke(payload);
    checkReplacement(payload);
    checkReportIds(payload);
    checkCommunication(payload);
    return std::move(findings_);
  }

 private:
  void add(Severity severity, std::string path, std::string code, std::string message) {
    findings_.push_back({severity, std::move(path), std::move(code), std::move(message)});
  }
  void error(std::string path, std::string code, std::string message) {
    add(Severity::Error, std::move(path), std::move(code), std::move(message));
  }
  void warning(std::string path, std::string code, std::string message) {
    add(Severity::Warning, std::move(path), std::move(code), std::move(message));
  }

  // Returns a pointer into the payload, valid only while the payload lives and is unchanged. Null
  // means that the key is absent or that the container is no dictionary; a key holding JSON null
  // gives a real pointer, so the callers can report it as the wrong kind.
  static const Value* member(const Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }
  static bool isText(const Value* value) { return value && value->is_string(); }
  // A null pointer gives false, so the result of member() can be passed in directly. Booleans do
  // not count as numbers.
  static bool isTextOrNumber(const Value* value) {
    return value && (value->is_string() || (value->is_number() && !value->is_boolean()));
  }
  // Used inside messages, hence the articles. What is left after the other tests is taken to be a
  // dictionary.
  static std::string kindName(const Value& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "a boolean";
    if (value.is_number()) return "a number";
    if (value.is_string()) return "text";
    if (value.is_array()) return "an array";
    return "a dictionary";
  }
  static bool isWebURL(const std::string& text) {
    return isValidURLString(text) &&
           (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0);
  }

  // A missing "aps" and one of the wrong kind get different codes but the same path. Both end this
  // group of checks, because the rest read keys inside the dictionary.
  void checkAps(const Value& payload) {
    const Value* aps = member(payload, "aps");
    if (!aps) {
      error("/aps", "aps-missing", "no \"aps\" dictionary: the device shows nothing");
      return;
    }
    if (!aps->is_object()) {
      error("/aps", "aps-not-dictionary",
            "\"aps\" is " + kindName(*aps) + ", not a dictionary: the device shows nothing");
      return;
    }
    checkAlert(*aps);
    checkMutableContent(payload, *aps);
    checkBadge(*aps);
    checkSound(*aps);
    checkPresentation(*aps);
  }

  // A missing alert is not reported here, since background and badge pushes have none;
  // checkMutableContent() decides whether that matters. Plain text is a complete alert and needs
  // no further look.
  void checkAlert(const Value& aps) {
    const Value* alert = member(aps, "alert");
    if (!alert || alert->is_string()) return;
    if (!alert->is_object()) {
      error("/aps/alert", "alert-wrong-kind",
            "\"alert\" is " + kindName(*alert) +
                ": give text (the body) or a dictionary; the device shows no text");
      return;
    }
    // The key that goes with "body" is "loc-key", without a prefix, so the pairs are written out
    // instead of being derived from the name.
    const std::pair<const char*, const char*> texts[] = {
        {"title", "title-loc-key"}, {"subtitle", "subtitle-loc-key"}, {"body", "loc-key"}};
    for (const auto& [textKey, locKey] : texts) {
      const Value* text = member(*alert, textKey);
      const Value* key = member(*alert, locKey);
      const std::string base = "/aps/alert/";
      if (text && !text->is_string()) {
        warning(base + textKey, "alert-text-not-text",
                std::string("\"") + textKey + "\" is " + kindName(*text) + ": a device ignores it");
      }
      if (key && !key->is_string()) {
        warning(base + locKey, "loc-key-not-text",
                std::string("\"") + locKey + "\" is " + kindName(*key) + ": it is ignored");
      }
      // Only a usable key displaces the text. With "title": "Hi" and "title-loc-key": "T" the
      // finding is at /aps/alert/title; if the key were a number, it would be reported above as
      // ignored and the title would not count as overridden.
      if (isText(key) && isText(text)) {
        warning(base + textKey, "alert-text-overridden",
                std::string("\"") + textKey + "\" is not shown: \"" + locKey +
                    "\" is looked up in the app's strings table instead");
      }
    }
    const std::pair<const char*, const char*> argLists[] = {
        {"title-loc-args", "title-loc-key"},
        {"subtitle-loc-args", "subtitle-loc-key"},
        {"loc-args", "loc-key"}};
    for (const auto& [argsKey, locKey] : argLists) {
      const Value* args = member(*alert, argsKey);
      if (!args) continue;
      const std::string path = std::string("/aps/alert/") + argsKey;
      if (!args->is_array()) {
        warning(path, "loc-args-not-array",
                std::string("\"") + argsKey + "\" is " + kindName(*args) +
                    ", not an array of texts: its places stay empty");
        continue;
      }
      // Does not skip the rest: the elements are still examined, so that someone who adds the
      // missing key does not then meet a second round of warnings.
      if (!isText(member(*alert, locKey))) {
        warning(path, "loc-args-without-key",
                std::string("\"") + argsKey + "\" without \"" + locKey + "\" is ignored");
      }
      // The position becomes the last part of the path, counted from 0: ["a", true] gives a
      // finding at /aps/alert/loc-args/1.
      for (std::size_t i = 0; i < args->size(); ++i) {
        if (!isTextOrNumber(&(*args)[i])) {
          warning(path + "/" + std::to_string(i), "loc-arg-not-text",
                  "an argument that is " + kindName((*args)[i]) + " fills its place with nothing");
        }
      }
    }
  }

  // What the device does with the push, read by the same model the service host delivers by.
  void checkMutableContent(const Value& payload, const Value& aps) {
    // Takes two separate looks: at the kind of the flag itself, then at what the device would do
    // with the whole push. The text "1" is therefore warned about here, whatever the reading below
    // makes of it.
    const Value* flag = member(aps, wire::aps::kMutableContent);
    if (flag && !flag->is_number()) {
      warning("/aps/mutable-content", "mutable-content-not-number",
              "\"mutable-content\" is " + kindName(*flag) + ": give the number 1");
    }
    // Collects the extension-only keys that are present, quoted and separated by commas, for use
    // in the messages. Whether it is empty also sets the severity below: with such keys the
    // sender's wish is lost, which is an error.
    std::string used;
    for (const char* key : kExtensionOnlyKeys) {
      if (member(payload, key)) used += std::string(used.empty() ? "" : ", ") + "\"" + key + "\"";
    }
    const DeviceReading reading = deviceReading(payload);
    // Handled before the extension test, because without an alert the value of "mutable-content"
    // makes no difference. A plain badge or background push that asks for no modification leaves
    // here without a finding.
    if (reading.presentation != PushPresentation::kAlert) {
      // A background, badge or sound push is a push of its own kind: only a wish to have it
      // modified, or nothing at all to do, is worth a word.
      const std::string message =
          std::string(presentationReason(reading.presentation)) +
          "; a device runs the extension only for a push that shows an alert";
      if (!used.empty()) {
        error("/aps/alert", "alert-missing", message + ", so " + used + " do nothing");
      } else if (reading.asksForModification ||
                 reading.presentation == PushPresentation::kNothing) {
        warning("/aps/alert", "alert-missing", message);
      }
      return;
    }
    // The push is still shown in this case, so it is only a warning unless it carries keys that
    // need the extension.
    if (!reading.runsExtension) {
      const std::string message =
          "\"mutable-content\" is not 1: the extension never runs and the push is shown as it came";
      if (used.empty()) {
        warning("/aps/mutable-content", "extension-not-run", message);
      } else {
        error("/aps/mutable-content", "extension-not-run",
              message + ", so " + used + " do nothing");
      }
    }
  }

  // Separates a value of the wrong kind from a number that is no count: "3" and true give
  // badge-not-number, 2.5 and -1 give badge-not-count, and 0 and 3 pass.
  void checkBadge(const Value& aps) {
    const Value* badge = member(aps, "badge");
    if (!badge) return;
    if (!badge->is_number() || badge->is_boolean()) {
      warning("/aps/badge", "badge-not-number",
              "\"badge\" is " + kindName(*badge) + ": a device ignores it; give a whole number");
    } else if (!badge->is_number_integer() || badge->get<double>() < 0) {
      warning("/aps/badge", "badge-not-count",
              "\"badge\" should be a whole number of 0 or more (0 removes the badge)");
    }
  }

  // Accepts two forms, a name or a dictionary. Any non-empty name passes, as whether the app has
  // such a sound cannot be told from the payload.
  void checkSound(const Value& aps) {
    const Value* sound = member(aps, "sound");
    if (!sound) return;
    if (sound->is_string()) {
      if (sound->get<std::string>().empty()) {
        warning("/aps/sound", "sound-empty", "an empty sound name plays nothing");
      }
      return;
    }
    if (!sound->is_object()) {
      warning("/aps/sound", "sound-wrong-kind",
              "\"sound\" is " + kindName(*sound) +
                  ": give a sound name or a dictionary; the push plays nothing");
      return;
    }
    const Value* name = member(*sound, "name");
    if (!isText(name) || name->get<std::string>().empty()) {
      warning("/aps/sound/name", "sound-name-missing",
              "a sound dictionary without a \"name\" text plays nothing");
    }
    // Read through integerOr(), so the finding appears only when the integer reading is neither 1
    // nor 0; a value of 2 is reported.
    if (const Value* critical = member(*sound, "critical");
        critical && integerOr(*sound, "critical") != 1 && integerOr(*sound, "critical") != 0) {
      warning("/aps/sound/critical", "sound-critical-not-flag",
              "\"critical\" should be 1 (a critical alert) or 0");
    }
    if (const Value* volume = member(*sound, "volume")) {
      // Anything that is not a number becomes -1, which lies outside the range, so no conversion
      // is tried on text. Both ends are allowed: 0 and 1 pass, 1.5 does not.
      const double level = volume->is_number() ? volume->get<double>() : -1;
      if (!volume->is_number() || volume->is_boolean() || !(level >= 0 && level <= 1)) {
        warning("/aps/sound/volume", "sound-volume-out-of-range",
                "\"volume\" should be a number from 0 to 1; the full volume is used");
      }
    }
  }

  // These keys affect grouping and prominence, so a bad value is only a warning: the push is still
  // shown.
  void checkPresentation(const Value& aps) {
    for (const char* key : {"thread-id", "category", "target-content-id"}) {
      const Value* value = member(aps, key);
      if (value && !value->is_string()) {
        warning(std::string("/aps/") + key, "presentation-not-text",
                std::string("\"") + key + "\" is " + kindName(*value) + ": a device ignores it");
      }
    }
    if (const Value* level = member(aps, "interruption-level")) {
      // The kind is tested first, so the lookup by name gets only text. The lookup is the source
      // of valid names, and the list in the message has to be kept in step with it.
      if (!level->is_string() || !interruptionLevelNamed(level->get<std::string>())) {
        warning("/aps/interruption-level", "interruption-level-unknown",
                "\"interruption-level\" should be \"passive\", \"active\", \"time-sensitive\" or "
                "\"critical\"; the push is shown as active");
      }
    }
    if (const Value* score = member(aps, "relevance-score")) {
      const bool number = score->is_number() && !score->is_boolean();
      // The kind is tested before the value is converted, and it also picks the ending of the
      // message: 1.5 is said to be clamped, "high" to be ignored.
      if (!number || !(score->get<double>() >= 0 && score->get<double>() <= 1)) {
        warning("/aps/relevance-score", "relevance-score-out-of-range",
                "\"relevance-score\" should be a number from 0 to 1" +
                    std::string(number ? "; it is clamped" : "; a device ignores it"));
      }
    }
  }

  // Absent and unreadable are told apart because the remedy differs. In the second branch the key
  // is known to exist, which the direct indexing in the message depends on.
  void checkDeduplication(const Value& payload) {
    if (!member(payload, wire::kRid64)) {
      warning("/rid64", "rid64-missing",
              "no \"rid64\": no de-duplication (an earlier notification of the same push stays) "
              "and no revoke can match this push");
    } else if (!stringAt(payload, wire::kRid64)) {
      warning("/rid64", "rid64-wrong-kind",
              "\"rid64\" is " + kindName(payload[wire::kRid64]) +
                  ": read as absent, so no de-duplication; give text or a number");
    }
  }

  // Looks at the raw value for presence and kind, and at the payload model for what is taken from
  // it, so the verdict "ignored" follows the model's own reading.
  void checkNewAlert(const Value& payload) {
    const Value* alert = member(payload, wire::kNewAlert);
    if (!alert) return;
    const auto info = ZELKPushPayloadInfo::payloadInfoWithDictionary(payload).alertInfo();
    if (!info) {
      warning("/new_alert", "new-alert-ignored",
              "\"new_alert\" is " + kindName(*alert) + ", not a dictionary: it is ignored");
      return;
    }
    for (const char* key : {"title", "content"}) {
      const Value* text = member(*alert, key);
      if (text && !text->is_string()) {
        warning(std::string("/new_alert/") + key, "new-alert-text-not-text",
                std::string("\"") + key + "\" is " + kindName(*text) + ": it is ignored");
      }
    }
    // Either text is enough on its own: a "new_alert" with only a "content" passes.
    if (!info->title && !info->content) {
      warning("/new_alert", "new-alert-ignored",
              "\"new_alert\" has no non-empty \"title\" or \"content\" text: it is ignored");
    }
  }

  // The tests narrow step by step: kind, emptiness, validity as a URL, then scheme. The failures
  // share one code because their effect is the same, and the message says which test failed.
  void checkAttachment(const Value& payload) {
    const Value* attachment = member(payload, wire::kAttachment);
    if (!attachment) return;
    if (!attachment->is_string()) {
      warning("/attachment", "attachment-not-downloaded",
              "\"attachment\" is " + kindName(*attachment) + ": nothing is downloaded");
      return;
    }
    const std::string text = attachment->get<std::string>();
    if (text.empty()) return;  // the way a replaced push says "no attachment"
    // The model decides what is a valid URL. The web test comes after it, so a well-formed address
    // with another scheme gets its own message instead of being called invalid.
    const auto url = ZELKPushPayloadInfo::payloadInfoWithDictionary(payload).attachmentURL();
    if (!url) {
      warning("/attachment", "attachment-not-downloaded",
              "\"attachment\" is not a valid URL (no spaces or other characters a URL may not "
              "hold): nothing is downloaded");
    } else if (!isWebURL(*url)) {
      warning("/attachment", "attachment-not-downloaded",
              "\"attachment\" is not an http(s) URL: the download fails and nothing is attached");
    }
  }

  // One finding covers both an unreadable value and a URL of another scheme, since either way the
  // fallback sound is played. Unlike "attachment", an empty text is reported here.
  void checkSoundURL(const Value& payload) {
    const Value* sound = member(payload, wire::kSoundURL);
    if (!sound) return;
    const auto text = stringAt(payload, wire::kSoundURL);
    if (!text || !isWebURL(*text)) {
      warning("/sound_url", "sound-url-not-downloaded",
              "\"sound_url\" is not an http(s) URL: the sound is not fetched and the push plays "
              "its fallback sound");
    }
  }

  // The timestamp is examined for every push, not just for revokes. The limit separates the two
  // units: 1,700,000,000 seconds stays below 100,000,000,000, while the same moment in
  // milliseconds, 1,700,000,000,000, is above it.
  void checkRevoke(const Value& payload) {
    const Value* ts = member(payload, wire::kTimestamp);
    if (ts && !isTextOrNumber(ts)) {
      warning("/ts", "ts-wrong-kind", "\"ts\" is " + kindName(*ts) + ": read as 0");
    } else if (ts && integerOr(payload, wire::kTimestamp) > 100'000'000'000LL) {
      warning("/ts", "ts-in-milliseconds",
              "\"ts\" looks like milliseconds; revoke entries expire after one day counted in "
              "seconds");
    }
    const Value* revoke = member(payload, wire::kRevokeId);
    if (!revoke) return;
    if (!stringAt(payload, wire::kRevokeId)) {
      warning("/revoke_id", "revoke-id-wrong-kind",
              "\"revoke_id\" is " + kindName(*revoke) + ": the push is not taken as a revoke");
      return;
    }
    // Concerns only an absent "ts"; one of the wrong kind has already been reported above.
    if (!ts) {
      warning("/ts", "revoke-without-ts",
              "a revoke push without \"ts\" counts as time 0: the next push that does not match "
              "it drops it from the revoke list");
    }
  }

  // A push that names no target account needs no filter flag, so it is left alone. Comparing the
  // optional with "1" also catches an absent flag, because an empty optional equals no text.
  void checkReplacement(const Value& payload) {
    const auto target = stringAt(payload, wire::kTargetUid);
    if (!target || target->empty()) return;
    if (stringAt(payload, wire::kNeedFilterUid) != "1") {
      warning("/vopush_need_filter_uid", "replacement-not-applied",
              "\"vopush_need_filter_uid\" is not \"1\": when the push is for another account, "
              "the server's replacement answer is not applied");
    }
  }

  // A value of 0 is reported only if it came from a failed reading. Text that reads as 0 although
  // it holds a digit from 1 to 9, such as "x12", is one; "0" and "000" are true zeros and pass.
  void checkReportIds(const Value& payload) {
    for (const char* key : {wire::kRid, wire::kAid, wire::kDid, wire::kGroupId}) {
      const Value* value = member(payload, key);
      if (!value) continue;
      if (!isTextOrNumber(value)) {
        warning(
            std::string("/") + key, "id-not-number",
            std::string("\"") + key + "\" is " + kindName(*value) + ": the show event reports 0");
      } else if (value->is_string() && integerOr(payload, key) == 0 &&
                 value->get<std::string>().find_first_of("123456789") != std::string::npos) {
        warning(
            std::string("/") + key, "id-not-number",
            std::string("\"") + key + "\" does not start with a number: the show event reports 0");
      }
    }
  }

  // Goes on only while the dictionary can still have an effect: a wrong kind or a switched-off
  // flag gives one finding and ends the check, so nobody is told to mend values that are not used.
  void checkCommunication(const Value& payload) {
    const Value* args = member(payload, kZELKPushCommunicationArgKey);
    if (!args) return;
    const std::string base = std::string("/") + kZELKPushCommunicationArgKey;
    if (!args->is_object()) {
      warning(base, "communication-ignored",
              "\"apns_avatar_arg\" is " + kindName(*args) +
                  ", not a dictionary: no communication notification");
      return;
    }
    const ZELKPushCommunicationInfo info(*args);
    if (!info.isCommunication()) {
      warning(base + "/is_communication", "communication-off",
              "\"is_communication\" is not true: the push stays an ordinary notification");
      return;
    }
    const auto& name = info.displayName();
    if (!name || name->empty()) {
      warning(base + "/display_name", "sender-name-missing",
              "no \"display_name\": the sender is shown with the notification's title as name");
    }
    // The first branch takes the absent and the empty URL, so the second may dereference the
    // optional.
    if (!info.avatarUrl() || info.avatarUrl()->empty()) {
      warning(base + "/avatar_url", "avatar-missing",
              "no \"avatar_url\": the notification shows no avatar");
    } else if (!isWebURL(*info.avatarUrl())) {
      warning(base + "/avatar_url", "avatar-not-downloaded",
              "\"avatar_url\" is not an http(s) URL: no avatar is loaded");
    }
    // Type 1 is the group conversation. Only the presence of the key is tested here; a name of the
    // wrong kind is left to the loop below.
    if (info.conversationType() == 1 && !member(*args, wire::avatar::kSpeakableGroupName)) {
      warning(base + "/speakable_group_name", "group-name-missing",
              "a group conversation without \"speakable_group_name\" shows no group name");
    }
    namespace avatar = wire::avatar;
    // Every value here may be text or a number. This pass runs after the checks on meaning, so one
    // bad key can give two findings, such as a "speakable_group_name" holding an array, if that
    // check is ever widened to kinds.
    for (const char* key :
         {avatar::kDisplayName, avatar::kAvatarURL, avatar::kPhone, avatar::kEmail,
          avatar::kContactIdentifier, avatar::kConversationIdentifier, avatar::kServiceName,
          avatar::kSpeakableGroupName, avatar::kDirection}) {
      const Value* value = member(*args, key);
      if (value && !isTextOrNumber(value)) {
        warning(base + "/" + key, "communication-value-wrong-kind",
                std::string("\"") + key + "\" is " + kindName(*value) + ": read as absent");
      }
    }
  }

  const PayloadCheckOptions& options_;
  std::vector<PayloadFinding> findings_;
};

}  // namespace

// Builds the content as the service host does for a delivery, with an empty identifier because the
// reading needs only the content. Keeping this in one function lets the check and other callers
// agree on whether the extension runs.
DeviceReading deviceReading(const Value& payload) {
  return readPush(payload, ServiceHost::requestFromPayload(payload, "").content);
}

// A new checker for each call keeps the findings of different payloads apart. An empty list means
// that no check had anything to report.
std::vector<PayloadFinding> checkPayload(const Value& payload, const PayloadCheckOptions& options) {
  return Checker(options).run(payload);
}

// The byte limit depends on the kind of push, while the whitespace limit is the same for both. The
// flag travels along so that the receiver knows which limit it was given.
PayloadSizeLimit payloadSizeLimit(const PayloadCheckOptions& options) {
  return {options.voip ? options.limits.maxVoipPayloadBytes : options.limits.maxPayloadBytes,
          options.voip, options.limits.maxPayloadWhitespaceBytes};
}

// The refusal was worked out when the text was read, and an empty one means that the size was
// accepted. It has to be a phrase that can follow "the payload". The empty path points at the
// payload as a whole.
std::optional<PayloadFinding> payloadSizeFinding(const PayloadText& read) {
  if (read.refusal.empty()) return std::nullopt;
  return PayloadFinding{PayloadFinding::Severity::Error, "", "payload-too-large",
                        "the payload " + read.refusal + "; the push service refuses it"};
}

// Whatever is not an error is named "warning", so a further severity would need its own case here.
// The names are literals and need no freeing.
const char* severityName(PayloadFinding::Severity severity) {
  return severity == PayloadFinding::Severity::Error ? "error" : "warning";
}

// An empty path is written as "" and not left out, so each object has the same four fields.
Value findingToJson(const PayloadFinding& finding) {
  return {{"severity", severityName(finding.severity)},
          {"path", finding.path},
          {"code", finding.code},
          {"message", finding.message}};  // not a wire key: the finding's field
}

}  // namespace zelk::cli
