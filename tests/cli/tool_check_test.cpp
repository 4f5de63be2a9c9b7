// `zelkpush check`: per payload, the errors and warnings with the JSON path they concern, the
// exit statuses (0 clean, 1 an error or with --strict a warning, 2 bad usage), files, folders
// and standard input; `run` prints the same findings on standard error. Drives the built tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/cli/tool_runner.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/value.h"

namespace zelk {
namespace {

using testing::runTool;

// A payload the extension handles without a remark.
Value cleanPayload() {
  // The starting point for the cases below. Its alert, `mutable-content` of 1 and `rid64` are all
  // needed: leaving one out brings a warning or error of its own, which would blur the case being
  // tested.
  return {{"aps", {{"alert", {{"title", "T"}, {"body", "B"}}}, {"mutable-content", 1}}},
          {"rid64", "7301"}};
}

// Merges one level deep: a key given here replaces the whole value under `aps`. Passing an `alert`
// with just `loc-key` therefore drops the title and body of the clean payload, while
// `mutable-content` stays.
Value withAps(const Value& aps) {
  Value payload = cleanPayload();
  payload["aps"].update(aps);
  return payload;
}

// The same merge at the top level, beside `aps`. Passing `aps` itself would replace that
// dictionary entirely.
Value with(const Value& keys) {
  Value payload = cleanPayload();
  payload.update(keys);
  return payload;
}

// Holds no state beyond the temporary home folder; each test runs the built tool and judges it by
// exit status, output and error text.
class ToolCheckTest : public testing::TempHomeTest {
 protected:
  // Creates missing parent folders, so names such as "set/nested/b.json" work. The temporary
  // stream closes at the end of its statement, so the text is on disk before the tool is run on
  // the returned path.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = homePath(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
    return path;
  }
  static Value findingsOf(const testing::ToolRun& run, std::size_t index = 0) {
    const Value json = Value::parse(run.out, nullptr, false);
    // Unreadable output or an index past the last payload gives an empty list, which looks the
    // same as a clean payload. Tests expecting no findings must therefore check the exit status
    // too.
    if (!json.is_object() || json["payloads"].size() <= index) return Value::array();
    return json["payloads"][index]["findings"];
  }
};

// Runs the tool once per table row and looks for one finding with the row's severity, path and
// code. A new rule in the checker can be covered by adding a row.
TEST_F(ToolCheckTest, EachFindingNamesItsPathSeverityAndCode) {
  struct Case {
    const char* name;
    Value payload;
    const char* severity;
    const char* path;
    const char* code;
  };
  // 4100 characters are already over the push service's limit of 4096 bytes, before the rest of
  // the payload is counted.
  const std::string big(4100, 'x');
  // `path` is a JSON pointer into the payload. An empty one means the payload as a whole, and
  // "/aps/alert/loc-args/1" is the second element of that array. Where a key is absent, the path
  // names the place where it was expected, as "/rid64" does for "no rid64".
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = runTool({"check", "--json", "-"}, c.payload.dump());
    const Value findings = findingsOf(run);
    // Other findings may stand beside the expected one, so neither their number nor their order is
    // checked. The message must merely be non-empty, which leaves its wording free to change.
    bool found = false;
    for (const Value& finding : findings) {
      found =
          found || (finding["severity"] == c.severity && finding["path"] == c.path &&
                    finding["code"] == c.code && !finding["message"].get<std::string>().empty());
    }
    EXPECT_TRUE(found) << run.out << run.err;
    // Without `--strict` a warning leaves the status at 0, so each warning row also proves that
    // its payload raised no error. "badge as text" must give 0, "too large" must give 1.
    EXPECT_EQ(run.status, std::string(c.severity) == "error" ? 1 : 0);
  }
}

TEST_F(ToolCheckTest, CleanPayloadsAndTheSamplesHaveNoErrors) {
  // Accepted counterparts to many of the rows above: badge 0 rather than -1, volume 0.5 rather
  // than 2, score 0.75 rather than 3, `ts` in seconds rather than milliseconds. A `rid` given as
  // the text "42" passes as well, and so does a `new_alert` with a title alone.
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
    // `--strict` makes a single warning fail the run, so status 0 here rules out both severities.
    const auto run = runTool({"check", "--json", "--strict", "-"}, payload.dump());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(findingsOf(run), Value::array());
  }

  // Every sample the README runs: nothing the push service would refuse.
  const auto samples = runTool({"check", "--json", ZELKPUSH_SOURCE_DIR "/examples/payloads"});
  // Run without `--strict`: samples may carry warnings but no errors.
  EXPECT_EQ(samples.status, 0) << samples.out << samples.err;
  const Value json = Value::parse(samples.out, nullptr, false);
  EXPECT_EQ(json["errors"], 0);
  // The exact count shows that the whole folder was read; adding or removing a sample payload
  // means changing this number.
  EXPECT_EQ(json["payloads"].size(), 6u);
}

