#include <CLI/CLI.hpp>

#include "cli/report/output_mode.h"

#include <unistd.h>

#include <iostream>

namespace zelk::cli {

void addOutputOptions(CLI::App& command, OutputMode& mode) {
  auto* json =
      command.add_flag("--json", mode.json, "Print JSON (the default when not a terminal)");
  auto* human =
      command.add_flag("--human", mode.human, "Print the human form (the default on a terminal)");
  json->excludes(human);
}

bool printsHuman(const OutputMode& mode, const std::ostream& out) {
  if (mode.json) return false;
  if (mode.human) return true;
  // Only the process's own standard output can be a terminal; tests pass string streams.
  return &out == &std::cout && ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace zelk::cli
