// The mock push server is a module the tool loads only when a command needs a server. A copy of
// the tool without a usable module still does everything else, and a command that needs the
// server says which module it looked for and where. A module others could have placed or changed,
// or one of another build, is refused before any of its code runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "cli/mock/module_file.h"
#include "mock_server/mock_module.h"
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
  testing::ToolRun runMock(const std::string& tool,
                           const std::map<std::string, std::string>& environment = {}) {
    return testing::runToolAt(
        tool, {"run", "--mock", "--json", "--home", homePath("device"), plainPayload()}, "",
        environment);
  }
  static std::string posingModule(const char* variant) {
    return std::string(ZELKPUSH_POSING_MODULES) + "/test_module_" + variant + ".so";
  }
};

// The uid of a user that is neither root nor the tests' user.
constexpr uid_t kOtherUser = 65534;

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

TEST_F(ToolMockModuleTest, AModuleOthersCouldHavePlacedOrChangedIsRefusedWithOneLineSayingWhy) {
  const std::string tool = copyOfTheTool();
  const fs::path folder = fs::path(tool).parent_path();
  const fs::path module = folder / mock::kModuleFileName;
  fs::copy_file(builtModule(), module);
  struct Case {
    const char* name;
    mode_t folderMode;
    mode_t moduleMode;
    bool foreignFolder;  // owned by another user (root only)
    bool foreignModule;
    std::string why;  // empty: loaded
  };
  const std::string folderText = folder.string();
  for (const Case& test : {
           Case{"a world-writable folder", 0777, 0755, false, false,
                "other users may write the folder " + folderText},
           Case{"a group-writable folder", 0775, 0755, false, false,
                "other users may write the folder " + folderText},
           Case{"a sticky world-writable folder", 01777, 0755, false, false, ""},
           Case{"a module others may write", 0755, 0666, false, false, "other users may write it"},
           Case{"a module of another user", 0755, 0755, false, true,
                "it belongs to another user (uid 65534)"},
           Case{"a folder of another user", 0755, 0755, true, false,
                "the folder " + folderText + " belongs to another user (uid 65534)"},
       }) {
    SCOPED_TRACE(test.name);
    if ((test.foreignFolder || test.foreignModule) && ::geteuid() != 0) {
      std::cout << "skipped: " << test.name << " needs root to give a file away\n";
      continue;
    }
    ASSERT_EQ(::chmod(folder.c_str(), test.folderMode), 0);
    ASSERT_EQ(::chmod(module.c_str(), test.moduleMode), 0);
    ASSERT_EQ(::chown(folder.c_str(), test.foreignFolder ? kOtherUser : ::geteuid(), -1), 0);
    ASSERT_EQ(::chown(module.c_str(), test.foreignModule ? kOtherUser : ::geteuid(), -1), 0);

    const auto run = runMock(tool);
    if (test.why.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(module.string() + ": refused: " + test.why), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }
  ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), -1), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
}

TEST_F(ToolMockModuleTest, AModuleInTheFolderAboveTheToolIsNotLookedFor) {
  // A copy of the tool in a folder directly under one anybody may write to.
  const std::string tool = copyOfTheTool();
  fs::copy_file(builtModule(), fs::path(tool).parent_path().parent_path() / mock::kModuleFileName);
  const auto run = runMock(tool);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err.find(home() + "/" + mock::kModuleFileName), std::string::npos) << run.err;
}

TEST_F(ToolMockModuleTest, AModuleOfAnotherBuildIsRefusedBeforeAnyOfItsCodeRuns) {
  const std::string tool = copyOfTheTool();
  const fs::path module = fs::path(tool).parent_path() / mock::kModuleFileName;
  const std::string marker = homePath("constructor-ran");
  struct Case {
    const char* variant;
    const char* why;
  };
  for (const Case& test :
       {Case{"unstamped", "refused: it carries no build stamp of zelkpush"},
        Case{"foreign", "refused: made by another build of zelkpush (0.0.0 another build, "}}) {
    SCOPED_TRACE(test.variant);
    fs::copy_file(posingModule(test.variant), module, fs::copy_options::overwrite_existing);
    const auto run = runMock(tool, {{"ZELKPUSH_TEST_MARKER", marker}});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(module.string() + ": " + test.why), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(marker)) << "the module's constructor ran";

    // The constructor does leave its marker whenever the library is loaded.
    ASSERT_EQ(::setenv("ZELKPUSH_TEST_MARKER", marker.c_str(), 1), 0);
    void* loaded = ::dlopen(posingModule(test.variant).c_str(), RTLD_NOW | RTLD_LOCAL);
    ::unsetenv("ZELKPUSH_TEST_MARKER");
    ASSERT_NE(loaded, nullptr) << ::dlerror();
    EXPECT_TRUE(fs::exists(marker));
    ::dlclose(loaded);
    fs::remove(marker);
  }
}

// The stamp is read from the file with bounded reads: a cut or malformed file is refused, never
// read past its end.
TEST(ModuleFileTest, TheStampIsReadFromTheModulesNoteAndMalformedFilesAreRefused) {
  const testing::TempHome home;
  const std::string built =
      (fs::path(ZELKPUSH_TOOL_PATH).parent_path() / mock::kModuleFileName).string();
  std::ifstream in(built, std::ios::binary);
  const std::string real((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(real.size(), 64u);
  auto withPhoff = [&](std::uint64_t offset) {
    std::string bytes = real;
    std::memcpy(bytes.data() + 32, &offset, sizeof offset);  // e_phoff of a 64-bit header
    return bytes;
  };
  auto withPhnum = [&](std::uint16_t count) {
    std::string bytes = real;
    std::memcpy(bytes.data() + 56, &count, sizeof count);  // e_phnum of a 64-bit header
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> stamp;
    const char* problem;
  };
  for (const Case& test : {
           Case{"the built module", real, std::string(mock::kModuleStamp), ""},
           Case{"text", "not a library", std::nullopt, "it is not an ELF file"},
           Case{"a cut header", real.substr(0, 40), std::nullopt, "it is not an ELF file"},
           Case{"cut after the header", real.substr(0, 70), std::nullopt,
                "its segment table is malformed"},
           Case{"segments past the end", withPhoff(~0ull - 8), std::nullopt,
                "its segment table is malformed"},
           Case{"too many segments", withPhnum(60000), std::nullopt,
                "its segment table is malformed"},
       }) {
    SCOPED_TRACE(test.name);
    const std::string path = home.path() + "/module";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << test.bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string problem;
    const auto stamp = cli::elfNoteText(fd, test.bytes.size(), mock::kModuleNoteOwner,
                                        mock::kModuleNoteType, &problem);
    ::close(fd);
    EXPECT_EQ(stamp, test.stamp);
    EXPECT_EQ(problem, test.problem);
  }
}

}  // namespace
}  // namespace zelk::cli
