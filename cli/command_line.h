// The parts of command-line handling CLI11 leaves to the tool: a --home given before the command,
// "did you mean" for a mistyped command or option, unexpected arguments quoted in the order
// given, messages that name the command once, and the closest of a set of names. Pure functions
// over a CLI11 app; one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace zelk::cli {

// The subcommand of `app` with this name, or null.
CLI::App* findSubcommand(CLI::App& app, const std::string& name);

// The candidate nearest to `text` (edit distance), when near enough to be a likely typo.
std::optional<std::string> closestName(const std::string& text,
                                       const std::vector<std::string>& candidates);

// "unknown command 'x' of zelkpush (did you mean 'y'?)".
std::string unknownCommandMessage(CLI::App& parent, const std::string& parentPath,
                                  const std::string& name);

// Checks the command names among the arguments (UsageError for an unknown one, with the closest
// known name) and moves a --home given before the command behind it, so every command reads it
// as its own. Arguments without the program name, in the order given.
std::vector<std::string> prepareArguments(CLI::App& app, const std::vector<std::string>& args);

// Lets every (sub)command keep the arguments it does not know, so rejectExtras can name them in
// the order given (CLI11's own message lists them in reverse).
void allowExtrasEverywhere(CLI::App& app);
// Throws CLI::ExtrasError naming the arguments no command took, in order.
void rejectExtras(CLI::App& app);

// The message for a parse error (the caller adds the "zelkpush: " every message starts with and
// the help of the command, which names it): an unknown option is named, with the closest known
// one, before a missing argument it displaced; an option given twice says so.
std::string parseErrorMessage(CLI::App& app, const CLI::ParseError& error);

// A system version: one to three whole numbers joined by dots ("17", "17.0", "16.4.1").
CLI::Validator versionValidator();

// A count: a whole number, 0 or more.
CLI::Validator countValidator();

// "zelkpush settings set --help" for the command the arguments chose.
std::string helpHint(CLI::App& app);

}  // namespace zelk::cli
