// How the tool's command line behaves as engineers expect of their tools: --version, help for a
// command, "did you mean" for a mistyped one, unexpected arguments quoted in the order given, a
// --home before the command, and help that names what an option takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/cli/tool_runner.h"
#include "tests/cli/tool_test_support.h"
#include "tests/support/temp_home.h"

namespace zelk::cli {
namespace {

using testing::runCommand;

// Runs the tool with well-formed and mistaken arguments and judges each run by its exit status,
// its standard output and its error text. Accepted commands must end with 0 and refused arguments
// with 2, with the reason on the error stream. The fixture only names the device folder and never
// creates it, so a test that finds it absent afterwards knows that the commands it ran left
// nothing on disk.
class ToolCommandLineTest : public zelk::testing::TempHomeTest {
 protected:
  std::string device() const { return homePath("device"); }
};

TEST_F(ToolCommandLineTest, VersionPrintsTheToolsVersion) {
  const auto run = zelk::testing::runTool({"--version"});
  EXPECT_EQ(run.status, 0) << run.err;
  // regex_match has to cover the whole output, final newline included. "zelkpush 1.2.3\n" passes,
  // while a suffix such as "1.2.3-beta", a second line or a missing newline fails.
  EXPECT_TRUE(std::regex_match(run.out, std::regex("zelkpush [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << run.out;
}

TEST_F(ToolCommandLineTest, HelpCommandPrintsTheHelpOfTheNamedCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // a line only that command's help has
  };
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
  // The typos sit at different depths: the command itself, a subcommand, and the name given to
  // help. In "setings list" the second word is valid, so the suggestion has to be about the first.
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
    // The first newline must also be the last character, which keeps the message to one line:
    // "ab\n" has size 3 and its newline at 2. An empty text would pass here as well, since both
    // sides become npos, so the suggestion check above is what rules it out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  // Nothing near: the known commands are listed instead.
  const auto far = runCommand({"xyzzy"});
  EXPECT_EQ(far.status, 2);
  // Pins only the start of the list and its order, so commands added further down do not disturb
  // this test.
  EXPECT_NE(far.err.find("commands: run, delivered"), std::string::npos) << far.err;
}

TEST_F(ToolCommandLineTest, UnexpectedArgumentsAreQuotedInTheOrderGiven) {
  const auto run =
      runCommand({"settings", "set", "--home", device(), "push-host", "not", "a", "url"});
  EXPECT_EQ(run.status, 2);
  // The key push-host takes one value, "not", so only the two words after it are left over. They
  // must appear as "a url"; a parser that collected leftovers from the back would print "url a".
  EXPECT_NE(run.err.find("not expected: a url"), std::string::npos) << run.err;
  const auto option = runCommand({"run", "--home", device(), "--no-such-option", "x.json"});
  EXPECT_EQ(option.status, 2);
  EXPECT_NE(option.err.find("--no-such-option"), std::string::npos) << option.err;
  // Both refused commands named this home, so arguments have to be rejected before the device
  // folder is made.
  EXPECT_FALSE(std::filesystem::exists(device()));
}

TEST_F(ToolCommandLineTest, HomeIsAcceptedBeforeTheCommand) {
  // ASSERT, because the reading below means nothing unless this value was stored.
  ASSERT_EQ(runCommand({"--home", device(), "settings", "set", "user-id", "acct-ann"}).status, 0);
  // The same home is given here with an equals sign and above as a separate word. Reading back the
  // stored value shows that both spellings lead to the same folder.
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
  // Each list is copied, because --help is appended to it and the table is const.
  for (auto args : commands) {
    args.push_back("--help");
    const auto run = runCommand(args);
    EXPECT_EQ(run.status, 0);
    // A bare type word says what kind of value an option takes but not what it means, unlike DIR
    // or SECONDS below. The search is case-sensitive, so ordinary prose containing "text" does not
    // trip it.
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
  // The first list has to spell out its type, since the loop deduces the element type from it; the
  // second is a plain braced list and is converted to match.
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
  // This is 2^64 - 1, the largest unsigned 64-bit value. A limit held as that maximum must reach
  // the reader as words, just as the JSON form gives null and not the number.
  EXPECT_EQ(human.out.find("18446744073709551615"), std::string::npos) << human.out;
  // Looking creates nothing.
  EXPECT_FALSE(std::filesystem::exists(device()));
}

}  // namespace
}  // namespace zelk::cli
