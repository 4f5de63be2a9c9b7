// `zelkpush check`: per payload, the errors and warnings with the JSON path, file, line and
// column they concern, did-you-mean for keys, repeated keys, --ignore, the exit statuses (0 clean,
// 1 an error, with --strict a warning, or a file that cannot be read; 2 bad usage), files,
// folders walked for payloads, standard input and JSON Lines; `run` prints the same findings on
// standard error. Drives the built tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "cli/input/payload_check.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/value.h"

namespace zelk {
namespace {

using testing::runTool;

// A payload the extension handles without a remark.
Value cleanPayload() {
  // The baseline of the tests below: a visible alert, mutable-content 1 so the extension runs, and
  // a rid64. Its compact form is 77 bytes, which the size tests build on, and its key lengths fix
  // column 50 in the JSON Lines test, so a change here shifts both.
  return {{"aps", {{"alert", {{"title", "T"}, {"body", "B"}}}, {"mutable-content", 1}}},
          {"rid64", "7301"}};
}

// Merges one level deep: a key given here replaces the whole value under "aps". Passing an "alert"
// with only a "tittle" therefore drops the baseline title and body, while mutable-content 1 stays
// unless it is named. Keys can be added or replaced but not removed, so a test that needs one
// absent builds its payload from nothing.
Value withAps(const Value& aps) {
  Value payload = cleanPayload();
  payload["aps"].update(aps);
  return payload;
}

// The same one-level merge at the top of the payload. Passing "aps" here would replace the
// baseline dictionary entirely, which is why changes inside it go through withAps.
Value with(const Value& keys) {
  Value payload = cleanPayload();
  payload.update(keys);
  return payload;
}

// Each test writes its input under the temporary home or pipes it in, runs the built tool as a
// process and reads back its exit status, standard output and standard error.
class ToolCheckTest : public testing::TempHomeTest {
 protected:
  // Creates the missing folders of a nested name such as "set/nested/b.json" and returns the full
  // path, which tests compare with the path the tool prints. The text goes in as given, with no
  // newline added, so line and column expectations hold.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = homePath(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // tool started afterwards reads the complete file.
    std::ofstream(path) << text;
    return path;
  }
  // Gives the findings of one payload of a --json run. An empty array stands both for a payload
  // with no findings and for output that is not a JSON object or has too few payloads, so a test
  // that expects an empty array must also check the exit status.
  static Value findingsOf(const testing::ToolRun& run, std::size_t index = 0) {
    // With false as the last argument, a parse failure yields a discarded value instead of
    // throwing, and is_object() is then false.
    const Value json = Value::parse(run.out, nullptr, false);
    if (!json.is_object() || json["payloads"].size() <= index) return Value::array();
    return json["payloads"][index]["findings"];
  }
};

// Table test: one payload per row, each with a finding it must produce. A new kind of finding gets
// a row here.
TEST_F(ToolCheckTest, EachFindingNamesItsPathSeverityAndCode) {
  struct Case {
    const char* name;
    Value payload;
    // Also decides the expected exit status: 1 for "error", 0 for "warning".
    const char* severity;
    // A JSON Pointer into the payload. Empty means the payload as a whole, a list index counts
    // from zero ("/aps/alert/loc-args/1" is the second argument), and a slash inside a key is
    // written ~1, so the key "a/b" becomes "/aps/a~1b". For a key that is absent, it is the path
    // where the key would be.
    const char* path;
    const char* code;
  };
  // Long enough to break the size limit by itself. The key "pad" that carries it is an app's own
  // key, so it brings no finding of its own.
  const std::string big(4100, 'x');
  // In these nested braces a list made up of pairs that start with a string becomes a dictionary,
  // and other lists become arrays: {{"badge", -1}} is {"badge": -1}, while {1} is [1]. An empty
  // dictionary is spelled Value::object(). The same gap can differ in severity: without
  // mutable-content, a payload with an attachment is an error, a plain alert only a warning.
  const Case cases[] = {
      {"too large", with({{"pad", big}}), "error", "", "payload-too-large"},
      {"no aps", Value{{"rid64", "1"}}, "error", "/aps", "aps-missing"},
      {"aps as text", Value{{"aps", "x"}, {"rid64", "1"}}, "error", "/aps", "aps-not-dictionary"},
      {"alert as number", withAps({{"alert", 5}}), "error", "/aps/alert", "alert-wrong-kind"},
      {"badge as text", withAps({{"badge", "7"}}), "warning", "/aps/badge", "badge-not-number"},
      {"negative badge", withAps({{"badge", -1}}), "warning", "/aps/badge", "badge-not-count"},
      {"sound as number", withAps({{"sound", 3}}), "warning", "/aps/sound", "sound-wrong-kind"},
      {"sound without name", withAps({{"sound", {{"critical", 1}}}}), "warning", "/aps/sound/name",
       "sound-name-missing"},
      {"loud volume", withAps({{"sound", {{"name", "a.caf"}, {"critical", 1}, {"volume", 2}}}}),
       "warning", "/aps/sound/volume", "sound-volume-out-of-range"},
      {"not mutable, extension keys",
       Value{{"aps", {{"alert", "x"}}}, {"rid64", "1"}, {"attachment", "https://a.example/p.png"}},
       "error", "/aps/mutable-content", "extension-not-run"},
      {"not mutable, plain", Value{{"aps", {{"alert", "x"}}}, {"rid64", "1"}}, "warning",
       "/aps/mutable-content", "extension-not-run"},
      {"mutable as text", withAps({{"mutable-content", "1"}}), "warning", "/aps/mutable-content",
       "mutable-content-not-number"},
      {"mutable without alert", Value{{"aps", {{"mutable-content", 1}}}, {"rid64", "1"}}, "warning",
       "/aps/alert", "alert-missing"},
      {"unknown level", withAps({{"interruption-level", "urgent"}}), "warning",
       "/aps/interruption-level", "interruption-level-unknown"},
      {"score above 1", withAps({{"relevance-score", 3}}), "warning", "/aps/relevance-score",
       "relevance-score-out-of-range"},
      {"thread as number", withAps({{"thread-id", 4}}), "warning", "/aps/thread-id",
       "presentation-not-text"},
      {"loc-args as text", withAps({{"alert", {{"loc-key", "K"}, {"loc-args", "a"}}}}), "warning",
       "/aps/alert/loc-args", "loc-args-not-array"},
      {"loc-args without key", withAps({{"alert", {{"body", "B"}, {"loc-args", {"a"}}}}}),
       "warning", "/aps/alert/loc-args", "loc-args-without-key"},
      {"loc-arg as dictionary",
       withAps({{"alert", {{"loc-key", "K"}, {"loc-args", {"a", Value::object()}}}}}), "warning",
       "/aps/alert/loc-args/1", "loc-arg-not-text"},
      {"title hidden by its key", withAps({{"alert", {{"title", "T"}, {"title-loc-key", "K"}}}}),
       "warning", "/aps/alert/title", "alert-text-overridden"},
      {"no rid64", Value{{"aps", {{"alert", "x"}, {"mutable-content", 1}}}}, "warning", "/rid64",
       "rid64-missing"},
      {"rid64 as array", with({{"rid64", {1}}}), "warning", "/rid64", "rid64-wrong-kind"},
      {"attachment with a space", with({{"attachment", "https://a.example/a b.png"}}), "warning",
       "/attachment", "attachment-not-downloaded"},
      {"attachment over ftp", with({{"attachment", "ftp://a.example/a.png"}}), "warning",
       "/attachment", "attachment-not-downloaded"},
      {"attachment as number", with({{"attachment", 5}}), "warning", "/attachment",
       "attachment-not-downloaded"},
      {"new_alert as text", with({{"new_alert", "x"}}), "warning", "/new_alert",
       "new-alert-ignored"},
      {"new_alert with empty texts", with({{"new_alert", {{"title", ""}, {"content", ""}}}}),
       "warning", "/new_alert", "new-alert-ignored"},
      {"sound_url not a URL", with({{"sound_url", "chime.caf"}}), "warning", "/sound_url",
       "sound-url-not-downloaded"},
      {"revoke without ts", with({{"revoke_id", "7300"}}), "warning", "/ts", "revoke-without-ts"},
      {"ts in milliseconds", with({{"ts", 1700000000000LL}}), "warning", "/ts",
       "ts-in-milliseconds"},
      {"replacement without filter flag", with({{"vopush_sec_target_uid", "acct-b"}}), "warning",
       "/vopush_need_filter_uid", "replacement-not-applied"},
      {"rid as dictionary", with({{"rid", Value::object()}}), "warning", "/rid", "id-not-number"},
      {"avatar args as list", with({{"apns_avatar_arg", {1}}}), "warning", "/apns_avatar_arg",
       "communication-ignored"},
      {"communication off", with({{"apns_avatar_arg", {{"display_name", "A"}}}}), "warning",
       "/apns_avatar_arg/is_communication", "communication-off"},
      {"no sender name",
       with({{"apns_avatar_arg",
              {{"is_communication", true}, {"avatar_url", "https://a.example/a.png"}}}}),
       "warning", "/apns_avatar_arg/display_name", "sender-name-missing"},
      {"avatar not http",
       with({{"apns_avatar_arg",
              {{"is_communication", 1}, {"display_name", "A"}, {"avatar_url", "file:///a.png"}}}}),
       "warning", "/apns_avatar_arg/avatar_url", "avatar-not-downloaded"},
      {"group without name",
       with({{"apns_avatar_arg",
              {{"is_communication", "true"},
               {"display_name", "A"},
               {"avatar_url", "https://a.example/a.png"},
               {"conversation_type", 1}}}}),
       "warning", "/apns_avatar_arg/speakable_group_name", "group-name-missing"},
      // Keys a device or the extension does not read: a typo, the wrong level, or unknown.
      {"mutable_content", withAps({{"mutable_content", 1}}), "warning", "/aps/mutable_content",
       "key-misspelled"},
      {"tittle", withAps({{"alert", {{"tittle", "T"}, {"body", "B"}}}}), "warning",
       "/aps/alert/tittle", "key-misspelled"},
      {"sound nmae", withAps({{"sound", {{"nmae", "a.caf"}, {"name", "a.caf"}}}}), "warning",
       "/aps/sound/nmae", "key-misspelled"},
      {"attachement", with({{"attachement", "https://a.example/a.png"}}), "warning", "/attachement",
       "key-misspelled"},
      {"new_alert tilte", with({{"new_alert", {{"tilte", "T"}, {"content", "C"}}}}), "warning",
       "/new_alert/tilte", "key-misspelled"},
      {"display-name",
       with({{"apns_avatar_arg",
              {{"is_communication", 1},
               {"display-name", "A"},
               {"avatar_url", "https://a.example/a.png"}}}}),
       "warning", "/apns_avatar_arg/display-name", "key-misspelled"},
      {"flag at the top", with({{"mutable-content", 1}}), "warning", "/mutable-content",
       "key-misplaced"},
      {"attachment inside aps", withAps({{"attachment", "https://a.example/a.png"}}), "warning",
       "/aps/attachment", "key-misplaced"},
      {"unknown aps key", withAps({{"colour", "red"}}), "warning", "/aps/colour", "key-unknown"},
      {"key with a slash", withAps({{"a/b", 1}}), "warning", "/aps/a~1b", "key-unknown"},
      // Kinds of the keys the other checks do not look at.
      {"critical as text", withAps({{"sound", {{"name", "a.caf"}, {"critical", "1"}}}}), "warning",
       "/aps/sound/critical", "value-wrong-kind"},
      {"content-available as text", withAps({{"content-available", "1"}}), "warning",
       "/aps/content-available", "content-available-not-number"},
      {"stale-date as text", withAps({{"stale-date", "tomorrow"}}), "warning", "/aps/stale-date",
       "value-wrong-kind"},
      {"launch-image as number", withAps({{"alert", {{"body", "B"}, {"launch-image", 3}}}}),
       "warning", "/aps/alert/launch-image", "value-wrong-kind"},
      {"o_url as dictionary", with({{"o_url", Value::object()}}), "warning", "/o_url",
       "value-wrong-kind"},
      {"target uid as list", with({{"vopush_sec_target_uid", {1}}}), "warning",
       "/vopush_sec_target_uid", "value-wrong-kind"},
      {"is_reply as list",
       with({{"apns_avatar_arg",
              {{"is_communication", 1},
               {"display_name", "A"},
               {"avatar_url", "https://a.example/a.png"},
               {"is_reply", {1}}}}}),
       "warning", "/apns_avatar_arg/is_reply", "communication-value-wrong-kind"},
      // URLs as the extension's fetch check takes them.
      {"attachment without host", with({{"attachment", "https://"}}), "warning", "/attachment",
       "attachment-not-downloaded"},
      {"attachment port 99999", with({{"attachment", "https://a.example:99999/a.png"}}), "warning",
       "/attachment", "attachment-not-downloaded"},
      {"attachment relative", with({{"attachment", "media/a.png"}}), "warning", "/attachment",
       "attachment-not-downloaded"},
      {"sound_url without host", with({{"sound_url", "http:///chime.caf"}}), "warning",
       "/sound_url", "sound-url-not-downloaded"},
      {"sound_url as number", with({{"sound_url", 5}}), "warning", "/sound_url",
       "sound-url-not-downloaded"},
      {"avatar port 70000",
       with({{"apns_avatar_arg",
              {{"is_communication", 1},
               {"display_name", "A"},
               {"avatar_url", "https://a.example:70000/a.png"}}}}),
       "warning", "/apns_avatar_arg/avatar_url", "avatar-not-downloaded"},
  };
  // Taken from the checker's own code rather than from the tool's output, so a finding whose code
  // was never added to this list fails the loop below.
  const std::vector<std::string>& codes = cli::findingCodes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The payload goes in through standard input as compact JSON, which is why the file name
    // expected below is "standard input".
    const auto run = runTool({"check", "--json", "-"}, c.payload.dump());
    const Value findings = findingsOf(run);
    // One finding must match severity, path and code together and carry a message. Other findings
    // may stand beside it in any order, so a row need not be faulty in one way only.
    bool found = false;
    for (const Value& finding : findings) {
      found =
          found || (finding["severity"] == c.severity && finding["path"] == c.path &&
                    finding["code"] == c.code && !finding["message"].get<std::string>().empty());
    }
    EXPECT_TRUE(found) << run.out << run.err;
    // Without --strict a warning leaves the status at 0, so a warning row also proves that its
    // payload raises no error. The std::string is needed because comparing two const char* would
    // compare addresses, not text.
    EXPECT_EQ(run.status, std::string(c.severity) == "error" ? 1 : 0);
    for (const Value& finding : findings) {
      // Every code is one --ignore takes, and every finding of a parsed payload has its place.
      EXPECT_NE(std::find(codes.begin(), codes.end(), finding["code"]), codes.end()) << finding;
      EXPECT_EQ(finding["file"], "standard input") << finding;
      // Holds for absent keys and whole-payload findings too: they are placed at something that is
      // in the text.
      EXPECT_TRUE(finding["line"].is_number() && finding["column"].is_number()) << finding;
    }
  }
}

