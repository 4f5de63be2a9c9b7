// Helpers for the tool's tests: run a command through runMain with string streams, and parse
// what it printed. One thread.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "zelkpush/base/value.h"

namespace zelk::cli::testing {

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
  Value json() const { return Value::parse(out, nullptr, /*allow_exceptions=*/false); }
};

inline CommandRun runCommand(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), "zelkpush");
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  CommandRun run;
  run.status = runMain(args, in, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

}  // namespace zelk::cli::testing
