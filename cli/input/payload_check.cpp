/*
 * Judges a push payload and returns what a sender should correct, as findings that carry a
 * severity, a code, a message and a JSON pointer. deviceReading first works out how the device
 * treats the push; a Checker then compares the keys of each dictionary with the known ones and
 * looks at the values, using the library's own readers where the extension's view matters.
 * Findings have no place in the text until locateFindings resolves their pointers, adds the
 * repeated keys that a parsed value cannot show, and sorts the list by line and column. The
 * Checker's list of findings is the only state that changes during a check.
 */
#include "cli/input/payload_check.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <span>

#include "cli/input/json_positions.h"
#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/communication/communication_info.h"
#include "zelkpush/features/payload_model.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/internal/uri_reference.h"
#include "zelkpush/platform/notification_content.h"
#include "zelkpush/platform/transfer.h"

namespace zelk::cli {

namespace {

using Severity = PayloadFinding::Severity;

// Top-level keys only this extension reads: a push carrying one means to be modified.
constexpr const char* kExtensionOnlyKeys[] = {wire::kAttachment, wire::kNewAlert, wire::kAvatarArgs,
                                              wire::kSoundURL,   wire::kRevokeId, wire::kTargetUid};

// The keys a device reads in "aps", in its "alert" dictionary and in a critical "sound".
constexpr const char* kApsKeys[] = {"alert",
                                    "badge",
                                    "sound",
                                    "thread-id",
                                    "category",
                                    wire::aps::kContentAvailable,
                                    wire::aps::kMutableContent,
                                    "target-content-id",
                                    "interruption-level",
                                    "relevance-score",
                                    "filter-criteria",
                                    "stale-date",
                                    "content-state",
                                    "timestamp",
                                    "event",  // not a wire key: a live activity's aps key
                                    "dismissal-date",
                                    "attributes-type",
                                    "attributes",
                                    "input-push-token",
                                    "input-push-channel"};
// The keys of "aps" a push sender puts at the top level by mistake: the first ten above, those of
// an ordinary alert; the others (a live activity's "timestamp", "event", "attributes", ...) are
// as likely an app's own top-level keys.
constexpr std::span<const char* const> kMisplacedApsKeys = std::span(kApsKeys).first(10);
// kMisplacedApsKeys is cut by position, so a key inserted ahead of "relevance-score" would push
// that one out of the span; this stops the build instead.
static_assert(std::string_view(kApsKeys[9]) == "relevance-score", "the alert keys come first");
// "alert" is checked as a closed level, so a key that devices read but that is not listed here
// would be reported as misspelled or unknown.
constexpr const char* kAlertKeys[] = {"title",
                                      "subtitle",
                                      "body",
                                      "launch-image",
                                      "title-loc-key",
                                      "title-loc-args",
                                      "subtitle-loc-key",
                                      "subtitle-loc-args",
                                      "loc-key",
                                      "loc-args",
                                      "action-loc-key"};
// A closed level too. "critical" and "volume" have their values checked in checkSound.
constexpr const char* kSoundKeys[] = {"name", "critical", "volume"};
// The two texts of "new_alert"; checkNewAlert looks at the same two names, so a new key has to be
// added in both places.
constexpr const char* kNewAlertKeys[] = {"title", "content"};

// Every code a finding can carry; the checker below and the readers of payload texts use no other.
constexpr const char* kFindingCodes[] = {"alert-missing",
                                         "alert-text-not-text",
                                         "alert-text-overridden",
                                         "alert-wrong-kind",
                                         "aps-missing",
                                         "aps-not-dictionary",
                                         "attachment-not-downloaded",
                                         "avatar-missing",
                                         "avatar-not-downloaded",
                                         "badge-not-count",
                                         "badge-not-number",
                                         "communication-ignored",
                                         "communication-off",
                                         "communication-value-wrong-kind",
                                         "content-available-not-number",
                                         "extension-not-run",
                                         "file-unreadable",
                                         "group-name-missing",
                                         "id-not-number",
                                         "interruption-level-unknown",
                                         "key-duplicate",
                                         "key-misplaced",
                                         "key-misspelled",
                                         "key-unknown",
                                         "loc-arg-not-text",
                                         "loc-args-not-array",
                                         "loc-args-without-key",
                                         "loc-key-not-text",
                                         "mutable-content-not-number",
                                         "new-alert-ignored",
                                         "new-alert-text-not-text",
                                         "no-payloads",
                                         "not-json",
                                         "payload-not-object",
                                         "payload-too-deep",
                                         "payload-too-large",
                                         "presentation-not-text",
                                         "relevance-score-out-of-range",
                                         "replacement-not-applied",
                                         "revoke-id-wrong-kind",
                                         "revoke-without-ts",
                                         "rid64-missing",
                                         "rid64-wrong-kind",
                                         "sender-name-missing",
                                         "sound-critical-not-flag",
                                         "sound-empty",
                                         "sound-name-missing",
                                         "sound-url-not-downloaded",
                                         "sound-volume-out-of-range",
                                         "sound-wrong-kind",
                                         "ts-in-milliseconds",
                                         "ts-wrong-kind",
                                         "value-wrong-kind"};

// A key compared for a typo: case and the choice of "-" or "_" do not count.
std::string normalKey(std::string_view key) {
  // "Mutable_Content" becomes "mutable-content". The length never changes, which lets closestKey
  // compare sizes before it measures a distance. The cast to unsigned char is needed because
  // std::tolower is undefined for negative values, which bytes beyond ASCII can be.
  std::string normal(key);
  for (char& c : normal) {
    c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return normal;
}

// Edits (insert, delete, replace, swap of neighbours) that turn one text into the other, in
// three rows of the usual table.
std::size_t typoDistance(const std::string& a, const std::string& b) {
  // `before` is the row two back, `previous` the last finished one and `row` the one being filled.
  // The third row is there for swaps only: "bagde" and "badge" are one edit apart, where two rows
  // alone would count two.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
  // Row 0: turning an empty text into the first j characters of `b` takes j inserts.
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min(
          {previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // The last two characters are the same pair in the other order, so one swap is added to the
      // distance of the texts without that pair, found two rows up and two columns back.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    // The two swaps rotate the rows without copying: the finished row becomes `previous`, the old
    // `previous` becomes `before`, and the oldest storage is overwritten in the next round. That
    // is why the result is read from `previous` after the loop.
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return previous[b.size()];
}

// The known key the given one is most likely a typo of: one edit in a key of 4 to 6 characters,
// two in a longer one, only case and separators in a shorter one (apps put their own short keys
// beside the extension's "rid" and "aid"); none when two keys are equally close.
std::optional<std::string> closestKey(std::string_view key, std::span<const char* const> known) {
  const std::size_t allowed = key.size() <= 3 ? 0 : key.size() <= 6 ? 1 : 2;
  const std::string normal = normalKey(key);
  std::optional<std::string> best;
  // Starts one beyond what is allowed, so only a candidate within reach can become the best.
  std::size_t bestDistance = allowed + 1;
  bool tie = false;
  for (const char* candidate : known) {
    const std::string other = normalKey(candidate);
    // Each insert or delete changes the length by one, so a length difference above `allowed`
    // already rules the candidate out without filling the table.
    if (other.size() > normal.size() + allowed || normal.size() > other.size() + allowed) continue;
    const std::size_t distance = typoDistance(normal, other);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
      // A closer candidate ends an earlier tie, which was between worse ones.
      tie = false;
    } else if (distance == bestDistance && best) {
      tie = true;
    }
  }
  if (!best || bestDistance > allowed || tie) return std::nullopt;
  return best;
}

// "aps" and every top-level key the extension reads.
std::span<const char* const> topLevelKeys() {
  // Built on the first call and kept for the whole run, so the returned span stays valid.
  static const std::vector<const char*> keys = [] {
    std::vector<const char*> all{"aps"};
    all.insert(all.end(), std::begin(wire::kPayloadKeys), std::end(wire::kPayloadKeys));
    return all;
  }();
  return keys;
}

// Compares exactly, case included: "Badge" is not known where "badge" is, and goes on to the typo
// search in checkKeys.
bool isKnown(std::string_view key, std::span<const char* const> known) {
  return std::any_of(known.begin(), known.end(), [&](const char* k) { return key == k; });
}

// The known key spelled the same but for case and separators ("Mutable_Content"), if any.
std::optional<std::string> sameKey(std::string_view key, std::span<const char* const> known) {
  // Returns the known spelling, not the given one, so that messages can show the sender what to
  // write.
  const std::string normal = normalKey(key);
  for (const char* candidate : known) {
    if (normalKey(candidate) == normal) return candidate;
  }
  return std::nullopt;
}

std::string inQuotes(std::string_view key) {
  return "\"" + std::string(key) + "\"";
}

// "\"a\"", "\"a\" and \"b\"", "\"a\", \"b\" and \"c\"".
std::string joinKeys(const std::vector<std::string>& keys) {
  std::string text;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) text += i + 1 == keys.size() ? " and " : ", ";
    text += inQuotes(keys[i]);
  }
  return text;
}

// A JSON pointer token for a key as the payload spells it.
std::string pointerToken(std::string_view key) {
  // Keeps a key that holds a slash in one token: "a/b" becomes "a~1b", which
  // JsonPositions::offsetOf reads back when the finding is located. Unescaped, it would look for b
  // inside a.
  std::string token;
  for (const char c : key) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return token;
}

// Why the extension does not fetch a URL, completing "\"attachment\" ...", or none when it does.
// The decision is the library's fetch check; the parts only name the reason.
std::optional<std::string> urlRefusal(const std::string& text) {
  // The tests below run only for a URL that is refused, and each relies on the one before: the
  // scheme is read once the parts exist, the host once there is an authority. The last return
  // covers a refusal that none of them explains, so a refused URL never comes back as accepted.
  if (isFetchableURL(text)) return std::nullopt;
  const auto parts = parseURIReference(text);
  if (!parts) return "is not a valid URL (a space or another character a URL may not hold)";
  if (!parts->scheme) return "is a relative reference, not an absolute http(s) URL";
  // normalKey is used here for its lower-casing, so "HTTPS" is taken as https.
  if (normalKey(*parts->scheme) != "http" && normalKey(*parts->scheme) != "https") {
    return "is not an http(s) URL (scheme \"" + *parts->scheme + "\")";
  }
  if (!parts->authority || parts->host.empty()) return "has no host";
  if (!parts->port.empty()) return "has the port " + parts->port + ", beyond 65535";
  return "is not a URL the extension fetches";
}

// Where a level of the payload is, who reads it and which keys it holds.
struct KeyLevel {
  // Empty for the payload's top level, which is how checkKeys recognises it.
  std::string path;  // JSON pointer of the dictionary
  const char* name;  // how messages name it
  // Opens the message, as in "a device reads no ...".
  const char* reader;
  std::span<const char* const> known;
  bool closed;  // every key that is read here is known: any other is a finding
};

// Made for one run: run() moves the findings out, so a second call on the same object would start
// from a moved-from list. It keeps references to the options and the reading, which must live as
// long as it does.
class Checker {
 public:
  Checker(const PayloadCheckOptions& options, const DeviceReading& reading)
      : options_(options), reading_(reading) {}

