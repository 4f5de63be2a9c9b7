#include "cli/mock/demo_story.h"

namespace zelk::cli {

namespace {

// An APNs payload that asks for modification, with the ids every push of the service carries.
Value push(const std::string& title, const std::string& body, const std::string& rid64,
           const DemoAccounts& accounts, const std::string& target) {
  return Value{{"aps",
                {{"alert", {{"title", title}, {"body", body}}},
                 {"sound", "default"},
                 {"mutable-content", 1}}},
               {"rid64", rid64},
               {"rid", rid64.substr(rid64.size() - 2)},
               {"aid", accounts.appID},
               {"did", accounts.deviceID},
               {"group_id", "7"},
               {"vopush_sec_target_uid", target}};
}

std::string seconds(double value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

Value demoAnswers(const DemoAccounts& accounts) {
  return Value{{"default", {{"message", "success"}, {"replace", false}}},
               {"targets",
                {{accounts.other,
                  {{"message", "success"},
                   {"replace", true},
                   {"replace_title", "You have a new message"},
                   {"replace_content", "Switch to the account it was sent to, to read it."},
                   {"replace_image_url", ""},
                   {"replace_open_url", "zelk://inbox"}}}}}};
}

std::vector<DemoPush> demoStory(const DemoURLs& urls, const DemoAccounts& accounts, double now,
                                double stallBudget) {
  const std::string& ann = accounts.signedIn;
  std::vector<DemoPush> story;

  story.push_back(
      {"plain", "A plain push", "A push for the signed-in account with a title and a body.",
       "shown as sent, with the default sound; the show event says real_show",
       push("Lunch?", "Are we still on for 12:30?", "7001", accounts, ann), std::nullopt});

  Value picture =
      push("Photos from the hike", "Ann shared a picture with you.", "7002", accounts, ann);
  picture["attachment"] = urls.picture;
  story.push_back({"image", "A push with an image attachment",
                   "The payload names a picture under \"attachment\"; the extension downloads it "
                   "and attaches it.",
                   "an image attachment (public.png); attachment_errno 0 in the show event",
                   picture, std::nullopt});

  Value other = push("Ben: are you free tonight?", "Dinner at 8 at the usual place?", "7003",
                     accounts, accounts.other);
  other["vopush_need_filter_uid"] = "1";
  story.push_back({"replaced", "A push for another account, which the server replaces",
                   "The device is signed in as " + ann + " but this push is for " + accounts.other +
                       ". The extension asks the push server whether to disguise it.",
                   "the server's replacement title and body instead of Ben's text; "
                   "real_filter 1 and is_self 0 in the show event",
                   other, std::nullopt});

  story.push_back({"repeated", "The first push, sent again",
                   "The same push id (rid64 7001) arrives a second time.",
                   "the earlier \"Lunch?\" notification is removed, this one is silent; "
                   "the show event says intercept",
                   push("Lunch?", "Are we still on for 12:30? (sent again)", "7001", accounts, ann),
                   std::nullopt});

  Value revoke = push("Message withdrawn", "Ann withdrew a message.", "7005", accounts, ann);
  revoke["revoke_id"] = "7006";
  revoke["ts"] = static_cast<std::int64_t>(now);
  revoke["new_alert"] = {{"title", "Message withdrawn"},
                         {"content", "Ann withdrew a message before it reached you."}};
  story.push_back({"revoke", "A revoke push",
                   "It withdraws push 7006, which has not arrived yet. The extension remembers "
                   "it.",
                   "shown with its own text; the show event carries withdraw_type 2 and "
                   "from_rule_id 7006",
                   revoke, std::nullopt});

  Value withdrawn = push("Ann", "Here is the secret plan: ...", "7006", accounts, ann);
  withdrawn["ts"] = static_cast<std::int64_t>(now) + 5;
  story.push_back({"withdrawn", "The push that was withdrawn",
                   "Push 7006 arrives after its revoke push.",
                   "shown with the revoke push's payload (\"Message withdrawn\"), not the "
                   "withdrawn text",
                   withdrawn, std::nullopt});

  Value sound = push("Doorbell", "Someone is at the door.", "7007", accounts, ann);
  sound["sound_url"] = urls.sound;
  story.push_back({"sound", "A push with a custom sound",
                   "The payload names a sound file under \"sound_url\"; the extension stores it "
                   "in the app group's Library/Sounds.",
                   "the sound chime.wav instead of the default sound; no ring_errno", sound,
                   std::nullopt});

  Value message = push("Ann Lee", "See you at 12:30!", "7008", accounts, ann);
  message["apns_avatar_arg"] = {{"is_communication", 1},
                                {"display_name", "Ann Lee"},
                                {"avatar_url", urls.avatar},
                                {"phone", "+1 555 0100"},
                                {"contact_identifier", "contact-ann"},
                                {"conversation_identifier", "chat-ann"},
                                {"service_name", "zelk"},
                                {"direction", "incoming"}};
  story.push_back({"message", "A message from a person, with an avatar",
                   "A message push with the sender's name and avatar (communication "
                   "notifications need system 15.0 or later; this device runs 17.0).",
                   "the sender Ann Lee with her avatar; the cache metrics in the show event",
                   message, std::nullopt});

  Value stalled = push("Video from Ben", "Tap to watch.", "7009", accounts, ann);
  stalled["attachment"] = urls.stalled;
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
