// The tool's commands. Each command file adds its subcommand (options and arguments) to the app
// and returns the action that runs it once parsing chose it. Adding a command: write one file
// with an add...Command function, declare it here and list it in cli.cpp. One thread.
#pragma once

#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>

// CLI11 is included only where options are added: it costs seconds to compile in every file.
namespace CLI {
class App;
}  // namespace CLI

namespace zelk::cli {

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

struct Command {
  CLI::App* app = nullptr;      // the subcommand
  std::function<int()> action;  // returns the exit status
};

// Bad input found after parsing (unreadable file, invalid JSON ...): runMain prints the message
// as one line on standard error and exits with kExitUsage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Command addRunCommand(CLI::App& app, const Streams& io);
Command addDeliveredCommand(CLI::App& app, const Streams& io);
Command addDemoCommand(CLI::App& app, const Streams& io);
Command addServeMockCommand(CLI::App& app, const Streams& io);
Command addSettingsCommand(CLI::App& app, const Streams& io);
Command addLogCommand(CLI::App& app, const Streams& io);
Command addCacheCommand(CLI::App& app, const Streams& io);
Command addCheckCommand(CLI::App& app, const Streams& io);
Command addReplayCommand(CLI::App& app, const Streams& io);

}  // namespace zelk::cli