  // A payload that is not an object gets one error and no further checks. Otherwise the checks run
  // in a fixed order, and findings at the same place in the text keep that order, because
  // locateFindings sorts stably.
  std::vector<PayloadFinding> run(const Value& payload) {
    if (!payload.is_object()) {
      error("", "payload-not-object", "the payload must be a JSON object");
      return std::move(findings_);
    }
    checkKeyLevels(payload);
    checkAps(payload);
    // De-duplication and revoke matching are the extension's: a push it never sees (a
    // background or badge push) needs no push id.
    if (reading_.runsExtension) checkDeduplication(payload);
    checkNewAlert(payload);
    checkAttachment(payload);
    checkSoundURL(payload);
    checkRevoke(payload);
    checkReplacement(payload);
    checkReportIds(payload);
    checkCommunication(payload);
    checkTopLevelKinds(payload);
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

  // By a view of the key: the lookup compares without measuring the key again at every node.
  static const Value* member(const Value& object, std::string_view key) {
    // Null means the key is missing or `object` is not a dictionary. A key whose value is JSON
    // null gives a valid pointer, and callers differ on it: expectKind lets it pass, checkBadge
    // reports it.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }
  static bool isText(const Value* value) { return value && value->is_string(); }
  static bool isTextOrNumber(const Value* value) {
    return value && (value->is_string() || (value->is_number() && !value->is_boolean()));
  }
  // Worded to follow "is" in a message. What is left after the tests is named a dictionary.
  static std::string kindName(const Value& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "a boolean";
    if (value.is_number()) return "a number";
    if (value.is_string()) return "text";
    if (value.is_array()) return "an array";
    return "a dictionary";
  }

  void checkKeyLevels(const Value& payload) {
    // The only open level: a key that is neither known nor close to a known one passes here, as it
    // may be the app's own. The levels below are closed. Only dictionaries are entered; a value of
    // another kind is left to the checks that follow.
    checkKeys(payload, {"", "the payload's top level", "the extension", topLevelKeys(), false});
    const Value* aps = member(payload, "aps");
    if (aps && aps->is_object()) {
      checkKeys(*aps, {"/aps", "\"aps\"", "a device", kApsKeys, true});
      if (const Value* alert = member(*aps, "alert"); alert && alert->is_object()) {
        checkKeys(*alert, {"/aps/alert", "\"alert\"", "a device", kAlertKeys, true});
      }
      if (const Value* sound = member(*aps, "sound"); sound && sound->is_object()) {
        checkKeys(*sound, {"/aps/sound", "\"sound\"", "a device", kSoundKeys, true});
      }
    }
    if (const Value* alert = member(payload, wire::kNewAlert); alert && alert->is_object()) {
      checkKeys(*alert, {std::string("/") + wire::kNewAlert, "\"new_alert\"", "the extension",
                         kNewAlertKeys, true});
    }
    if (const Value* args = member(payload, wire::kAvatarArgs); args && args->is_object()) {
      checkKeys(*args, {std::string("/") + wire::kAvatarArgs, "\"apns_avatar_arg\"",
                        "the extension", wire::avatar::kAll, true});
    }
  }

  // A key not read at its level: a typo of one that is (did you mean), one that belongs at the
  // other level, or (where every key read is known) a key nobody reads.
  void checkKeys(const Value& object, const KeyLevel& level) {
    // The tests run from the most helpful answer to the least, and a key gets at most one finding.
    // "Badge" inside "aps" is within reach of "badge", so it is a misspelling; only a key with no
    // single closest match is tried at the other level, and only then, on a closed level, called
    // unknown.
    const bool top = level.path.empty();
    for (const auto& [key, value] : object.items()) {
      if (isKnown(key, level.known)) continue;
      const std::string path = level.path + "/" + pointerToken(key);
      const std::string notRead =
          std::string(level.reader) + " reads no " + inQuotes(key) + " in " + level.name;
      if (const auto suggestion = closestKey(key, level.known)) {
        keyFinding(path, "key-misspelled",
                   notRead + ": did you mean " + inQuotes(*suggestion) + "?");
      } else if (const auto inAps = top ? sameKey(key, kMisplacedApsKeys) : std::nullopt) {
        keyFinding(path, "key-misplaced",
                   spelledAs(key, *inAps) + " belongs inside \"aps\": a device reads no " +
                       inQuotes(key) + " at the payload's top level");
      } else if (const auto atTop =
                     level.path == "/aps" ? sameKey(key, wire::kPayloadKeys) : std::nullopt) {
        keyFinding(path, "key-misplaced",
                   spelledAs(key, *atTop) +
                       " belongs at the payload's top level: the extension reads no " +
                       inQuotes(key) + " in \"aps\"");
      } else if (level.closed) {
        keyFinding(path, "key-unknown", notRead + ": it is ignored");
      }
    }
  }

  // "\"badge\"", or "\"Badge\" (as \"badge\")" when the payload spells it otherwise.
  static std::string spelledAs(const std::string& key, const std::string& known) {
    return inQuotes(key) + (key == known ? "" : " (as " + inQuotes(known) + ")");
  }

  // atKey makes locateFindings point at the key instead of its value, since the key itself is what
  // is wrong.
  void keyFinding(std::string path, std::string code, std::string message) {
    PayloadFinding finding{Severity::Warning, std::move(path), std::move(code), std::move(message)};
    finding.atKey = true;
    findings_.push_back(std::move(finding));
  }

  // A key whose value must be of one kind; `effect` says what happens otherwise.
  void expectKind(const Value& object, const std::string& base, const char* key,
                  bool (*accepts)(const Value*), const char* wanted, const char* effect) {
    // A missing key and a JSON null both pass without a finding. `accepts` is called only after
    // both tests, so it gets a pointer to a real value. For the top level `base` is empty and the
    // path is just a slash and the key.
    const Value* value = member(object, key);
    if (value && !value->is_null() && !accepts(value)) {
      warning(base + "/" + key, "value-wrong-kind",
              inQuotes(key) + " is " + kindName(*value) + ", not " + wanted + ": " + effect);
    }
  }
  // This and the next two dereference without a test, unlike isText above; pass them only a
  // pointer already known to be set.
  static bool isNumber(const Value* value) { return value->is_number() && !value->is_boolean(); }
  static bool isDictionary(const Value* value) { return value->is_object(); }
  static bool isTextValue(const Value* value) { return value->is_string(); }

  // Both errors return early, since the checks below read "aps" as a dictionary. For a missing
  // "aps" the path names something that is not in the text, so the finding is placed at the start
  // of the whole payload value.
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
    // Takes the payload as well, because the keys that need the extension are at its top level and
    // not in "aps".
    checkMutableContent(payload, *aps);
    checkBadge(*aps);
    checkSound(*aps);
    checkPresentation(*aps);
    checkApsKinds(*aps);
  }

  // The keys of "aps" a device reads that the checks above do not look at.
  void checkApsKinds(const Value& aps) {
    const char* const ignored = "a device ignores it";
    expectKind(aps, "/aps", "input-push-token", isNumber, "the number 1", ignored);
    for (const char* key : {"stale-date", "timestamp", "dismissal-date"}) {
      expectKind(aps, "/aps", key, isNumber, "a number (seconds since 1970)", ignored);
    }
    for (const char* key : {"filter-criteria", "attributes-type", "input-push-channel"}) {
      expectKind(aps, "/aps", key, isTextValue, "text", ignored);
    }
    expectKind(aps, "/aps", "event", isTextValue, "text", ignored);  // not a wire key: aps key
    for (const char* key : {"content-state", "attributes"}) {
      expectKind(aps, "/aps", key, isDictionary, "a dictionary", ignored);
    }
    // Not done through expectKind: here a JSON null is reported too, and the message tells what to
    // give instead.
    if (const Value* flag = member(aps, wire::aps::kContentAvailable); flag && !isNumber(flag)) {
      warning("/aps/content-available", "content-available-not-number",
              "\"content-available\" is " + kindName(*flag) + ": give the number 1");
    }
    if (const Value* alert = member(aps, "alert"); alert && alert->is_object()) {
      expectKind(*alert, "/aps/alert", "launch-image", isTextValue, "text (a file name)",
                 "a device ignores it");
      expectKind(*alert, "/aps/alert", "action-loc-key", isTextValue, "text",
                 "a device ignores it");
    }
  }

  void checkAlert(const Value& aps) {
    const Value* alert = member(aps, "alert");
    // Neither case needs a finding here. A missing alert is judged in checkMutableContent by what
    // the push does, and a plain string is the body text, with no keys to look into.
    if (!alert || alert->is_string()) return;
    if (!alert->is_object()) {
      error("/aps/alert", "alert-wrong-kind",
            "\"alert\" is " + kindName(*alert) +
                ": give text (the body) or a dictionary; the device shows no text");
      return;
    }
    // Each text with the key that replaces it by a lookup in the app's strings. The body's partner
    // is "loc-key", without a prefix.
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
      // Only when both are text does one hide the other: with "title" and "title-loc-key" both
      // given, the warning goes to "title". A lookup key of another kind was reported above and
      // hides nothing.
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
        // A value that is not an array has no elements to look at, and whether it has a lookup key
        // no longer matters.
        continue;
      }
      // A lookup key of the wrong kind counts as missing, so such a payload gets this warning
      // beside the one for the key itself.
      if (!isText(member(*alert, locKey))) {
        warning(path, "loc-args-without-key",
                std::string("\"") + argsKey + "\" without \"" + locKey + "\" is ignored");
      }
      // Each bad argument gets its own finding with its index in the path, such as
      // "/aps/alert/loc-args/1" for the second, so it can be located in the text. Numbers are
      // accepted as well as texts.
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
    // A value of true is reported too, as only a number is accepted. A missing flag is not
    // reported here; the last part of this method deals with what follows from it.
    const Value* flag = member(aps, wire::aps::kMutableContent);
    if (flag && !flag->is_number()) {
      warning("/aps/mutable-content", "mutable-content-not-number",
              "\"mutable-content\" is " + kindName(*flag) + ": give the number 1");
    }
    std::vector<std::string> usedKeys;
    // Presence alone counts, whatever the value, since the key shows that the sender expected the
    // extension to act.
    for (const char* key : kExtensionOnlyKeys) {
      if (member(payload, key)) usedKeys.push_back(key);
    }
    // Empty when the payload holds no such key. Below it is both the end of the message and the
    // choice of severity: a push that relies on the extension and does not reach it is an error,
    // otherwise at most a warning.
    const std::string used =
        usedKeys.empty() ? "" : ", so the extension never reads " + joinKeys(usedKeys);
    if (reading_.presentation != PushPresentation::kAlert) {
      // A background, badge or sound push is a push of its own kind: only a wish to have it
      // modified, or nothing at all to do, is worth a word.
      const std::string message =
          std::string(presentationReason(reading_.presentation)) +
          "; a device runs the extension only for a push that shows an alert";
      if (!used.empty()) {
        error("/aps/alert", "alert-missing", message + used);
      } else if (reading_.asksForModification ||
                 reading_.presentation == PushPresentation::kNothing) {
        warning("/aps/alert", "alert-missing", message);
      }
      // Without an alert the extension does not run whatever the flag says, so the finding about
      // "mutable-content" below would only distract from the cause.
      return;
    }
    if (!reading_.runsExtension) {
      const std::string message =
          "\"mutable-content\" is not 1: the extension never runs and the push is shown as it came";
      if (used.empty()) {
        warning("/aps/mutable-content", "extension-not-run", message);
      } else {
        // A push with an alert and an "attachment" for which the reading says the extension does
        // not run ends up here, with a message that closes by naming "attachment" as never read.
        error("/aps/mutable-content", "extension-not-run", message + used);
      }
    }
  }

