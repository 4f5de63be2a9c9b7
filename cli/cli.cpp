// runMain: parses the command line with CLI11 and runs the chosen command. Parse errors and bad
// input end with one line on standard error and exit status 2, before anything touches the home.
#include <CLI/CLI.hpp>

#include "cli/cli.h"

#include <algorithm>
#include <istream>
#include <optional>
#include <ostream>

#include "cli/command_line.h"
#include "cli/commands.h"

#ifndef ZELKPUSH_VERSION
#define ZELKPUSH_VERSION "unknown"
#endif

namespace zelk::cli {

namespace {

// `zelkpush help [COMMAND...]`: the help of the named command, its usage line naming the whole
// command path as `COMMAND --help` does.
int printHelpFor(CLI::App& app, const std::vector<std::string>& names, const Streams& io) {
  CLI::App* current = &app;
  std::string path = "zelkpush";
  for (const std::string& name : names) {
    CLI::App* next = findSubcommand(*current, name);
    if (!next) {
      io.err << "zelkpush: " << unknownCommandMessage(*current, path, name) << "\n";
      return kExitUsage;
    }
    current = next;
    path += " " + name;
  }
  // Straight to the formatter: App::help would hand on to the parsed "help" subcommand.
  io.out << current->get_formatter()->make_help(current, path, CLI::AppFormatMode::Normal);
  return kExitDelivered;
}

}  // namespace

int runMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err) {
  const Streams io{in, out, err};
  CLI::App app{"Runs pushes through the notification service extension on a simulated device.",
               "zelkpush"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("zelkpush ") + ZELKPUSH_VERSION);
  // Only documents the option: a --home before the command is moved behind it before parsing.
  std::string ignoredHome;
  app.add_option("--home", ignoredHome,
                 "Directory holding the simulated device, for the command that follows")
      ->type_name("DIR");
  app.footer(
      "Example:\n  zelkpush demo\n  zelkpush run examples/payloads/plain.json\n"
      "  zelkpush help run\n"
      "Every command has --help with its own example.");
  const std::vector<Command> commands = {
      addRunCommand(app, io),       addDeliveredCommand(app, io), addDemoCommand(app, io),
      addServeMockCommand(app, io), addSettingsCommand(app, io),  addLogCommand(app, io),
      addCacheCommand(app, io),     addCheckCommand(app, io),     addReplayCommand(app, io)};
  std::vector<std::string> helpTopics;
  CLI::App* help = app.add_subcommand("help", "Print the help of a command");
  help->add_option("COMMAND", helpTopics, "A command, and a subcommand of it")
      ->type_name("COMMAND");
  help->footer("Example:\n  zelkpush help\n  zelkpush help settings set");
  allowExtrasEverywhere(app);

  std::vector<std::string> given(args.begin() + (args.empty() ? 0 : 1), args.end());
  try {
    given = prepareArguments(app, given);
    std::vector<const char*> argv = {"zelkpush"};
    for (const std::string& argument : given) argv.push_back(argument.c_str());
    app.parse(static_cast<int>(argv.size()), argv.data());
    rejectExtras(app);
  } catch (const CLI::CallForHelp&) {
    out << app.help();  // CLI11 hands on to the chosen subcommand
    return kExitDelivered;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return kExitDelivered;
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << "\n";
    return kExitDelivered;
  } catch (const CLI::ParseError& error) {
    err << "zelkpush: " << parseErrorMessage(app, error) << " (see " << helpHint(app) << ")\n";
    return kExitUsage;
  } catch (const UsageError& error) {
    err << "zelkpush: " << error.what() << "\n";
    return kExitUsage;
  }

  try {
    if (help->parsed()) return printHelpFor(app, helpTopics, io);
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
