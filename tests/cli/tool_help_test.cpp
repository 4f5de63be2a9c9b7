// Every command answers --help with its usage and an example, and exits 0.
#include <gtest/gtest.h>

#include "tests/cli/tool_test_support.h"

namespace zelk::cli {
namespace {

using testing::runCommand;

TEST(ToolHelpTest, EveryCommandHasHelpWithAnExample) {
  const std::vector<std::vector<std::string>> commands = {
      {},
      {"run"},
      {"delivered"},
      {"demo"},
      {"serve-mock"},
      {"settings"},
      {"settings", "get"},
      {"settings", "set"},
      {"settings", "unset"},
      {"settings", "list"},
      {"log"},
      {"cache"},
      {"replay"},
  };
  for (auto args : commands) {
    // The name is taken before "--help" is appended, as args.back() would be "--help" for every
    // row afterwards.
    const std::string name = args.empty() ? "zelkpush" : args.back();
    args.push_back("--help");
    auto run = runCommand(args);
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_NE(run.out.find("Example"), std::string::npos) << name << ":\n" << run.out;
    // With "--help" appended, a size above 1 means a command was named. For {"settings", "get"}
    // the text sought is "zelkpush settings", so only the first word is checked; the bare tool
    // looks for "zelkpush ".
    EXPECT_NE(run.out.find("zelkpush " + (args.size() > 1 ? args[0] : std::string(""))),
              std::string::npos)
        << run.out;
  }
}

}  // namespace
}  // namespace zelk::cli