  void checkBadge(const Value& aps) {
    const Value* badge = member(aps, "badge");
    // A push without a badge is ordinary and leaves nothing to check.
    if (!badge) return;
    if (!badge->is_number() || badge->is_boolean()) {
      warning("/aps/badge", "badge-not-number",
              "\"badge\" is " + kindName(*badge) + ": a device ignores it; give a whole number");
    } else if (!badge->is_number_integer() || badge->get<double>() < 0) {
      // Reached by a negative number and by one written with a fraction: 3.0 is parsed as a
      // floating-point value and is reported, while 0 and 3 pass.
      warning("/aps/badge", "badge-not-count",
              "\"badge\" should be a whole number of 0 or more (0 removes the badge)");
    }
  }

  void checkSound(const Value& aps) {
    const Value* sound = member(aps, "sound");
    if (!sound) return;
    // A string is the whole sound setting, so only its being empty matters; the checks of name,
    // critical and volume are for the dictionary form.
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
    // The kind is tested first, because get<std::string>() throws on a value that is not text.
    if (!isText(name) || name->get<std::string>().empty()) {
      warning("/aps/sound/name", "sound-name-missing",
              "a sound dictionary without a \"name\" text plays nothing");
    }
    // The kind is looked at before the number, in one chain, so a wrong "critical" gets a single
    // finding: text is of the wrong kind, while 2 is a number but no flag.
    const Value* critical = member(*sound, "critical");
    if (critical && !critical->is_null() && !isNumber(critical)) {
      warning("/aps/sound/critical", "value-wrong-kind",
              "\"critical\" is " + kindName(*critical) +
                  ", not a number: give 1 (a critical alert) or 0");
    } else if (critical && integerOr(*sound, "critical") != 1 &&
               integerOr(*sound, "critical") != 0) {
      warning("/aps/sound/critical", "sound-critical-not-flag",
              "\"critical\" should be 1 (a critical alert) or 0");
    }
    if (const Value* volume = member(*sound, "volume")) {
      // Any value that is not a number becomes -1, which lies outside the range. 0 and 1
      // themselves pass; 1.5 is reported.
      const double level = volume->is_number() ? volume->get<double>() : -1;
      if (!volume->is_number() || volume->is_boolean() || !(level >= 0 && level <= 1)) {
        warning("/aps/sound/volume", "sound-volume-out-of-range",
                "\"volume\" should be a number from 0 to 1; the full volume is used");
      }
    }
  }

