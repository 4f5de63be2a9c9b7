// How the tool's command line behaves as engineers expect of their tools: --version, help for a
// command, "did you mean" for a mistyped one, unexpected arguments quoted in the order given, a
// --home before the command, and help that names what an option takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/cli/tool_runner.h"
#include "tests/cli/tool_test_support.h"
#include "tests/support/temp_home.h"

namespace zelk::cli {
namespace {

using testing::runCommand;

// Each test hands an argument list to runCommand, or to runTool for the version, and judges the
// exit status and what was printed. Status 0 goes with success, 2 with a command line or input
// that is refused. The fixture only composes the path of a device home and creates nothing there,
// so a test can give that path to a refused command and then take the folder's absence as proof
// that the command stopped before writing.
class ToolCommandLineTest : public zelk::testing::TempHomeTest {
 protected:
  std::string device() const { return homePath("device"); }
};

TEST_F(ToolCommandLineTest, VersionPrintsTheToolsVersion) {
  const auto run = zelk::testing::runTool({"--version"});
  EXPECT_EQ(run.status, 0) << run.err;
  // regex_match has to cover the whole output, so the pattern allows one line and its newline:
  // extra text, a missing newline or a suffix after the third number fails.
  EXPECT_TRUE(std::regex_match(run.out, std::regex("zelkpush [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << run.out;
}

TEST_F(ToolCommandLineTest, HelpCommandPrintsTheHelpOfTheNamedCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // a line only that command's help has
  };
  // The first row names no command and so checks the general help. The rows with two names after
  // "help" check that the lookup goes down to a subcommand, not just to its group.
  const Case cases[] = {
      {{"help"}, "Every command has --help"},
      {{"help", "run"}, "--request-id"},
      {{"help", "settings", "set"}, "--type"},
      {{"help", "cache", "clear"}, "--attachments"},
  };
  for (const auto& c : cases) {
    const auto run = runCommand(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
  }
}

TEST_F(ToolCommandLineTest, AMistypedCommandGetsTheClosestName) {
  struct Case {
    std::vector<std::string> args;
    std::string suggestion;
  };
  // The rows put the mistake at each level: the first word, a subcommand under a correctly spelled
  // group, and the name given to help. In "setings list" the first word must get the suggestion,
  // although a valid subcommand name follows it.
  const Case cases[] = {
      {{"delivred"}, "did you mean 'delivered'?"},
      {{"setings", "list"}, "did you mean 'settings'?"},
      {{"settings", "lst"}, "did you mean 'list'?"},
      {{"help", "rnu"}, "did you mean 'run'?"},
      {{"cache", "stat"}, "did you mean 'stats'?"},
  };
  for (const auto& c : cases) {
    const auto run = runCommand(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.suggestion), std::string::npos) << run.err;
    // The first newline must also be the last character, so the message is a single line. On empty
    // text both sides would be npos and this would hold, which is why the check on the suggestion
    // above is needed too.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  // Nothing near: the known commands are listed instead.
  const auto far = runCommand({"xyzzy"});
  EXPECT_EQ(far.status, 2);
  // Only the start of the list is compared, so a command added after "delivered" leaves this test
  // alone.
  EXPECT_NE(far.err.find("commands: run, delivered"), std::string::npos) << far.err;
}

TEST_F(ToolCommandLineTest, UnexpectedArgumentsAreQuotedInTheOrderGiven) {
  // "push-host" takes "not" as its value, which leaves "a" and "url" over. Two leftovers are
  // needed to see the order: reversed, they would read "url a".
  const auto run =
      runCommand({"settings", "set", "--home", device(), "push-host", "not", "a", "url"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("not expected: a url"), std::string::npos) << run.err;
  const auto option = runCommand({"run", "--home", device(), "--no-such-option", "x.json"});
  EXPECT_EQ(option.status, 2);
  EXPECT_NE(option.err.find("--no-such-option"), std::string::npos) << option.err;
  // Both refused commands named this home, so its absence covers the two of them.
  EXPECT_FALSE(std::filesystem::exists(device()));
}

// One "zelkpush: " and the command named once, in the help to see, as git and curl do; an
// unknown option gets the closest known one.
TEST_F(ToolCommandLineTest, AMistypedOrRepeatedOptionGetsAPlainMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // In "--limt=3" the message quotes the option without its value. "--zzzzzzzz" resembles no
  // option, so its message has no suggestion. The repeated --home rows give the same path twice:
  // repeating is refused even when the values agree, and one --home before the command and one
  // after it still count as 2.
  const Case cases[] = {
      {{"run", "--hme", device(), "x.json"},
       "zelkpush: unknown option '--hme' (did you mean '--home'?) (see zelkpush run --help)\n"},
      {{"log", "--limt=3"},
       "zelkpush: unknown option '--limt' (did you mean '--limit'?) (see zelkpush log --help)\n"},
      {{"settings", "get", "--jsno", "log"},
       "zelkpush: unknown option '--jsno' (did you mean '--json'?) (see zelkpush settings get "
       "--help)\n"},
      {{"run", "--zzzzzzzz", "x.json"},
       "zelkpush: unknown option '--zzzzzzzz' (see zelkpush run --help)\n"},
      {{"run", "--home", device(), "--home", device(), "x.json"},
       "zelkpush: --home was given 2 times: give it once (see zelkpush run --help)\n"},
      {{"--home", device(), "delivered", "--home", device()},
       "zelkpush: --home was given 2 times: give it once (see zelkpush delivered --help)\n"},
      {{"cache"},
       "zelkpush: name a command of zelkpush cache: stats, trim, clear (see zelkpush "
       "cache --help)\n"},
  };
  for (const auto& c : cases) {
    // All rows share the assertions below, so the trace is what tells which row failed.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = runCommand(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    // The whole text is compared, not a part of it, so any change to the wording, the help pointer
    // or the final newline must be made in the table as well.
    EXPECT_EQ(run.err, c.message);
  }
  EXPECT_FALSE(std::filesystem::exists(device()));
}

// The extension compares the system version by its numbers; one it cannot read is refused
// before anything runs, naming the form it takes.
TEST_F(ToolCommandLineTest, ASystemVersionMustBeNumbersJoinedByDots) {
  // The list covers a word, no text, a dot at either end, a fourth number, a trailing letter and a
  // sign. Together with the accepted values below it pins the form to one, two or three numbers.
  for (const std::string bad : {"banana", "", "17.", ".1", "17.0.1.2", "1x", "-17"}) {
    SCOPED_TRACE(bad);
    // Joining the option and its value with "=" makes them one argument, so the empty string and
    // "-17" arrive as values of --os-version and not as a missing value or another option.
    const auto run =
        runCommand({"run", "--home", device(), "--os-version=" + bad, homePath("missing.json")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find("--os-version"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("such as 17.0 or 16.4.1"), std::string::npos) << run.err;
  }
  for (const std::string good : {"17", "15.0", "16.4.1"}) {
    SCOPED_TRACE(good);
    // The payload file is never written, so an accepted version ends with status 2 just like a
    // refused one. What tells them apart is whether the error mentions --os-version.
    const auto run =
        runCommand({"run", "--home", device(), "--os-version", good, homePath("missing.json")});
    EXPECT_EQ(run.status, 2);  // the payload is missing, the version is fine
    EXPECT_EQ(run.err.find("--os-version"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(device()));
}

TEST_F(ToolCommandLineTest, ReadingAHomeThatIsAFileSaysSo) {
  const std::string file = homePath("a-file");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before any command looks at it.
  std::ofstream(file) << "not a device";
  // The first element spells out its vector type because the element type of the braced list is
  // deduced from it; the plain inner braces of the others give the compiler nothing to deduce
  // from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"delivered", "--home", file},
        {"log", "--home", file},
        {"settings", "get", "--home", file, "user-id"},
        {"settings", "list", "--home", file},
        {"cache", "stats", "--home", file}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto run = runCommand(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find("is not a folder"), std::string::npos) << run.err;
    // A path that is a file must be told apart from a home where nothing has run, so the second
    // message may not appear as well.
    EXPECT_EQ(run.err.find("nothing has run there"), std::string::npos) << run.err;
  }
}

// As in git: "--" ends the options, so what follows is taken as it is, a leading "-" too.
TEST_F(ToolCommandLineTest, ADoubleDashEndsTheOptions) {
  // Without "--", the "-5" could be read as an option. The value is then compared as the number
  // -5, so --type int must also have taken effect.
  const auto set = runCommand(
      {"settings", "set", "--home", device(), "--type", "int", "--json", "--", "uid-flag", "-5"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.json()["value"], -5);
  const auto extra =
      runCommand({"settings", "set", "--home", device(), "--", "uid-flag", "5", "six"});
  EXPECT_EQ(extra.status, 2);
  // Ending the options does not lift the limit on arguments: "uid-flag" and "5" are the name and
  // value, and "six" is one too many. The space after it in the expected text shows that the
  // message goes on.
  EXPECT_NE(extra.err.find("not expected: six "), std::string::npos) << extra.err;
}

TEST_F(ToolCommandLineTest, HomeIsAcceptedBeforeTheCommand) {
  // The later read depends on this write, hence the ASSERT. The two commands use the two
  // spellings, "--home DIR" and "--home=DIR", and getting "acct-ann" back shows that both led to
  // the same home.
  ASSERT_EQ(runCommand({"--home", device(), "settings", "set", "user-id", "acct-ann"}).status, 0);
  const auto get = runCommand({"--home=" + device(), "settings", "get", "user-id", "--human"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "acct-ann\n");
  // A command without a device has no --home either way.
  const auto mock = runCommand({"--home", device(), "serve-mock", "--exit-after", "1"});
  EXPECT_EQ(mock.status, 2);
}

TEST_F(ToolCommandLineTest, HelpNamesWhatOptionsTake) {
  const std::vector<std::vector<std::string>> commands = {{"run"},
                                                          {"delivered"},
                                                          {"demo"},
                                                          {"serve-mock"},
                                                          {"settings", "get"},
                                                          {"log"},
                                                          {"cache", "stats"},
                                                          {"settings", "set"},
                                                          {"settings", "unset"},
                                                          {"help"}};
  // Each argument list is copied, since the table is const and "--help" has to be appended.
  for (auto args : commands) {
    args.push_back("--help");
    const auto run = runCommand(args);
    EXPECT_EQ(run.status, 0);
    // TEXT, UINT and FLOAT name only the type of a value. The help has to say what the value is,
    // as DIR, SECONDS and FILE do in the checks below.
    EXPECT_EQ(run.out.find("TEXT"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("UINT"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("FLOAT"), std::string::npos) << run.out;
  }
  const auto run = runCommand({"run", "--help"});
  EXPECT_NE(run.out.find("--home DIR"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("--time-limit SECONDS"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("--preview FILE"), std::string::npos) << run.out;
  const auto mock = runCommand({"serve-mock", "--help"});
  EXPECT_NE(mock.out.find("first line"), std::string::npos) << mock.out;
}

TEST_F(ToolCommandLineTest, CountsRefuseNegativeValues) {
  // Converted to an unsigned 64-bit count, -1 would become 18446744073709551615, so it has to be
  // refused and not wrapped around.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"log", "--home", device(), "--limit", "-1"},
        {"serve-mock", "--exit-after", "-1"}}) {
    const auto run = runCommand(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

TEST_F(ToolCommandLineTest, CacheStatsSaysNoLimitForTheFileCount) {
  const auto json = runCommand({"cache", "stats", "--home", device(), "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(json.json()["limits"]["disk_count_limit"].is_null()) << json.out;
  const auto human = runCommand({"cache", "stats", "--home", device(), "--human"});
  EXPECT_NE(human.out.find("no limit"), std::string::npos) << human.out;
  // This number is 2^64 - 1, the largest unsigned 64-bit value. A person must read "no limit" and
  // not that figure.
  EXPECT_EQ(human.out.find("18446744073709551615"), std::string::npos) << human.out;
  // Looking creates nothing.
  EXPECT_FALSE(std::filesystem::exists(device()));
}

// `bytes` is what the files hold; the blocks they take on disk (what the cache's size limit is
// measured in) are `allocated_bytes`, and the human form names both and counts in words.
TEST_F(ToolCommandLineTest, CacheStatsNamesContentAndAllocatedSizes) {
  const std::string cache = device() +
                            "/Library/Caches/com.zelk.extension.diskcache/"
                            "com.zelk.extension.file.cache";
  // An ofstream does not create folders, so the cache path has to exist before the file is
  // written; otherwise the write would fail silently and the counts would be 0.
  std::filesystem::create_directories(cache);
  std::ofstream(cache + "/avatar-1", std::ios::binary) << std::string(100, 'x');
  const auto json = runCommand({"cache", "stats", "--home", device(), "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto disk = json.json()["disk_cache"];
  EXPECT_EQ(disk["files"], 1);
  EXPECT_EQ(disk["bytes"], 100);
  // Only a lower bound is checked because the allocated size depends on the file system: with
  // 4096-byte blocks, the 100 bytes would take 4096.
  EXPECT_GE(disk["allocated_bytes"].get<std::uint64_t>(), 100u) << json.out;
  EXPECT_TRUE(json.json()["limits"].contains("disk_size_limit_allocated_bytes")) << json.out;
  EXPECT_EQ(json.json()["attachments"]["bytes"], 0);
  const auto human = runCommand({"cache", "stats", "--home", device(), "--human"});
  // The 100-byte file gives "1 file, 100 B" and the empty attachments give "0 files, 0 B", so the
  // singular and the plural are both covered; the last check rules out "1 files".
  EXPECT_NE(human.out.find("1 file, 100 B"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("0 files, 0 B"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find(" on disk"), std::string::npos) << human.out;
  EXPECT_EQ(human.out.find("1 files"), std::string::npos) << human.out;
}

}  // namespace
}  // namespace zelk::cli
