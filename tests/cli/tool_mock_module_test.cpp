// The mock push server is a module the tool loads only when a command needs a server. A copy of
// the tool without a usable module still does everything else, and a command that needs the
// server says which module it looked for and where.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/tool_runner.h"
#include "tests/support/temp_home.h"

namespace zelk::cli {
namespace {

namespace fs = std::filesystem;

class ToolMockModuleTest : public zelk::testing::TempHomeTest {
 protected:
  // A copy of the built tool in a folder of its own, with nothing beside it.
  std::string copyOfTheTool() {
    const fs::path folder = fs::path(home()) / "bin";
    fs::create_directories(folder);
    fs::copy_file(ZELKPUSH_TOOL_PATH, folder / "zelkpush");
    return (folder / "zelkpush").string();
  }
  static std::string builtModule() {
    return (fs::path(ZELKPUSH_TOOL_PATH).parent_path() / "zelkpush-mock-server.so").string();
  }
  std::string plainPayload() const {
    return std::string(ZELKPUSH_SOURCE_DIR) + "/examples/payloads/plain.json";
  }
};

TEST_F(ToolMockModuleTest, WithoutAUsableModuleOnlyTheServerCommandsFailAndSayWhereTheyLooked) {
  const std::string tool = copyOfTheTool();
  struct Case {
    const char* name;
    const char* moduleContent;  // nullptr: no module file beside the tool
    bool foundBeside;           // the file beside the tool was there and could not be loaded
  };
  for (const Case& test :
       {Case{"missing", nullptr, false}, Case{"not a library", "not a shared object", true}}) {
    SCOPED_TRACE(test.name);
    const fs::path beside = fs::path(tool).parent_path() / "zelkpush-mock-server.so";
    fs::remove(beside);
    if (test.moduleContent != nullptr) std::ofstream(beside) << test.moduleContent;

    const auto run = testing::runToolAt(
        tool, {"run", "--mock", "--json", "--home", homePath("device"), plainPayload()});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find("mock push server module zelkpush-mock-server.so"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(beside.string()), std::string::npos) << run.err;
    // Beside the tool: "not there", or what the loader said of a file it could not load.
    EXPECT_EQ(run.err.find(beside.string() + ": not there") == std::string::npos, test.foundBeside)
        << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;

    // Commands that need no server never load it.
    EXPECT_EQ(testing::runToolAt(tool, {"check", plainPayload()}).status, 0);
  }

  // With the module beside it, the same copy runs the push against the mock server.
  fs::copy_file(builtModule(), fs::path(tool).parent_path() / "zelkpush-mock-server.so",
                fs::copy_options::overwrite_existing);
  const auto run = testing::runToolAt(
      tool, {"run", "--mock", "--json", "--home", homePath("device"), plainPayload()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"delivered\": true"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace zelk::cli