  void checkPresentation(const Value& aps) {
    for (const char* key : {"thread-id", "category", "target-content-id"}) {
      const Value* value = member(aps, key);
      if (value && !value->is_string()) {
        warning(std::string("/aps/") + key, "presentation-not-text",
                std::string("\"") + key + "\" is " + kindName(*value) + ": a device ignores it");
      }
    }
    if (const Value* level = member(aps, "interruption-level")) {
      // The order matters: the level is read as text only once it is known to be text, and a name
      // that interruptionLevelNamed does not know gets the same warning as a wrong kind.
      if (!level->is_string() || !interruptionLevelNamed(level->get<std::string>())) {
        warning("/aps/interruption-level", "interruption-level-unknown",
                "\"interruption-level\" should be \"passive\", \"active\", \"time-sensitive\" or "
                "\"critical\"; the push is shown as active");
      }
    }
    if (const Value* score = member(aps, "relevance-score")) {
      // Kept in a variable because it decides two things: whether the value may be read as a
      // double at all, and how the message ends, since a number out of range is clamped but
      // another kind is ignored.
      const bool number = score->is_number() && !score->is_boolean();
      if (!number || !(score->get<double>() >= 0 && score->get<double>() <= 1)) {
        warning("/aps/relevance-score", "relevance-score-out-of-range",
                "\"relevance-score\" should be a number from 0 to 1" +
                    std::string(number ? "; it is clamped" : "; a device ignores it"));
      }
    }
  }

