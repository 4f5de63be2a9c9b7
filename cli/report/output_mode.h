// Human or JSON output for the host-application commands: --json and --human choose; without
// either, people at a terminal get the human form and scripts (a pipe, a file) get JSON.
// One thread.
#pragma once

#include <iosfwd>

// CLI11 is included only where options are added: it costs seconds to compile in every file.
namespace CLI {
class App;
}  // namespace CLI

namespace zelk::cli {

struct OutputMode {
  bool json = false;
  bool human = false;
};

// --json and --human (mutually exclusive).
void addOutputOptions(CLI::App& command, OutputMode& mode);

// True when the command should print its human form on `out`.
bool printsHuman(const OutputMode& mode, const std::ostream& out);

}  // namespace zelk::cli
