// A payload's size is its text as sent: the file's bytes without the whitespace between tokens,
// numbers and escapes as written. `check` and `run` measure it alike and print the same figure;
// reading stops once a payload is over its limits, which then says "at least". Drives the built
// tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "cli/cli.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/value.h"

namespace zelk {
namespace {

using testing::runTool;
using testing::ToolRun;

// A push that is shown as it came (not mutable), so `run` needs no push server.
const std::string kHead = R"({"aps":{"alert":"Hello"},"rid64":"7301","values":)";

// `count` copies of `item` in a JSON array, written compactly.
std::string array(const std::string& item, std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + item;
  return text + "]";
}

class ToolPayloadSizeTest : public testing::TempHomeTest {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = homePath(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The message of check's size finding, "" when it has none.
  static std::string checkSizeMessage(const ToolRun& run) {
    const Value json = Value::parse(run.out, nullptr, false);
    if (!json.is_object()) return "(no JSON: " + run.out + run.err + ")";
    for (const Value& finding : json["payloads"][0]["findings"]) {
      if (finding["code"] == "payload-too-large") return finding["message"];
    }
    return "";
  }
  std::string device() const { return homePath("device"); }
};

// The figure both commands print: "is N bytes as sent", or "is at least N bytes as sent".
std::string sizeFigure(const std::string& message) {
  std::smatch found;
  static const std::regex figure("is (at least )?[0-9]+ bytes as sent");
  return std::regex_search(message, found, figure) ? found.str() : "";
}

TEST_F(ToolPayloadSizeTest, CheckAndRunMeasureTheTextAsSent) {
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t size;  // as sent; over 4096 the payload is refused
  };
  const std::string numbers700 = kHead + array("1e9", 700) + "}";
  const std::string numbers1400 = kHead + array("1e9", 1400) + "}";
  const std::string escaped = kHead + array(R"("\u00e9")", 500) + "}";
  const std::string utf8 = kHead + array("\"\xc3\xa9\"", 500) + "}";
  const std::string spacedText = kHead + "\"" + std::string(4100, ' ') + "\"}";
  // The 700 numbers indented: a line per value (the texts hold no "," or ":").
  const std::string indented = std::regex_replace(
      std::regex_replace(numbers700, std::regex(","), ",\n    "), std::regex(":"), ": ");
  // Every text above but the indented one is written compactly: its size is its length.
  const Case cases[] = {
      // Printed again after a parse, each 1e9 would be 1000000000.0: 9,000 bytes more.
      {"700 numbers written 1e9", numbers700, numbers700.size()},
      {"1400 numbers written 1e9", numbers1400, numbers1400.size()},
      // Printed again, each escape would be the two bytes of UTF-8 it stands for.
      {"non-ASCII saved escaped", escaped, escaped.size()},
      {"the same text in UTF-8", utf8, utf8.size()},
      {"indentation does not count", indented, numbers700.size()},
      {"whitespace inside a text counts", spacedText, spacedText.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(device());  // a home of its own for each run
    const std::string path = write("payload.json", c.text);
    const ToolRun check = runTool({"check", "--json", path});
    const ToolRun run = runTool({"run", "--home", device(), "--json", path});
    if (c.size <= 4096) {
      EXPECT_EQ(checkSizeMessage(check), "");
      EXPECT_EQ(run.status, cli::kExitDelivered) << run.err;
      continue;
    }
    const std::string figure = "is " + std::to_string(c.size) + " bytes as sent";
    EXPECT_EQ(sizeFigure(checkSizeMessage(check)), figure) << check.out;
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(run.status, cli::kExitUsage) << run.err;
    EXPECT_EQ(sizeFigure(run.err), figure) << run.err;
    EXPECT_NE(run.err.find("more than the 4096 bytes an alert push may carry"), std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(device())) << "a refused payload wrote under the home";
  }
}

// A payload far over the limit is not read to its end: both commands stop at the same place and
// say "at least", from a file and from standard input alike.
TEST_F(ToolPayloadSizeTest, ReadingStopsOnceThePayloadIsTooLarge) {
  const std::string text = kHead + array("123456789", 400000) + "}";  // 4 MB
  const std::string path = write("large.json", text);
  const ToolRun checkFile = runTool({"check", "--json", path});
  const ToolRun checkInput = runTool({"check", "--json", "-"}, text);
  const ToolRun runFile = runTool({"run", "--home", device(), path});
  const ToolRun runInput = runTool({"run", "--home", device(), "-"}, text);

  const std::string figure = sizeFigure(checkSizeMessage(checkFile));
  std::smatch number;
  ASSERT_TRUE(std::regex_search(figure, number, std::regex("at least ([0-9]+)"))) << checkFile.out;
  const std::uint64_t counted = std::stoull(number[1]);
  EXPECT_GT(counted, 4096u);
  EXPECT_LT(counted, text.size() / 2) << "reading did not stop early";
  EXPECT_EQ(sizeFigure(checkSizeMessage(checkInput)), figure) << checkInput.out;
  for (const ToolRun* run : {&runFile, &runInput}) {
    EXPECT_EQ(run->status, cli::kExitUsage) << run->err;
    EXPECT_EQ(sizeFigure(run->err), figure) << run->err;
    EXPECT_NE(run->err.find("reading stopped there"), std::string::npos) << run->err;
  }
}

// Whitespace between tokens is not counted, but it is read: a file may hold 1 MiB of it besides
// the payload, and reading stops past that.
TEST_F(ToolPayloadSizeTest, WhitespaceAroundAPayloadIsBounded) {
  const std::string payload = R"({"aps":{"alert":"Hello"},"rid64":"7301"})";
  struct Case {
    const char* what;
    std::size_t spaces;
    bool read;
  };
  const Case cases[] = {
      {"half a MiB of indentation", 512 * 1024, true},
      {"one MiB exactly", 1024 * 1024, true},
      {"3 MB of spaces", 3'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text =
        std::string(c.spaces / 2, ' ') + payload + std::string(c.spaces - c.spaces / 2, '\n');
    const std::string path = write("spaced.json", text);
    const ToolRun check = runTool({"check", "--json", path});
    const ToolRun run = runTool({"run", "--home", device(), "--json", path});
    if (c.read) {
      EXPECT_EQ(checkSizeMessage(check), "");
      EXPECT_EQ(run.status, cli::kExitDelivered) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, cli::kExitUsage) << run.err;
    EXPECT_NE(run.err.find("bytes of whitespace between tokens (reading stopped there), more "
                           "than the 1048576 a payload file may hold"),
              std::string::npos)
        << run.err;
    EXPECT_NE(checkSizeMessage(check).find("more than the 1048576 a payload file may hold"),
              std::string::npos)
        << check.out;
  }
}

// `check --voip` measures against the VoIP limit and says so.
TEST_F(ToolPayloadSizeTest, TheRefusalNamesTheLimitThatApplies) {
  const std::string text = kHead + array("1e9", 1400) + "}";
  const std::string path = write("voip.json", text);
  const std::string alert = checkSizeMessage(runTool({"check", "--json", path}));
  EXPECT_NE(alert.find("more than the 4096 bytes an alert push may carry"), std::string::npos)
      << alert;
  const std::string voip = checkSizeMessage(runTool({"check", "--json", "--voip", path}));
  EXPECT_NE(voip.find("more than the 5120 bytes a VoIP push may carry"), std::string::npos) << voip;
  EXPECT_EQ(sizeFigure(voip), "is " + std::to_string(text.size()) + " bytes as sent");
}

// `check` reads a payload as `run` does: within the size limit, a value nested past the depth
// limit is refused by both.
TEST_F(ToolPayloadSizeTest, CheckRefusesTheDepthRunRefuses) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const std::string text = kHead + deep + "}";
  const std::string path = write("deep.json", text);
  const ToolRun check = runTool({"check", "--json", path});
  const Value json = Value::parse(check.out, nullptr, false);
  ASSERT_TRUE(json.is_object()) << check.out << check.err;
  EXPECT_EQ(json["payloads"][0]["findings"][0]["code"], "payload-too-deep") << check.out;
  EXPECT_EQ(check.status, 1);
  const ToolRun run = runTool({"run", "--home", device(), path});
  EXPECT_EQ(run.status, cli::kExitUsage);
  EXPECT_NE(run.err.find("is nested deeper than 512 levels"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zelk