  void checkDeduplication(const Value& payload) {
    // Two different cases: no key at all, or a key whose value stringAt cannot read as text. Only
    // in the second may the message index the payload with the key, because reading a missing key
    // from a const value is not allowed.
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

  void checkNewAlert(const Value& payload) {
    const Value* alert = member(payload, wire::kNewAlert);
    if (!alert) return;
    // Asks the library's own payload reader rather than testing the kind here, so that the finding
    // follows what the extension makes of the value.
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
    // One usable text is enough, so a push that replaces just the title gets no warning here.
    if (!info->title && !info->content) {
      warning("/new_alert", "new-alert-ignored",
              "\"new_alert\" has no non-empty \"title\" or \"content\" text: it is ignored");
    }
  }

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
    // Two stages with two messages: the payload reader may give no URL at all, and a URL it does
    // give may still be one that is not fetched, for which urlRefusal supplies the reason.
    const auto url = ZELKPushPayloadInfo::payloadInfoWithDictionary(payload).attachmentURL();
    if (!url) {
      warning("/attachment", "attachment-not-downloaded",
              "\"attachment\" is not a valid URL (no spaces or other characters a URL may not "
              "hold): nothing is downloaded");
    } else if (const auto why = urlRefusal(*url)) {
      warning("/attachment", "attachment-not-downloaded",
              "\"attachment\" " + *why + ": the download fails and nothing is attached");
    }
  }