// Looks at key findings only: how the message names the intended key, and that one bad key is
// reported once.
TEST_F(ToolCheckTest, MisspelledKeysGetTheKeyTheyMeantAndOwnKeysPass) {
  struct Case {
    Value payload;
    const char* message;  // part of the one key finding
  };
  // The last three rows concern the wrong level. "Mutable_Content" at the top is both misspelled
  // and misplaced, and the single message must cover both by giving the proper spelling and the
  // place it belongs.
  const Case cases[] = {
      {withAps({{"mutable_content", 1}}), "did you mean \"mutable-content\"?"},
      {Value{{"Aps", {{"alert", "x"}}}, {"rid64", "1"}}, "did you mean \"aps\"?"},
      {withAps({{"alert", {{"tittle", "T"}, {"body", "B"}}}}), "did you mean \"title\"?"},
      {withAps({{"alert", {{"loc_key", "K"}}}}), "did you mean \"loc-key\"?"},
      {with({{"Rid64", "1"}}), "did you mean \"rid64\"?"},
      {with({{"revokeid", "1"}}), "did you mean \"revoke_id\"?"},
      {with({{"badge", 1}}), "belongs inside \"aps\""},
      {with({{"Mutable_Content", 1}}), "\"Mutable_Content\" (as \"mutable-content\") belongs"},
      {withAps({{"New_Alert", Value::object()}}), "(as \"new_alert\") belongs at the payload's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const auto run = runTool({"check", "--json", "-"}, c.payload.dump());
    std::size_t keyFindings = 0;
    for (const Value& finding : findingsOf(run)) {
      // Other findings are passed over, since a misspelled key can also leave the real one
      // missing: "Aps" means that there is no "aps".
      if (finding["code"] != "key-misspelled" && finding["code"] != "key-misplaced") continue;
      ++keyFindings;
      EXPECT_NE(finding["message"].get<std::string>().find(c.message), std::string::npos)
          << finding;
    }
    // Exactly one: a key that is misspelled and at the wrong level must not be reported under both
    // codes.
    EXPECT_EQ(keyFindings, 1u) << run.out;
  }
  // An app's own top-level keys are its business: no finding, however short or close.
  const auto own = runTool({"check", "--json", "--strict", "-"}, with({{"uid", 1},
                                                                       {"id", 2},
                                                                       {"pad", 3},
                                                                       {"payload_version", 4},
                                                                       {"deep_link", "app://x"},
                                                                       {"timestamp", 5},
                                                                       {"event", "e"},
                                                                       {"sounds", {"a"}}})
                                                                     .dump());
  // With --strict a single warning would give 1, so 0 means that no key was remarked on, although
  // "id" and "uid" are close to "rid" and "sounds" to "sound". Inside "aps" the rule is stricter:
  // an unknown key such as "colour" is a warning there.
  EXPECT_EQ(own.status, 0) << own.out;
  EXPECT_EQ(findingsOf(own), Value::array());
}

TEST_F(ToolCheckTest, FindingsNameFileLineAndColumnOfTheTextAsRead) {
  // Multi-byte text before a key and an escaped key: columns count characters, and the
  // escaped spelling is the key it decodes to.
  const std::string path = write("placed.json",
                                 "{\n"
                                 "  \"rid64\": \"7301\", \"note\": \"hÃ© ä¸­\",\n"
                                 "  \"\\u0061ps\": {\"alert\": {\"title\": \"T\"},\n"
                                 "    \"badge\": \"7\", \"mutable_content\": 1}\n"
                                 "}\n");
  const auto json = runTool({"check", "--json", path});
  const Value findings = findingsOf(json);
  // Gives the place of the first finding with this code as file:line:column, the form the human
  // output uses, or "none", so that a missing finding shows up as a readable mismatch.
  const auto place = [&](const char* code) {
    for (const Value& f : findings) {
      if (f["code"] == code) {
        return f["file"].get<std::string>() + ":" + std::to_string(f["line"].get<int>()) + ":" +
               std::to_string(f["column"].get<int>());
      }
    }
    return std::string("none");
  };
  EXPECT_EQ(place("badge-not-number"), path + ":4:14") << json.out;  // the value
  EXPECT_EQ(place("key-misspelled"), path + ":4:19") << json.out;    // the key
  EXPECT_EQ(place("extension-not-run"), path + ":3:3") << json.out;  // absent: "aps"
  // The same file in the human form. Its headline counts three warnings, the three placed above:
  // the badge, the misspelled key and the extension that does not run. The last is only a warning
  // because the payload has no key that needs the extension.
  const auto human = runTool({"check", "--human", path});
  EXPECT_NE(human.out.find(path + ":4:14: badge-not-number warning: \"badge\" is text"),
            std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find(path + ":4:19: key-misspelled warning: a device reads no "
                                  "\"mutable_content\" in \"aps\": did you mean "
                                  "\"mutable-content\"?"),
            std::string::npos)
      << human.out;
  // The device reading, on the payload's headline.
  EXPECT_NE(human.out.find(path + ": 0 errors, 3 warnings; the device shows an alert; the "
                                  "extension does not run\n"),
            std::string::npos)
      << human.out;

  // Text that is not JSON: where the parser stopped.
  const std::string broken = write("broken.json", "{\n  \"aps\": {\"alert\": \"x\"\n  \"b\": 1\n}");
  const auto syntax = runTool({"check", "--human", broken});
  EXPECT_EQ(syntax.status, 1);
  EXPECT_NE(syntax.out.find(broken + ":3:3: not-json error: not valid JSON: syntax error"),
            std::string::npos)
      << syntax.out;
}

TEST_F(ToolCheckTest, RepeatedKeysAreFoundAndTheLastOneCounts) {
  // The parser keeps the last "mutable-content" (1): the extension runs, and the earlier 0 is
  // the one ignored.
  const std::string path =
      write("twice.json", R"({"rid64": "1", "aps": {"mutable-content": 0, "alert": "x",)"
                          "\n"
                          R"( "mutable-content": 1}, "rid64": "2"})");
  const auto run = runTool({"check", "--json", path});
  // A repeated key is no error, so the status stays 0 without --strict.
  EXPECT_EQ(run.status, 0) << run.out;
  const Value json = Value::parse(run.out, nullptr, false);
  // True only if the later value 1 was taken: with the earlier 0 the extension would not run.
  EXPECT_EQ(json["payloads"][0]["device"]["extension_runs"], true);
  const Value findings = json["payloads"][0]["findings"];
  // Stops the test here if the count is off, because the lines below index into the list.
  ASSERT_EQ(findings.size(), 2u) << run.out;
  EXPECT_EQ(findings[0]["code"], "key-duplicate");
  EXPECT_EQ(findings[0]["path"], "/aps/mutable-content");
  EXPECT_EQ(findings[0]["line"], 2);
  EXPECT_EQ(findings[0]["column"], 2);
  EXPECT_NE(findings[0]["message"].get<std::string>().find("first at line 1, column 24"),
            std::string::npos)
      << findings[0];
  EXPECT_EQ(findings[1]["path"], "/rid64");
  EXPECT_EQ(findings[1]["column"], 25);
}

TEST_F(ToolCheckTest, IgnoreLeavesOutACodeAndAnUnknownCodeIsBadUsage) {
  const std::string path = write(
      "p.json", Value{{"aps", {{"alert", "x"}, {"mutable-content", 1}, {"badge", "7"}}}}.dump());
  // With --strict, either of the two warnings is enough for status 1, so the 0 in the next run
  // shows that both codes were left out.
  const auto all = runTool({"check", "--json", "--strict", path});
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(findingsOf(all).size(), 2u) << all.out;  // rid64-missing, badge-not-number
  // Each --ignore takes one code, and the option can be repeated.
  const auto ignored = runTool({"check", "--json", "--strict", "--ignore", "rid64-missing",
                                "--ignore", "badge-not-number", path});
  EXPECT_EQ(ignored.status, 0) << ignored.out;
  EXPECT_EQ(findingsOf(ignored), Value::array());
  // An ignored finding is gone from the totals as well, not just from the list.
  EXPECT_EQ(Value::parse(ignored.out, nullptr, false)["warnings"], 0);

  // The file itself is readable, so the misspelled code is the only cause of status 2. It stops
  // the run before a report is written: standard output stays empty.
  const auto typo = runTool({"check", "--ignore", "rid64-mising", path});
  EXPECT_EQ(typo.status, 2);
  EXPECT_EQ(typo.out, "");
  EXPECT_NE(typo.err.find("'rid64-mising' is not a finding code (did you mean 'rid64-missing'?)"),
            std::string::npos)
      << typo.err;
}

// Five inputs in one run, of which only the second is good. Each gets its own entry in the order
// of the arguments, so one bad input neither ends the run nor shifts the others.
TEST_F(ToolCheckTest, AFileThatCannotBeReadIsAFindingAndTheOthersAreStillChecked) {
  const std::string good = write("good.json", cleanPayload().dump());
  // The link exists but its target does not. It must be reported as unreadable just like a path
  // that is missing altogether.
  std::filesystem::create_symlink(homePath("nowhere.json"), homePath("dangling.json"));
  std::filesystem::create_directories(homePath("empty"));
  // Valid JSON that is not a payload. Its folder therefore has a JSON file but nothing to check,
  // which must be reported like the empty folder.
  write("others/settings.json", Value{{"theme", "dark"}}.dump());
  const auto run = runTool({"check", "--json", homePath("missing.json"), good,
                            homePath("dangling.json"), homePath("empty"), homePath("others")});
  EXPECT_EQ(run.status, 1) << run.err;
  const Value json = Value::parse(run.out, nullptr, false);
  ASSERT_EQ(json["payloads"].size(), 5u) << run.out;
  EXPECT_EQ(json["payloads"][0]["findings"][0]["code"], "file-unreadable");
  EXPECT_NE(json["payloads"][0]["findings"][0]["message"].get<std::string>().find("no such file"),
            std::string::npos);
  // There is no text to point into, so the place is null rather than 0 or 1.
  EXPECT_EQ(json["payloads"][0]["findings"][0]["line"], nullptr);
  EXPECT_EQ(json["payloads"][1]["errors"], 0);
  EXPECT_EQ(json["payloads"][2]["findings"][0]["code"], "file-unreadable");
  EXPECT_EQ(json["payloads"][3]["findings"][0]["code"], "no-payloads");
  EXPECT_EQ(json["payloads"][4]["source"], homePath("others"));
  EXPECT_EQ(json["payloads"][4]["findings"][0]["code"], "no-payloads");
  // The file passed over is still listed, beside the finding on its folder.
  EXPECT_EQ(json["skipped"], Value::array({homePath("others/settings.json")}));
  // Two unreadable files and two folders without payloads; the good file adds none.
  EXPECT_EQ(json["errors"], 4);

  const auto human = runTool({"check", "--human", homePath("missing.json"), good});
  EXPECT_EQ(human.status, 1);
  EXPECT_NE(human.out.find(homePath("missing.json") +
                           ": file-unreadable error: cannot be read: no such file or folder"),
            std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find(good + ": ok; the device shows an alert and runs the extension"),
            std::string::npos)
      << human.out;
}

TEST_F(ToolCheckTest, FoldersAreWalkedForPayloadsOnly) {
  // The samples folder holds the mock server's answers beside the payloads: only payloads count.
  const auto samples = runTool({"check", "--json", ZELKPUSH_SOURCE_DIR "/examples"});
  EXPECT_EQ(samples.status, 0) << samples.out;
  const Value json = Value::parse(samples.out, nullptr, false);
  // Tied to the repository's own samples: adding a payload there means changing this count and the
  // one in CleanPayloadsAndTheSamplesHaveNoErrors, and adding another JSON file changes the
  // skipped list below.
  EXPECT_EQ(json["payloads"].size(), 6u) << samples.out;
  EXPECT_EQ(json["skipped"], Value::array({ZELKPUSH_SOURCE_DIR "/examples/mock/answers.json"}));

  write("set/one.json", cleanPayload().dump());
  write("set/typo.json", Value{{"Aps", {{"alert", "x"}}}}.dump());  // a payload, misspelled
  write("set/broken.json", "{\"aps\": ");                           // cannot tell: reported
  // Parses, but is no dictionary. Found in a folder it is skipped, whereas a list given directly,
  // as FoldersFilesAndStdinAreEachReported does on standard input, is an error.
  write("set/list.json", "[1, 2]");
  // This file and the next hold a clean payload, so only their names can keep them out: a folder
  // that starts with a dot, and an ending other than .json.
  write("set/.hidden/h.json", cleanPayload().dump());
  write("set/notes.txt", cleanPayload().dump());
  const auto set = runTool({"check", "--human", homePath("set")});
  EXPECT_EQ(set.status, 1);
  EXPECT_NE(set.out.find(homePath("set/one.json") + ": ok"), std::string::npos) << set.out;
  // The key starts right after the opening brace, at column 2.
  EXPECT_NE(set.out.find(homePath("set/typo.json") + ":1:2: key-misspelled"), std::string::npos)
      << set.out;
  // The text ends after 8 characters, so the parser stops at column 9, one past the last.
  EXPECT_NE(set.out.find(homePath("set/broken.json") + ":1:9: not-json"), std::string::npos)
      << set.out;
  EXPECT_NE(set.out.find(homePath("set/list.json") + ": skipped, not a push payload"),
            std::string::npos)
      << set.out;
  EXPECT_EQ(set.out.find("hidden"), std::string::npos) << set.out;
  EXPECT_EQ(set.out.find("notes.txt"), std::string::npos) << set.out;
  // The three are one.json, typo.json and broken.json. broken.json gives one error; typo.json
  // gives the other, since it has no "aps", and the one warning, for its key. list.json is the
  // skipped file.
  EXPECT_NE(set.out.find("3 payloads checked: 2 errors, 1 warning; 1 JSON file in folders "
                         "skipped (not payloads)"),
            std::string::npos)
      << set.out;
}

TEST_F(ToolCheckTest, JsonLinesAreCheckedLineByLine) {
  const std::string big(4100, 'x');
  const std::string log = cleanPayload().dump() + "\n" +                    // 1
                          "\n" +                                            // 2: blank
                          withAps({{"badge", "7"}}).dump() + "\r\n" +       // 3
                          "{\"aps\": \n" +                                  // 4: broken
                          with({{"pad", big}}).dump() + "\n" +              // 5: too large
                          "   " + Value{{"aps", {{"alert", "x"}}}}.dump();  // 6, no final \n
  const std::string path = write("day.jsonl", log);
  const auto run = runTool({"check", "--json", "--jsonl", path});
  EXPECT_EQ(run.status, 1);
  const Value json = Value::parse(run.out, nullptr, false);
  const Value& payloads = json["payloads"];
  ASSERT_EQ(payloads.size(), 5u) << run.out;
  const int lines[] = {1, 3, 4, 5, 6};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(payloads[i]["source"], path);
    EXPECT_EQ(payloads[i]["line"], lines[i]);
    // Each payload is parsed from its own line, yet its findings must carry the line of the file,
    // not 1.
    for (const Value& finding : payloads[i]["findings"]) EXPECT_EQ(finding["line"], lines[i]);
  }
  EXPECT_EQ(payloads[0]["findings"], Value::array());
  EXPECT_EQ(payloads[1]["findings"][0]["code"], "badge-not-number");
  // The compact text sorts its keys, so "badge" follows "alert". {"aps": takes 7 characters,
  // {"alert": 9 and the alert's dictionary 24, which makes 40; a comma, "badge" and a colon fill
  // 41 to 49, so the value is at 50.
  EXPECT_EQ(payloads[1]["findings"][0]["column"], 50);
  EXPECT_EQ(payloads[2]["findings"][0]["code"], "not-json");
  EXPECT_EQ(payloads[3]["findings"][0]["code"], "payload-too-large");
  EXPECT_EQ(payloads[4]["device"]["presentation"], "alert");
  EXPECT_EQ(payloads[4]["findings"][0]["column"], 5);  // its "aps", after the indentation

  // From standard input, for people: only the lines with findings, each with its place.
  const auto human = runTool({"check", "--human", "--jsonl", "-"}, log);
  EXPECT_EQ(human.out.find("standard input:1:"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("standard input:3: 0 errors, 1 warning; the device shows an alert and "
                           "runs the extension\nstandard input:3:50: badge-not-number warning"),
            std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find("5 payloads checked: 2 errors, 2 warnings"), std::string::npos)
      << human.out;

  // Standard input once only, for both kinds of input; nothing to check is bad usage.
  EXPECT_EQ(runTool({"check", "--jsonl", "-", "-"}).status, 2);
  // --jsonl takes a file, so the message ends at "no such file", without the "or folder" that a
  // plain path gets.
  const auto missing = runTool({"check", "--human", "--jsonl", homePath("none.jsonl")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find(homePath("none.jsonl") +
                             ": file-unreadable error: cannot be read: no such file\n"),
            std::string::npos)
      << missing.out;
}

TEST_F(ToolCheckTest, CleanPayloadsAndTheSamplesHaveNoErrors) {
  // Accepted counterparts of rows in the table test: badge 0 beside -1, volume 0.5 beside 2, score
  // 0.75 beside 3, ts in seconds beside milliseconds. Some looser forms pass too: a number among
  // the title-loc-args, "42" as text for rid and "1" as text for the filter flag.
  const Value clean[] = {
      cleanPayload(),
      withAps({{"alert", "just a body"}, {"badge", 0}, {"sound", "default"}}),
      withAps({{"sound", {{"name", "alarm.caf"}, {"critical", 1}, {"volume", 0.5}}},
               {"interruption-level", "time-sensitive"},
               {"relevance-score", 0.75},
               {"thread-id", "chat-1"},
               {"category", "MESSAGE"},
               {"target-content-id", "chat-1"}}),
      withAps({{"alert", {{"title-loc-key", "GREETING"}, {"title-loc-args", {"Ann", 3}}}}}),
      with({{"attachment", "https://push.zelk.example/media/photo.jpg"},
            {"new_alert", {{"title", "New"}}},
            {"revoke_id", "7300"},
            {"ts", 1700000000},
            {"rid", "42"},
            {"sound_url", "https://push.zelk.example/media/chime.wav"}}),
      with({{"vopush_sec_target_uid", "acct-b"}, {"vopush_need_filter_uid", "1"}}),
  };
  for (const Value& payload : clean) {
    SCOPED_TRACE(payload.dump());
    // --strict makes a single warning fail the run, so these payloads must pass without a remark.
    const auto run = runTool({"check", "--json", "--strict", "-"}, payload.dump());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(findingsOf(run), Value::array());
  }

  // Every sample the README runs: nothing the push service would refuse.
  const auto samples = runTool({"check", "--json", ZELKPUSH_SOURCE_DIR "/examples/payloads"});
  // Run without --strict: a sample may carry warnings, but no errors.
  EXPECT_EQ(samples.status, 0) << samples.out << samples.err;
  const Value json = Value::parse(samples.out, nullptr, false);
  EXPECT_EQ(json["errors"], 0);
  EXPECT_EQ(json["payloads"].size(), 6u);
}

TEST_F(ToolCheckTest, APushTheExtensionNeverSeesNeedsNoRid64) {
  // No extension runs for these, so nothing de-duplicates or revokes them: --strict passes.
  const Value unseen[] = {
      Value{{"aps", {{"content-available", 1}}}},
      Value{{"aps", {{"badge", 3}}}},
      Value{{"aps", {{"sound", "default"}}}},
  };
  for (const Value& payload : unseen) {
    SCOPED_TRACE(payload.dump());
    const auto run = runTool({"check", "--json", "--strict", "-"}, payload.dump());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(findingsOf(run), Value::array());
  }
  // The same push handed to the extension does need one.
  const Value seen{{"aps", {{"alert", "hi"}, {"mutable-content", 1}}}};
  const auto run = runTool({"check", "--json", "--strict", "-"}, seen.dump());
  // The only gap in this payload is rid64. That is a warning, which --strict turns into status 1.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("rid64-missing"), std::string::npos) << run.out;
}

TEST_F(ToolCheckTest, TheVoipLimitIsLarger) {
  // The "pad" key adds 9 bytes plus its text to the 77 of the clean payload: 4586 here, between
  // the APNs limits of 4096 for an ordinary push and 5120 for VoIP.
  const Value payload = with({{"pad", std::string(4500, 'x')}});
  EXPECT_EQ(runTool({"check", "--json", "-"}, payload.dump()).status, 1);
  EXPECT_EQ(runTool({"check", "--json", "--voip", "-"}, payload.dump()).status, 0);
  // 5286 bytes, past the VoIP limit too.
  const Value huge = with({{"pad", std::string(5200, 'x')}});
  EXPECT_EQ(runTool({"check", "--json", "--voip", "-"}, huge.dump()).status, 1);
  // The size counted is the compact form: indentation in the file does not count.
  const Value fits = with({{"pad", std::string(3900, 'x')}});
  // Compact this is 3986 bytes, within the limit. Indented by 8 it gains 145 bytes of spaces and
  // line ends and reaches 4131, so the test would fail if the text were measured as read.
  EXPECT_EQ(runTool({"check", "--json", "-"}, fits.dump(8)).status, 0);
}

TEST_F(ToolCheckTest, StrictTurnsWarningsIntoFailureAndUsageErrorsExitTwo) {
  const std::string warned = write("warned.json", withAps({{"badge", "7"}}).dump());
  EXPECT_EQ(runTool({"check", "--json", warned}).status, 0);
  EXPECT_EQ(runTool({"check", "--json", "--strict", warned}).status, 1);

  // In turn: nothing to check, --jsonl without its file, an unknown option, two output forms at
  // once, and standard input named twice. A usable file is given where the option itself is at
  // fault.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"check"},
                                             {"check", "--jsonl"},
                                             {"check", "--no-such-option", warned},
                                             {"check", "--json", "--human", warned},
                                             {"check", "-", "-"}}) {
    SCOPED_TRACE(args.back());
    const auto run = runTool(args);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    // Bad usage is explained on standard error only, so a reader of standard output never gets
    // half a report.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

TEST_F(ToolCheckTest, FoldersFilesAndStdinAreEachReported) {
  write("set/a.json", cleanPayload().dump());
  write("set/nested/b.json", withAps({{"badge", "7"}}).dump());
  // Neither JSON nor named like it: the walk must pass it by without a finding, or the count of 4
  // below would be off.
  write("set/notes.txt", "not a payload");
  const std::string broken = write("broken.json", "{\"aps\": ");
  // The folder is replaced by its payloads at its place among the arguments, so they come first,
  // then the broken file, then standard input, which holds an empty list.
  const auto run =
      runTool({"check", "--json", homePath("set"), broken, "-"}, Value::array().dump());
  EXPECT_EQ(run.status, 1) << run.err;
  const Value json = Value::parse(run.out, nullptr, false);
  ASSERT_EQ(json["payloads"].size(), 4u) << run.out;
  EXPECT_EQ(json["payloads"][0]["source"], homePath("set/a.json"));
  EXPECT_EQ(json["payloads"][0]["errors"], 0);
  EXPECT_EQ(json["payloads"][1]["source"], homePath("set/nested/b.json"));
  EXPECT_EQ(json["payloads"][1]["warnings"], 1);
  EXPECT_EQ(json["payloads"][2]["findings"][0]["code"], "not-json");
  EXPECT_EQ(json["payloads"][3]["source"], "standard input");
  EXPECT_EQ(json["payloads"][3]["findings"][0]["code"], "payload-not-object");
  // One error for the broken file and one for the list on standard input; the warning is the badge
  // in the nested file.
  EXPECT_EQ(json["errors"], 2);
  EXPECT_EQ(json["warnings"], 1);

  // The human form: one headline per payload, one line per finding with its path.
  const auto human = runTool({"check", "--human", homePath("set")});
  // The folder alone holds only a warning, so without --strict the status is 0.
  EXPECT_EQ(human.status, 0);
  EXPECT_NE(human.out.find(homePath("set/a.json") + ": ok"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find(homePath("set/nested/b.json") + ":1:"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find(": badge-not-number warning: \"badge\" is text"), std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find("2 payloads checked: 0 errors, 1 warning"), std::string::npos);
}

TEST_F(ToolCheckTest, RunPrintsTheSameFindingsOnStandardError) {
  // Both values are of no use to the extension: new_alert must be a dictionary, and the attachment
  // has a space and no http scheme. Both are warnings.
  const Value payload = with({{"new_alert", "not a dictionary"}, {"attachment", "a b"}});
  // The simulated device keeps its files below the temporary home, away from those of other tests
  // and of the user.
  const auto run =
      runTool({"run", "--home", homePath("device"), "--time-limit", "5", "-"}, payload.dump());
  // Findings do not hold the push back: it is still delivered, and warnings leave the status of
  // run at 0.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("check: warning: /new_alert: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("check: warning: /attachment: "), std::string::npos) << run.err;
  // Standard output must parse as one JSON document, which is why the findings are printed on
  // standard error.
  EXPECT_EQ(Value::parse(run.out, nullptr, false)["delivered"], true);
}

}  // namespace
}  // namespace zelk