// Uses sizes on either side of the two limits, 4096 bytes for ordinary pushes and 5120 for VoIP
// ones. The 4500-character pad falls between them, so the same payload fails without `--voip` and
// passes with it.
TEST_F(ToolCheckTest, TheVoipLimitIsLarger) {
  const Value payload = with({{"pad", std::string(4500, 'x')}});
  EXPECT_EQ(runTool({"check", "--json", "-"}, payload.dump()).status, 1);
  EXPECT_EQ(runTool({"check", "--json", "--voip", "-"}, payload.dump()).status, 0);
  // 5200 characters exceed the larger limit too, so `--voip` raises the limit rather than
  // switching the check off.
  const Value huge = with({{"pad", std::string(5200, 'x')}});
  EXPECT_EQ(runTool({"check", "--json", "--voip", "-"}, huge.dump()).status, 1);
  // The size counted is the compact form: indentation in the file does not count.
  const Value fits = with({{"pad", std::string(3900, 'x')}});
  // The compact form is about 3986 bytes: the 3900-character pad plus some 86 for everything else.
  // Indenting by 8 adds roughly 145 bytes of white space, taking the text past 4096, so this
  // passes only if the payload is measured after parsing.
  EXPECT_EQ(runTool({"check", "--json", "-"}, fits.dump(8)).status, 0);
}

// One file with a single warning is enough to show the difference `--strict` makes. The rest
// covers calls that cannot be carried out, which exit with 2 so that scripts can tell them from a
// payload with errors.
TEST_F(ToolCheckTest, StrictTurnsWarningsIntoFailureAndUsageErrorsExitTwo) {
  const std::string warned = write("warned.json", withAps({{"badge", "7"}}).dump());
  EXPECT_EQ(runTool({"check", "--json", warned}).status, 0);
  EXPECT_EQ(runTool({"check", "--json", "--strict", warned}).status, 1);

  // In turn: no input named, a file that does not exist, an unknown option, two output forms at
  // once, and standard input named twice.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"check"},
                                             {"check", homePath("missing.json")},
                                             {"check", "--no-such-option", warned},
                                             {"check", "--json", "--human", warned},
                                             {"check", "-", "-"}}) {
    SCOPED_TRACE(args.back());
    const auto run = runTool(args);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    // Nothing may appear on standard output, so a program reading the report never takes a usage
    // message for one.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
  std::filesystem::create_directories(homePath("empty"));
  // A folder without payloads counts as bad usage; status 0 would let a mistyped folder pass as
  // clean.
  EXPECT_EQ(runTool({"check", homePath("empty")}).status, 2);
}

// Mixes a folder, a file and standard input in one call. Reports must follow the order of the
// arguments, with the files of a folder, nested ones included, at that folder's place.
TEST_F(ToolCheckTest, FoldersFilesAndStdinAreEachReported) {
  write("set/a.json", cleanPayload().dump());
  write("set/nested/b.json", withAps({{"badge", "7"}}).dump());
  // Not a .json file, so the folder walk must skip it; if it were read, the payload count below
  // would be five.
  write("set/notes.txt", "not a payload");
  // Cut off in the middle of the JSON. This has to become a finding for that one source, not a
  // usage error, and the input after it must still be checked.
  const std::string broken = write("broken.json", "{\"aps\": ");
  const auto run =
      runTool({"check", "--json", homePath("set"), broken, "-"}, Value::array().dump());
  EXPECT_EQ(run.status, 1) << run.err;
  const Value json = Value::parse(run.out, nullptr, false);
  // Two files from the folder, the broken file and standard input make four.
  ASSERT_EQ(json["payloads"].size(), 4u) << run.out;
  EXPECT_EQ(json["payloads"][0]["source"], homePath("set/a.json"));
  EXPECT_EQ(json["payloads"][0]["errors"], 0);
  EXPECT_EQ(json["payloads"][1]["source"], homePath("set/nested/b.json"));
  EXPECT_EQ(json["payloads"][1]["warnings"], 1);
  EXPECT_EQ(json["payloads"][2]["findings"][0]["code"], "not-json");
  EXPECT_EQ(json["payloads"][3]["source"], "standard input");
  // Standard input held `[]`, which is valid JSON but not an object, so it gets a different code
  // from the broken file.
  EXPECT_EQ(json["payloads"][3]["findings"][0]["code"], "payload-not-object");
  // The totals add up all sources: one error each from the broken file and standard input, one
  // warning from the text badge in b.json.
  EXPECT_EQ(json["errors"], 2);
  EXPECT_EQ(json["warnings"], 1);

  // The human form: one headline per payload, one line per finding with its path.
  const auto human = runTool({"check", "--human", homePath("set")});
  // The folder alone holds just the badge warning, so the status drops from 1 to 0.
  EXPECT_EQ(human.status, 0);
  EXPECT_NE(human.out.find(homePath("set/a.json") + ": ok"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("warning  /aps/badge: "), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("2 payload(s) checked: 0 error(s), 1 warning(s)"), std::string::npos);
}

// Findings are advice during `run`: they are printed, yet the push is still delivered.
TEST_F(ToolCheckTest, RunPrintsTheSameFindingsOnStandardError) {
  // Both values are ones the extension ignores: `new_alert` is not a dictionary, and "a b" is no
  // URL to download from.
  const Value payload = with({{"new_alert", "not a dictionary"}, {"attachment", "a b"}});
  const auto run =
      runTool({"run", "--home", homePath("device"), "--time-limit", "5", "-"}, payload.dump());
  EXPECT_EQ(run.status, 0) << run.err;
  // The findings go to standard error, so standard output stays one JSON document that the last
  // check can parse.
  EXPECT_NE(run.err.find("check: warning: /new_alert: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("check: warning: /attachment: "), std::string::npos) << run.err;
  EXPECT_EQ(Value::parse(run.out, nullptr, false)["delivered"], true);
}

}  // namespace
}  // namespace zelk