  void checkSoundURL(const Value& payload) {
    const Value* sound = member(payload, wire::kSoundURL);
    if (!sound) return;
    const auto text = stringAt(payload, wire::kSoundURL);
    // The value is either read as text and judged as a URL, or named by its kind when it cannot be
    // read. None is left only for a URL that is fetched. Unlike "attachment", an empty text is not
    // let through beforehand.
    const auto why = text ? urlRefusal(*text) : "is " + kindName(*sound) + ", not a URL";
    if (why) {
      warning("/sound_url", "sound-url-not-downloaded",
              "\"sound_url\" " + *why +
                  ": the sound is not fetched and the push plays its fallback sound");
    }
  }

  void checkRevoke(const Value& payload) {
    // The timestamp is checked in every push, before the test for a revoke, because it is read
    // whether or not "revoke_id" is there.
    const Value* ts = member(payload, wire::kTimestamp);
    if (ts && !isTextOrNumber(ts)) {
      warning("/ts", "ts-wrong-kind", "\"ts\" is " + kindName(*ts) + ": read as 0");
    } else if (ts && integerOr(payload, wire::kTimestamp) > 100'000'000'000LL) {
      // The limit separates the two units widely: read as seconds it lies beyond the year 5000,
      // read as milliseconds in 1973. So 1,700,000,000 passes and 1,700,000,000,000 is reported.
      warning("/ts", "ts-in-milliseconds",
              "\"ts\" looks like milliseconds; revoke entries expire after one day counted in "
              "seconds");
    }
    const Value* revoke = member(payload, wire::kRevokeId);
    if (!revoke) return;
    if (!stringAt(payload, wire::kRevokeId)) {
      warning("/revoke_id", "revoke-id-wrong-kind",
              "\"revoke_id\" is " + kindName(*revoke) + ": the push is not taken as a revoke");
      // The push does not count as a revoke, so advice about its missing timestamp would not
      // apply.
      return;
    }
    // The path "/ts" names a key that is absent here, so the finding is placed at the start of the
    // payload.
    if (!ts) {
      warning("/ts", "revoke-without-ts",
              "a revoke push without \"ts\" counts as time 0: the next push that does not match "
              "it drops it from the revoke list");
    }
  }

