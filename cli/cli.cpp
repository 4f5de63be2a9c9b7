// runMain: parses the command line with CLI11 and runs the chosen command. Parse errors and bad
// input end with one line on standard error and exit status 2, before anything touches the home.
#include "cli/cli.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "cli/commands.h"

namespace zelk::cli {

int runMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err) {
  const Streams io{in, out, err};
  CLI::App app{"Runs pushes through the notification service extension on a simulated device.",
               "zelkpush"};
  app.require_subcommand(1);
  app.footer(
      "Example:\n  zelkpush demo\n  zelkpush run examples/payloads/plain.json\n"
      "Every command has --help with its own example.");
  const std::vector<Command> commands = {addRunCommand(app, io),      addDeliveredCommand(app, io),
                                         addDemoCommand(app, io),     addServeMockCommand(app, io),
                                         addSettingsCommand(app, io), addLogCommand(app, io),
                                         addCacheCommand(app, io),    addCheckCommand(app, io)};

  // CLI11 takes the arguments in reverse order, without the program name.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  if (!reversed.empty()) reversed.pop_back();
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return kExitDelivered;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return kExitDelivered;
  } catch (const CLI::ParseError& error) {
    err << "zelkpush: " << error.what() << " (see zelkpush --help)\n";
    return kExitUsage;
  }

  try {
    for (const Command& command : commands) {
      if (command.app->parsed()) return command.action();
    }
  } catch (const UsageError& error) {
    err << "zelkpush: " << error.what() << "\n";
    return kExitUsage;
  }
  err << "zelkpush: no command given (see zelkpush --help)\n";
  return kExitUsage;
}

}  // namespace zelk::cli
