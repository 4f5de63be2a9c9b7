// Runs the built zelkpush executable with arguments, standard input and extra environment, and
// collects its exit status and both outputs. One thread.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zelk::testing {

struct ToolRun {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

ToolRun runTool(const std::vector<std::string>& args, const std::string& input = "",
                const std::map<std::string, std::string>& environment = {});
// The same with another copy of the executable.
ToolRun runToolAt(const std::string& executable, const std::vector<std::string>& args,
                  const std::string& input = "",
                  const std::map<std::string, std::string>& environment = {});

}  // namespace zelk::testing