  void checkReplacement(const Value& payload) {
    const auto target = stringAt(payload, wire::kTargetUid);
    // A push that names no account, or names it with an empty text, has no replacement to lose.
    if (!target || target->empty()) return;
    // A missing flag compares unequal as well, so leaving it out is reported just like any other
    // value.
    if (stringAt(payload, wire::kNeedFilterUid) != "1") {
      warning("/vopush_need_filter_uid", "replacement-not-applied",
              "\"vopush_need_filter_uid\" is not \"1\": when the push is for another account, "
              "the server's replacement answer is not applied");
    }
  }

  void checkReportIds(const Value& payload) {
    // Two ways for an id to be lost. A value that is neither text nor number is reported at once.
    // For text, a reading of 0 is suspicious only if it holds a digit from 1 to 9: "x12" is
    // reported, while "0" is a real zero and passes.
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
    // With communication switched off, the names and avatars below have no effect, so this is the
    // only finding about values that such a dictionary gets.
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
    // Missing and empty are one case, and only a given URL is put to the fetch check, so the
    // avatar gets at most one of these two findings.
    if (!info.avatarUrl() || info.avatarUrl()->empty()) {
      warning(base + "/avatar_url", "avatar-missing",
              "no \"avatar_url\": the notification shows no avatar");
    } else if (const auto why = urlRefusal(*info.avatarUrl())) {
      warning(base + "/avatar_url", "avatar-not-downloaded",
              "\"avatar_url\" " + *why + ": no avatar is loaded");
    }
    // Tests that the key is there and no more; the kind of its value is covered by the first loop
    // below.
    if (info.conversationType() == 1 && !member(*args, wire::avatar::kSpeakableGroupName)) {
      warning(base + "/speakable_group_name", "group-name-missing",
              "a group conversation without \"speakable_group_name\" shows no group name");
    }
    namespace avatar = wire::avatar;
    // The keys read as text. A number is accepted for them, a boolean is not; a JSON null counts
    // as not given.
    for (const char* key :
         {avatar::kDisplayName, avatar::kAvatarURL, avatar::kPhone, avatar::kEmail,
          avatar::kContactIdentifier, avatar::kConversationIdentifier, avatar::kServiceName,
          avatar::kSpeakableGroupName, avatar::kDirection}) {
      const Value* value = member(*args, key);
      if (value && !value->is_null() && !isTextOrNumber(value)) {
        warning(base + "/" + key, "communication-value-wrong-kind",
                std::string("\"") + key + "\" is " + kindName(*value) + ": read as absent");
      }
    }
    // The keys read as flags, counts or types, where a boolean is accepted too. That is the one
    // difference in what the two loops let pass; the message here also says how a dictionary or an
    // array is read.
    for (const char* key : {avatar::kIsCommunication, avatar::kIsReply, avatar::kIsMentions,
                            avatar::kConversationType, avatar::kRecipientCount,
                            avatar::kMessageType, avatar::kAudioURL}) {
      const Value* value = member(*args, key);
      if (value && !value->is_null() && !value->is_boolean() && !isTextOrNumber(value)) {
        warning(base + "/" + key, "communication-value-wrong-kind",
                std::string("\"") + key + "\" is " + kindName(*value) + ": read as " +
                    (value->is_object() || value->is_array() ? "false or 0" : "absent"));
      }
    }
  }

  // Top-level keys the checks above do not look at.
  void checkTopLevelKinds(const Value& payload) {
    expectKind(payload, "", wire::kOpenURL, isTextValue, "text (a URL)",
               "the app is given no link to open");
    // Not done through expectKind, because a number is accepted here besides text and the message
    // says how the value is read.
    for (const char* key : {wire::kTargetUid, wire::kNeedFilterUid}) {
      const Value* value = member(payload, key);
      if (value && !value->is_null() && !isTextOrNumber(value)) {
        warning(std::string("/") + key, "value-wrong-kind",
                inQuotes(key) + " is " + kindName(*value) + ", not text: read as absent");
      }
    }
  }

