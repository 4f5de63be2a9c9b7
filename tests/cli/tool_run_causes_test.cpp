// `zelkpush run` names the real cause of every step: a download's HTTP status, content type,
// host and what its bytes are; whether the show event was answered, sent without an answer or
// never reached the server; where the visible text came from; whether a named sound is where the
// device looks; the show event's fields on the terminal; one status vocabulary, stable wait ids,
// the check findings and 64-bit ids as text in the JSON. Media come from a loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/tool_runner.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/value.h"
#include "zelkpush/base/wire.h"

namespace zelk {
namespace {

using test::Answer;
using test::Fault;
using test::HttpTestServer;
using testing::runTool;

const std::string kSamples = std::string(ZELKPUSH_TEST_DATA_DIR) + "/../../examples/payloads/";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ToolRunCausesTest : public testing::TempHomeTest {
 protected:
  std::string device() const { return homePath("device"); }
  std::string file(const std::string& name, const Value& payload) {
    const std::string path = homePath(name);
    std::ofstream(path, std::ios::binary) << payload.dump();
    return path;
  }
  static Value alert(Value extra = Value::object()) {
    Value payload{{"aps", {{"alert", {{"title", "T"}, {"body", "B"}}}, {"mutable-content", 1}}}};
    payload.update(extra);
    return payload;
  }
  Value run(const std::vector<std::string>& extra, const std::string& payload, int status = 0) {
    std::vector<std::string> args = {"run", "--json", "--home", device()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(payload);
    last = runTool(args);
    EXPECT_EQ(last.status, status) << last.err;
    const Value json = Value::parse(last.out, nullptr, false);
    EXPECT_TRUE(json.is_object()) << last.out << last.err;
    return json;
  }
  std::string human(const std::vector<std::string>& extra, const std::string& payload) {
    std::vector<std::string> args = {"run", "--human", "--home", device()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(payload);
    last = runTool(args);
    EXPECT_EQ(last.status, 0) << last.err;
    return last.out;
  }
  testing::ToolRun last;
  HttpTestServer media;
};

// Each way an attachment download goes wrong is named by its cause, not by the attachment
// check's complaint about the file it left.
TEST_F(ToolRunCausesTest, AnAttachmentThatIsNotAttachedSaysWhyFromTheDownload) {
  media.route("GET", "/missing.png", Answer{.status = 404, .body = "no such file"});
  media.route("GET", "/y.jpg",
              Answer{.body = "<html>Not Found</html>", .contentType = "image/jpeg"});
  struct Case {
    std::string url;
    std::vector<std::string> says;
    const char* notSays;
  };
  const Case cases[] = {
      {media.url("/missing.png"), {"HTTP 404", "text/plain", "127.0.0.1"}, "Unrecognized"},
      {media.url("/y.jpg"),
       {"an HTML page", "image/jpeg", ".jpg", "127.0.0.1"},
       "attached: public"},
      {"http://no-such-host.invalid/x.png", {"no-such-host.invalid does not resolve"}, "sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Value report = run({"--mock"}, file("a.json", alert({{wire::kAttachment, c.url}})));
    const Value& step = report["steps"]["attachment"];
    EXPECT_EQ(step["status"], "failed") << step;
    EXPECT_EQ(step["attached"], false);
    EXPECT_TRUE(report["content"]["attachments"].empty());
    const std::string summary = step["summary"];
    for (const auto& part : c.says) EXPECT_TRUE(has(summary, part)) << part << "\n" << summary;
    EXPECT_FALSE(has(summary, c.notSays)) << summary;
    // The card names the same cause, not the extension's complaint about the file it was left.
    const std::string card = human({"--mock"}, homePath("a.json"));
    const std::string onCard = card.substr(0, card.find("\nsteps\n"));
    EXPECT_TRUE(has(onCard, "why none:   ")) << onCard;
    EXPECT_TRUE(has(onCard, c.says.front())) << onCard;
    EXPECT_FALSE(has(onCard, "Unrecognized")) << onCard;
  }
  const Value page =
      run({"--mock"}, file("a.json", alert({{wire::kAttachment, media.url("/y.jpg")}})));
  const Value& step = page["steps"]["attachment"];
  EXPECT_EQ(step["http_status"], 200);
  EXPECT_EQ(step["content_type"], "image/jpeg");
  EXPECT_EQ(step["url_extension"], "jpg");
  EXPECT_EQ(step["sniffed_type"], "html");
  EXPECT_EQ(step["transfer"]["sniffed"]["family"], "text");
}

// Bytes that are no page but no picture either are attached, as the attachment check goes by
// name and type; the step says the truth about them.
TEST_F(ToolRunCausesTest, AnAttachedFileWhoseBytesAreNoPictureIsSaidToBeOne) {
  media.route("GET", "/odd.png", Answer{.body = "xxxxxxxxxxxx", .contentType = "image/png"});
  media.route("GET", "/real.gif", Answer{.body = "GIF89a1111", .contentType = "image/gif"});
  const Value odd =
      run({"--mock"}, file("a.json", alert({{wire::kAttachment, media.url("/odd.png")}})));
  const Value& step = odd["steps"]["attachment"];
  EXPECT_EQ(step["attached"], true) << step;
  EXPECT_EQ(step["status"], "done");
  EXPECT_EQ(step["bytes_match_type"], false);
  EXPECT_TRUE(has(step["summary"],
                  "the bytes are plain text, not image data: the device may not "
                  "show it"))
      << step["summary"];
  const Value real =
      run({"--mock"}, file("a.json", alert({{wire::kAttachment, media.url("/real.gif")}})));
  EXPECT_EQ(real["steps"]["attachment"]["bytes_match_type"], true) << real["steps"]["attachment"];
  EXPECT_TRUE(has(real["steps"]["attachment"]["summary"], "the bytes are GIF data"));
}

TEST_F(ToolRunCausesTest, TheSamplesMediaHostWithoutTheMockSaysWhoServesIt) {
  const Value report = run({}, kSamples + "attachment.json");
  const std::string summary = report["steps"]["attachment"]["summary"];
  EXPECT_TRUE(has(summary, "media.zelk.example does not resolve")) << summary;
  EXPECT_TRUE(has(summary, "--mock")) << summary;
  // Nor did the show event reach anyone: it is not said to be sent anywhere.
  const Value& event = report["steps"]["show_event"];
  EXPECT_EQ(event["sent"], false) << event;
  EXPECT_EQ(event["reached"], "not_reached");
  EXPECT_EQ(event["status"], "failed");
  EXPECT_TRUE(has(event["summary"], "never reached the server")) << event["summary"];
  EXPECT_FALSE(has(event["summary"], "sent to")) << event["summary"];
}

// The time runs out while the attachment downloads: the show event is never sent, and the JSON
// says so; a push server that reads the event but never answers gets "sent, no answer".
TEST_F(ToolRunCausesTest, TheShowEventIsSentOnlyWhenTheRequestWentOut) {
  media.fault("GET", "/stall.png", Fault::kNeverAnswer);
  const Value stalled =
      run({"--mock", "--time-limit", "2"},
          file("stall.json", alert({{wire::kAttachment, media.url("/stall.png")}})));
  EXPECT_EQ(stalled["steps"]["show_event"]["sent"], false) << stalled["steps"]["show_event"];
  EXPECT_EQ(stalled["steps"]["show_event"]["status"], "not_run");
  EXPECT_TRUE(has(stalled["steps"]["attachment"]["summary"], "time ran out"));

  HttpTestServer silent;
  silent.fault("POST", wire::kShowEventPath, Fault::kNeverAnswer);
  // The raw listener that holds the connection has a port of its own: the host is the route's.
  const std::string eventURL = silent.url(wire::kShowEventPath);
  const std::string host =
      eventURL.substr(0, eventURL.size() - std::string(wire::kShowEventPath).size());
  ASSERT_EQ(runTool({"settings", "set", "--home", device(), "push-host", host}).status, 0);
  const Value unanswered = run({}, kSamples + "plain.json");
  const Value& event = unanswered["steps"]["show_event"];
  EXPECT_EQ(event["sent"], true) << event;
  EXPECT_EQ(event["answered"], false);
  EXPECT_EQ(event["reached"], "sent_no_answer");
  EXPECT_EQ(event["status"], "failed");
  EXPECT_TRUE(has(event["summary"], "no answer")) << event["summary"];
  EXPECT_EQ(silent.requests(wire::kShowEventPath).size(), 1u);

  const Value answered = run({"--mock"}, kSamples + "plain.json");
  EXPECT_EQ(answered["steps"]["show_event"]["reached"], "answered");
  EXPECT_EQ(answered["steps"]["show_event"]["status"], "done");
  EXPECT_TRUE(has(answered["steps"]["show_event"]["summary"], "answered: HTTP 200"));
}

TEST_F(ToolRunCausesTest, TheTextStepSaysWhereTheTitleAndBodyCameFrom) {
  const std::string table = homePath("Localizable.strings");
  std::ofstream(table) << "\"GREETING\" = \"Hello %@\";\n";
  const Value localized{
      {"aps",
       {{"alert", {{"title-loc-key", "MISSING"}, {"loc-key", "GREETING"}, {"loc-args", {"Ann"}}}},
        {"mutable-content", 1}}}};
  struct Case {
    std::vector<std::string> options;
    std::string payload;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {{"--mock"}, kSamples + "plain.json", {"title and body from the payload's alert"}},
      {{"--mock"}, kSamples + "new_alert.json", {"title and body from the payload's new_alert"}},
      {{"--mock"},
       file("loc.json", localized),
       {"loc-key MISSING: no strings table, the raw key shown",
        "loc-key GREETING: no strings table"}},
      {{"--mock", "--strings", table},
       file("loc.json", localized),
       {"title from loc-key MISSING: not in the strings table, the raw key shown",
        "body from loc-key GREETING from the strings table"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const Value report = run(c.options, c.payload);
    const std::string summary = report["steps"]["text"]["summary"];
    EXPECT_EQ(report["steps"]["text"]["status"], "done");
    for (const auto& part : c.says) EXPECT_TRUE(has(summary, part)) << part << "\n" << summary;
  }
  const Value replaced = run({"--mock", "--strings", table}, file("loc.json", localized));
  EXPECT_EQ(replaced["steps"]["text"]["body"],
            (Value{{"from", "loc_key"}, {"key", "GREETING"}, {"found", true}}));
}

// A withdrawn push takes the revoke push's payload; only that payload's new_alert changes the
// visible text, and the revoke and text steps say which happened.
TEST_F(ToolRunCausesTest, ARevokeSaysWhetherTheWithdrawnPushShowsItsText) {
  struct Case {
    Value newAlert;
    const char* revokeSays;
    const char* withdrawnSays;
    const char* textSays;
  };
  const Case cases[] = {
      {nullptr, "its own text stays", "the visible text is this push's own",
       "title and body from the payload's alert"},
      {Value{{"title", "Withdrawn"}, {"content", "gone"}}, "shown with this push's new_alert",
       "its text is shown", "title and body from the revoke push's new_alert"},
  };
  int rid = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revokeSays);
    const std::string withdrawn = std::to_string(++rid);
    Value revoke = alert(
        {{wire::kRid64, std::to_string(++rid)}, {wire::kRevokeId, withdrawn}, {"ts", 1700000000}});
    if (!c.newAlert.is_null()) revoke[wire::kNewAlert] = c.newAlert;
    const Value stored = run({"--mock"}, file("revoke.json", revoke));
    EXPECT_TRUE(has(stored["steps"]["revoke"]["summary"], c.revokeSays))
        << stored["steps"]["revoke"];
    const Value shown = run({"--mock"}, file("withdrawn.json", alert({{wire::kRid64, withdrawn}})));
    EXPECT_EQ(shown["steps"]["revoke"]["kind"], "withdrawn") << shown["steps"]["revoke"];
    EXPECT_TRUE(has(shown["steps"]["revoke"]["summary"], c.withdrawnSays))
        << shown["steps"]["revoke"];
    EXPECT_TRUE(has(shown["steps"]["text"]["summary"], c.textSays)) << shown["steps"]["text"];
  }
}

// A named sound is looked for where the device looks; the report does not claim a folder that
// is not there.
TEST_F(ToolRunCausesTest, ANamedSoundSaysWhetherItsFileIsWhereTheDeviceLooks) {
  const Value named =
      run({"--mock"},
          file("s.json",
               Value{{"aps", {{"alert", "x"}, {"sound", "absent.caf"}, {"mutable-content", 1}}}}));
  const Value& sound = named["steps"]["sound"];
  EXPECT_EQ(sound["status"], "failed") << sound;
  EXPECT_EQ(sound["file_exists"], false);
  EXPECT_EQ(sound["folder_exists"], false);
  EXPECT_TRUE(has(sound["summary"], "Library/Sounds does not exist")) << sound["summary"];
  EXPECT_FALSE(has(sound["summary"], "from the app group")) << sound["summary"];
  // The card says what the phone plays, not only what the payload named.
  const std::string card = human({"--mock"}, homePath("s.json"));
  EXPECT_TRUE(has(card, "plays:      the default sound: no absent.caf where it looks")) << card;
  EXPECT_FALSE(has(human({"--mock"}, kSamples + "plain.json"), "plays:"));
}

TEST_F(ToolRunCausesTest, PushesWithoutRidShareOneLogEntryAndTheLogStepSaysSo) {
  ASSERT_EQ(runTool({"settings", "set", "--home", device(), "log", "enable"}).status, 0);
  const std::string payload = file("norid.json", alert({{wire::kRid64, "5"}}));
  run({"--mock"}, payload);
  const Value second = run({"--mock"}, payload);
  const Value& log = second["steps"]["log"];
  EXPECT_EQ(log["status"], "done") << log;
  EXPECT_EQ(log["shared_entry"], true);
  EXPECT_TRUE(has(log["summary"], "no \"rid\"")) << log["summary"];
  const Value withRid = run({"--mock"}, kSamples + "plain.json");
  EXPECT_FALSE(withRid["steps"]["log"].contains("shared_entry")) << withRid["steps"]["log"];
}

// Scripts get one status vocabulary, stable wait ids, the findings, ids as text and no error
// where none happened.
TEST_F(ToolRunCausesTest, TheJsonIsMadeForScripts) {
  const std::set<std::string> vocabulary = {"done", "skipped", "failed", "not_run"};
  for (const char* sample : {"plain.json", "attachment.json", "message.json", "not_mutable.json"}) {
    SCOPED_TRACE(sample);
    const Value report = run({"--mock"}, kSamples + sample);
    for (const auto& [name, step] : report["steps"].items()) {
      EXPECT_TRUE(vocabulary.count(step.value("status", ""))) << name << ": " << step;
    }
    std::set<std::string> ids;
    for (const auto& wait : report["waits"]) EXPECT_TRUE(ids.insert(wait["id"]).second) << wait;
    EXPECT_TRUE(ids.count("whole_request"));
    EXPECT_TRUE(report["findings"].is_array());
  }
  const Value plain = run({"--mock"}, kSamples + "plain.json");
  EXPECT_TRUE(plain["error"].is_null()) << plain["error"];
  EXPECT_EQ(plain["steps"]["attachment"]["status"], "skipped");
  EXPECT_EQ(plain["steps"]["show_event"]["id_strings"][wire::kRid64], "7301234567890123456");
  EXPECT_TRUE(has(last.out, "\"rid64\": \"7301234567890123456\"")) << last.out;

  const Value mistyped = run(
      {"--mock"},
      file("typo.json",
           Value{{"aps", {{"alert", {{"tittle", "x"}, {"body", "b"}}}, {"mutable-content", 1}}}}));
  const Value& findings = mistyped["findings"];
  EXPECT_NE(std::find_if(findings.begin(), findings.end(),
                         [](const Value& f) { return f["path"] == "/aps/alert/tittle"; }),
            findings.end())
      << findings;

  const Value notRun = run({"--mock"}, kSamples + "not_mutable.json");
  EXPECT_EQ(notRun["steps"]["show_event"]["status"], "not_run");
  EXPECT_EQ(notRun["steps"]["text"]["status"], "done");
}

// What the push server received is on the terminal: the show event's main fields (every field
// with --verbose) and the replacement's form.
// A replacement not asked for is explained from the event the extension sent.
TEST_F(ToolRunCausesTest, AReplacementNotAskedSaysWhyFromTheShowEvent) {
  ASSERT_EQ(runTool({"settings", "set", "--home", device(), "user-id", "acct-ann"}).status, 0);
  const Value own = run(
      {"--mock"}, file("own.json", alert({{wire::kTargetUid, "acct-ann"}, {wire::kRid64, "4"}})));
  const Value& step = own["steps"]["replacement"];
  EXPECT_EQ(step["asked"], false) << step;
  EXPECT_EQ(step["status"], "skipped");
  EXPECT_TRUE(has(step["summary"], "acct-ann for this device's own account (is_self=1)"))
      << step["summary"];
  EXPECT_EQ(own["steps"]["show_event"]["event"][wire::kIsSelf], "1");
}

TEST_F(ToolRunCausesTest, TheHumanFormShowsWhatThePushServerReceived) {
  const std::string out = human({"--mock"}, kSamples + "plain.json");
  for (const char* part : {"fields: event=real_show", "is_self=0", "real_filter=0",
                           "rid64=7301234567890123456", "text           title and body"}) {
    EXPECT_TRUE(has(out, part)) << part << "\n" << out;
  }
  EXPECT_FALSE(has(out, "push_sdk_version=")) << out;
  const std::string verbose = human({"--mock", "--verbose"}, kSamples + "plain.json");
  EXPECT_TRUE(has(verbose, "push_sdk_version=")) << verbose;
  // The request's query, which the server reads too, only with --verbose.
  EXPECT_TRUE(has(verbose, "query: ")) << verbose;
  EXPECT_TRUE(has(verbose.substr(verbose.find("query: ")), "locale=en-US")) << verbose;
  EXPECT_FALSE(has(out, "query: ")) << out;
  // With no push host that resolves, the event the extension built reached no one.
  const std::string unreached = human({}, kSamples + "plain.json");
  EXPECT_TRUE(has(unreached, "never reached the server")) << unreached;
  EXPECT_TRUE(has(unreached, "fields (never received): event=")) << unreached;
  EXPECT_FALSE(has(unreached, "fields: ")) << unreached;

  const std::string replaced = human(
      {"--mock"}, file("r.json", alert({{wire::kTargetUid, "acct-ben"}, {wire::kRid64, "3"}})));
  EXPECT_TRUE(has(replaced, "form: ")) << replaced;
  EXPECT_TRUE(has(replaced, "vopush_sec_target_uid=acct-ben")) << replaced;
}

}  // namespace
}  // namespace zelk
