/*
 * Builds the fixed data of the demo as JSON values: the pushes in the order they are to be sent,
 * and the answer rules for the mock server. A shared helper makes a base payload for each push,
 * and the story then adds the extra top-level keys that set that push apart. The rules and the
 * story meet in the account ids, so both must be built from the same accounts. Nothing is sent or
 * stored here, and no state is kept between calls.
 */
#include "cli/mock/demo_story.h"

#include "zelkpush/base/wire.h"

namespace zelk::cli {

namespace {

// An APNs payload that asks for modification, with the ids every push of the service carries.
Value push(const std::string& title, const std::string& body, const std::string& rid64,
           const DemoAccounts& accounts, const std::string& target) {
  // The short id is the last two characters of the long one, so "7001" gives "01". rid64 needs at
  // least two characters: with fewer, the subtraction wraps and substr throws std::out_of_range.
  return Value{{"aps",
                {{"alert", {{"title", title}, {"body", body}}},
                 {"sound", "default"},
                 {wire::aps::kMutableContent, 1}}},
               {wire::kRid64, rid64},
               {wire::kRid, rid64.substr(rid64.size() - 2)},
               {wire::kAid, accounts.appID},
               {wire::kDid, accounts.deviceID},
               {wire::kGroupId, "7"},
               {wire::kTargetUid, target}};
}

// Formats a number for the story's sentences without padding zeros: 3 becomes "3.000000", then
// "3.", then "3", while 2.5 becomes "2.5".
std::string seconds(double value) {
  std::string text = std::to_string(value);
  // The decimal point stops the stripping, so zeros of the whole part survive: 10 gives "10.", not
  // "1".
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

// Replacement is off by default and on for one target, accounts.other. That key has to equal the
// target uid of push 7003 in demoStory, or the story's replaced push would have no rule of its
// own.
Value demoAnswers(const DemoAccounts& accounts) {
  namespace answer = wire::replacement;
  return Value{{"default", {{answer::kMessage, answer::kSuccess}, {answer::kReplace, false}}},
               {"targets",
                {{accounts.other,
                  {{answer::kMessage, answer::kSuccess},
                   {answer::kReplace, true},
                   {answer::kTitle, "You have a new message"},
                   {answer::kContent, "Switch to the account it was sent to, to read it."},
                   {answer::kImageURL, ""},
                   {answer::kOpenURL, "zelk://inbox"}}}}}};
}

// The order is part of the story: the repeat of 7001 must follow the first 7001, and the revoke
// must come before the push 7006 it names. Only the last push uses stallBudget.
std::vector<DemoPush> demoStory(const DemoURLs& urls, const DemoAccounts& accounts, double now,
                                double stallBudget) {
  const std::string& ann = accounts.signedIn;
  std::vector<DemoPush> story;

  // The fields are filled by position, and the first four are all strings, so swapping two of them
  // still compiles.
  story.push_back(
      {"plain", "A plain push", "A push for the signed-in account with a title and a body.",
       "shown as sent, with the default sound; the show event says real_show",
       push("Lunch?", "Are we still on for 12:30?", "7001", accounts, ann), std::nullopt});

  Value picture =
      push("Photos from the hike", "Ann shared a picture with you.", "7002", accounts, ann);
  picture[wire::kAttachment] = urls.picture;
  story.push_back({"image", "A push with an image attachment",
                   "The payload names a picture under \"attachment\"; the extension downloads it "
                   "and attaches it.",
                   "an image attachment (public.png); attachment_errno 0 in the show event",
                   picture, std::nullopt});

  Value other = push("Ben: are you free tonight?", "Dinner at 8 at the usual place?", "7003",
                     accounts, accounts.other);
  // The flag is the string "1", unlike the numeric 1 of the mutable-content key.
  other[wire::kNeedFilterUid] = "1";
  story.push_back({"replaced", "A push for another account, which the server replaces",
                   "The device is signed in as " + ann + " but this push is for " + accounts.other +
                       ". The extension asks the push server whether to disguise it.",
                   "the server's replacement title and body instead of Ben's text; "
                   "real_filter 1 and is_self 0 in the show event",
                   other, std::nullopt});

  // The body differs from the first push on purpose of the story's text, so only the id 7001 marks
  // this one as a repeat.
  story.push_back({"repeated", "The first push, sent again",
                   "The same push id (rid64 7001) arrives a second time.",
                   "the earlier \"Lunch?\" notification is removed, this one is silent; "
                   "the show event says intercept",
                   push("Lunch?", "Are we still on for 12:30? (sent again)", "7001", accounts, ann),
                   std::nullopt});

  Value revoke = push("Message withdrawn", "Ann withdrew a message.", "7005", accounts, ann);
  // The revoke has its own id, 7005, and points at 7006, the id of the next push in the story; the
  // two literals must stay equal.
  revoke[wire::kRevokeId] = "7006";
  // The cast drops the fraction, so a now of 1000.9 is sent as 1000.
  revoke[wire::kTimestamp] = static_cast<std::int64_t>(now);
  // This text sits under "content", not "body" as in the aps alert, and its wording is longer than
  // the alert's, so a reader can tell which of the two was shown.
  revoke[wire::kNewAlert] = {{"title", "Message withdrawn"},
                             {"content", "Ann withdrew a message before it reached you."}};
  story.push_back({"revoke", "A revoke push",
                   "It withdraws push 7006, which has not arrived yet. The extension remembers "
                   "it.",
                   "shown with its own text; the show event carries withdraw_type 2 and "
                   "from_rule_id 7006",
                   revoke, std::nullopt});

  Value withdrawn = push("Ann", "Here is the secret plan: ...", "7006", accounts, ann);
  // Truncating before adding keeps the gap at exactly 5 whatever the fraction of now: 1000.9 gives
  // 1000 for the revoke and 1005 here.
  withdrawn[wire::kTimestamp] = static_cast<std::int64_t>(now) + 5;
  story.push_back({"withdrawn", "The push that was withdrawn",
                   "Push 7006 arrives after its revoke push.",
                   "shown with the revoke push's payload (\"Message withdrawn\"), not the "
                   "withdrawn text",
                   withdrawn, std::nullopt});

  Value sound = push("Doorbell", "Someone is at the door.", "7007", accounts, ann);
  // The aps part still says "default" from the helper; this key is added beside it. The
  // expectation below names chime.wav, so it has to change together with the file behind
  // urls.sound.
  sound[wire::kSoundURL] = urls.sound;
  story.push_back({"sound", "A push with a custom sound",
                   "The payload names a sound file under \"sound_url\"; the extension stores it "
                   "in the app group's Library/Sounds.",
                   "the sound chime.wav instead of the default sound; no ring_errno", sound,
                   std::nullopt});

  Value message = push("Ann Lee", "See you at 12:30!", "7008", accounts, ann);
  namespace avatar = wire::avatar;
  message[wire::kAvatarArgs] = {{avatar::kIsCommunication, 1},
                                {avatar::kDisplayName, "Ann Lee"},
                                {avatar::kAvatarURL, urls.avatar},
                                {avatar::kPhone, "+1 555 0100"},
                                {avatar::kContactIdentifier, "contact-ann"},
                                {avatar::kConversationIdentifier, "chat-ann"},
                                {avatar::kServiceName, "zelk"},
                                {avatar::kDirection, "incoming"}};
  story.push_back({"message",  // not a wire key: the push's name in the story
                   "A message from a person, with an avatar",
                   "A message push with the sender's name and avatar (communication "
                   "notifications need system 15.0 or later; this device runs 17.0).",
                   "the sender Ann Lee with her avatar; the cache metrics in the show event",
                   message, std::nullopt});

  Value stalled = push("Video from Ben", "Tap to watch.", "7009", accounts, ann);
  stalled[wire::kAttachment] = urls.stalled;
  // The same stallBudget goes into both sentences and into the push's own time budget, so text and
  // behaviour agree: 3 reads "3 s" and is passed on as 3. The text keeps six decimals at most,
  // while the budget keeps the full value.
  story.push_back(
      {"stalled", "An attachment whose server never answers",
       "The attachment's server accepts the connection and never answers. A device grants 30 s; "
       "the demo grants this push " +
           seconds(stallBudget) + " s so the story stays short.",
       "after " + seconds(stallBudget) +
           " s the time budget runs out and the push is shown as it came, without attachment; "
           "the extension stops there, so no show event is sent",
       stalled, stallBudget});
  return story;
}

}  // namespace zelk::cli