  // Both references are to the caller's objects. checkPayload uses the Checker within a single
  // expression, so they outlive it.
  const PayloadCheckOptions& options_;
  const DeviceReading& reading_;
  std::vector<PayloadFinding> findings_;
};

}  // namespace

// Makes the notification content the way the service host does and lets readPush judge it with the
// payload, so the checks need no second rule for when the extension runs.
DeviceReading deviceReading(const Value& payload) {
  return readPush(payload, ServiceHost::requestFromPayload(payload, "").content);
}

std::vector<PayloadFinding> checkPayload(const Value& payload, const PayloadCheckOptions& options) {
  // The reading is a temporary that lives until this call has returned, longer than the Checker
  // that refers to it. A caller that already has a reading uses the other overload and saves
  // making it again.
  return checkPayload(payload, options, deviceReading(payload));
}

std::vector<PayloadFinding> checkPayload(const Value& payload, const PayloadCheckOptions& options,
                                         const DeviceReading& reading) {
  return Checker(options, reading).run(payload);
}

// The chosen limit travels with the voip flag, so whoever reports a refusal can tell which of the
// two limits applied.
PayloadSizeLimit payloadSizeLimit(const PayloadCheckOptions& options) {
  return {options.voip ? options.limits.maxVoipPayloadBytes : options.limits.maxPayloadBytes,
          options.voip, options.limits.maxPayloadWhitespaceBytes};
}

std::optional<PayloadFinding> payloadSizeFinding(const PayloadText& read) {
  // An empty refusal means the reader accepted the size. Otherwise its text is the middle of the
  // message, so it must read on from "the payload".
  if (read.refusal.empty()) return std::nullopt;
  return PayloadFinding{PayloadFinding::Severity::Error, "", "payload-too-large",
                        "the payload " + read.refusal + "; the push service refuses it"};
}

void locateFindings(std::string_view text, std::size_t firstLine, std::string_view file,
                    std::vector<PayloadFinding>& findings) {
  // `text` has to be the valid JSON the findings were made from: the index needs accepted text,
  // and the paths are looked up in it.
  const JsonPositions positions(text);
  const std::vector<JsonPositions::Duplicate> duplicates = positions.duplicates();
  // Every place is found in one pass over the text, however many findings there are.
  std::vector<std::size_t> offsets;
  // The order in `offsets` is what the loops below count on: one entry for each finding, then two
  // for each duplicate, its own place and that of the occurrence before it.
  offsets.reserve(findings.size() + 2 * duplicates.size());
  for (const PayloadFinding& finding : findings) {
    offsets.push_back(positions.offsetOf(finding.path, finding.atKey));
  }
  for (const JsonPositions::Duplicate& duplicate : duplicates) {
    offsets.push_back(duplicate.offset);
    offsets.push_back(duplicate.previous);
  }
  const std::vector<TextPosition> places = positionsOfOffsets(text, offsets);
  const auto lineOf = [&](const TextPosition& at) { return firstLine + at.line - 1; };
  const auto place = [&](PayloadFinding& finding, const TextPosition& at) {
    finding.file = std::string(file);
    finding.line = lineOf(at);
    finding.column = at.column;
  };
  // Taken before the duplicates are added, since findings grows in the second loop while the
  // indexes into `places` depend on the original number.
  const std::size_t count = findings.size();
  for (std::size_t i = 0; i < count; ++i) place(findings[i], places[i]);
  for (std::size_t i = 0; i < duplicates.size(); ++i) {
    const JsonPositions::Duplicate& duplicate = duplicates[i];
    // With 3 findings, the second duplicate (i = 1) has its own place at index 5 and the earlier
    // occurrence at index 6.
    const TextPosition& first = places[count + 2 * i + 1];
    PayloadFinding finding{Severity::Warning, duplicate.pointer, "key-duplicate",
                           "duplicate key " + inQuotes(duplicate.key) + " (first at line " +
                               std::to_string(lineOf(first)) + ", column " +
                               std::to_string(first.column) +
                               "): the last one is kept and the earlier ignored",
                           true};
    place(finding, places[count + 2 * i]);
    findings.push_back(std::move(finding));
  }
  // Puts the duplicates, added at the end, among the others. The sort is stable, so findings at
  // one place stay in the order the checks made them.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const PayloadFinding& a, const PayloadFinding& b) {
                     return a.line != b.line ? a.line < b.line : a.column < b.column;
                   });
}

// One recognised key is enough, and a near miss such as "APS" counts, so a payload with a typo is
// still taken for one. An object that holds nothing but unrelated keys is not.
bool looksLikePayload(const Value& value) {
  if (!value.is_object()) return false;
  for (const auto& [key, ignored] : value.items()) {
    if (isKnown(key, topLevelKeys()) || closestKey(key, topLevelKeys())) return true;
  }
  return false;
}

const std::vector<std::string>& findingCodes() {
  // Copied from the table on the first call; the reference stays valid for the rest of the run.
  static const std::vector<std::string> codes(std::begin(kFindingCodes), std::end(kFindingCodes));
  return codes;
}

const char* severityName(PayloadFinding::Severity severity) {
  return severity == PayloadFinding::Severity::Error ? "error" : "warning";
}

Value findingToJson(const PayloadFinding& finding) {
  // Lines and columns start at 1, so 0 is free to mean that the finding was never located, and it
  // is written as null.
  const auto orNull = [](std::size_t n) { return n == 0 ? Value() : Value(n); };
  // Every field is written each time, with null for an unknown file, line or column, so a reader
  // of the output can count on the same keys in each finding.
  return {{"severity", severityName(finding.severity)},
          {"path", finding.path},
          {"code", finding.code},
          {"message", finding.message},  // not a wire key: the finding's field
          {"file", finding.file.empty() ? Value() : Value(finding.file)},
          {"line", orNull(finding.line)},
          {"column", orNull(finding.column)}};
}

}  // namespace zelk::cli
