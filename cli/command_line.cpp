/*
 * Wraps CLI11's parse on both sides. Before it, prepareArguments walks the raw arguments down the
 * subcommand tree, stops a mistyped command with UsageError and puts a leading --home behind the
 * command. After it, rejectExtras turns what no command took into an error, which needs
 * allowExtrasEverywhere to have run on the finished tree before the parse. The message functions
 * read the chosen commands back from the parsed app, so they name the right command only after
 * CLI11 has recorded it.
 */
#include "cli/command_line.h"

#include <algorithm>

#include "cli/commands.h"

namespace zelk::cli {

namespace {

// The filter makes CLI11 go through the declared subcommands. Without one, get_subcommands() gives
// only those the parse chose, which is what chosenCommand and commandPath walk along.
std::vector<CLI::App*> subcommandsOf(CLI::App& app) {
  return app.get_subcommands([](CLI::App*) { return true; });
}

// Levenshtein distance with a single row: after round i, row[j] is the cost of turning the first i
// characters of a into the first j of b. A swap costs two edits: "rnu" to "run" gives 2.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before the cell is overwritten: it is the diagonal of the next column.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The extras of the deepest chosen command and of every command above it, in order.
// The "--" that ends the options is no argument of its own (CLI11 keeps it among the extras).
std::vector<std::string> extrasOf(CLI::App& app) {
  std::vector<std::string> extras = app.remaining(/*recurse=*/true);
  const auto separator = std::find(extras.begin(), extras.end(), "--");
  // Only the first "--" goes; a later one stays among the extras.
  if (separator != extras.end()) extras.erase(separator);
  return extras;
}

// The deepest command the arguments chose.
CLI::App& chosenCommand(CLI::App& app) {
  // With no command chosen the loop does not run and the app itself is the answer.
  CLI::App* current = &app;
  for (auto chosen = current->get_subcommands(); !chosen.empty();
       chosen = current->get_subcommands()) {
    current = chosen.front();
  }
  return *current;
}

// Same walk as chosenCommand, collecting names: "zelkpush cache stats" once stats is parsed, plain
// "zelkpush" when nothing was chosen.
std::string commandPath(CLI::App& app) {
  std::string path = "zelkpush";
  CLI::App* current = &app;
  for (auto chosen = current->get_subcommands(); !chosen.empty();
       chosen = current->get_subcommands()) {
    current = chosen.front();
    path += " " + current->get_name();
  }
  return path;
}

// A lone "-" does not count, since commands take it as standard input; "-5" does.
bool looksLikeOption(const std::string& argument) {
  return argument.size() > 1 && argument[0] == '-' && argument != "--";
}

// "unknown option '--hme' (did you mean '--home'?)" for the command the arguments chose.
std::string unknownOptionMessage(CLI::App& app, const std::string& argument) {
  // "--hme=/tmp" is cut to "--hme". Without "=" find gives npos and substr keeps the whole text.
  const std::string name = argument.substr(0, argument.find('='));
  std::vector<std::string> known;
  for (const CLI::Option* option : chosenCommand(app).get_options()) {
    // CLI11 keeps names without their dashes; they are put back so the distance is measured
    // against what was typed.
    for (const auto& longName : option->get_lnames()) known.push_back("--" + longName);
    for (const auto& shortName : option->get_snames()) known.push_back("-" + shortName);
  }
  std::string message = "unknown option '" + name + "'";
  if (const auto suggestion = closestName(name, known)) {
    message += " (did you mean '" + *suggestion + "'?)";
  }
  return message;
}

// CLI11 says "--home: At Most 1 required but received 2" for an option given twice.
std::optional<std::string> repeatedOptionMessage(const CLI::ParseError& error) {
  // Turns the CLI11 text into "--home was given 2 times: give it once". It depends on CLI11's
  // exact wording: if the marker is not found, parseErrorMessage falls through to its other cases.
  if (!dynamic_cast<const CLI::ArgumentMismatch*>(&error)) return std::nullopt;
  const std::string text = error.what();
  const std::string marker = ": At Most 1 required but received ";
  const auto at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  return text.substr(0, at) + " was given " + text.substr(at + marker.size()) +
         " times: give it once";
}

// Tells prepareArguments whether the next argument belongs to this option, so that a value is not
// taken for a command name. "--home=DIR" already carries its value, and an option the command does
// not know counts as taking none.
bool takesValue(CLI::App& app, const std::string& argument) {
  if (argument.find('=') != std::string::npos) return false;
  const CLI::Option* option = app.get_option_no_throw(argument);
  return option && option->get_type_size_min() > 0;
}

// rfind from position 0 is a prefix test, so "--home=" matches with any value but "--homes" does
// not.
bool isHomeOption(const std::string& argument) {
  return argument == "--home" || argument.rfind("--home=", 0) == 0;
}

}  // namespace

CLI::App* findSubcommand(CLI::App& app, const std::string& name) {
  for (CLI::App* command : subcommandsOf(app)) {
    if (command->get_name() == name) return command;
  }
  return nullptr;
}

std::optional<std::string> closestName(const std::string& text,
                                       const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  std::size_t bestDistance = 0;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = editDistance(text, candidate);
    // Strictly smaller, so the first of several equally near candidates wins.
    if (!best || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  // A third of the name (at least two edits) still reads as a typo; more is another word.
  const std::size_t allowed = std::max<std::size_t>(2, text.size() / 3);
  // No candidates leave best empty. A 12-character text allows 4 edits; "stat" allows 2, enough
  // for "stats" (1) but not for "clear" (4).
  if (!best || bestDistance > allowed) return std::nullopt;
  return best;
}

// Gives either one suggestion or, when closestName finds nothing near, the whole list of the
// parent's commands.
std::string unknownCommandMessage(CLI::App& parent, const std::string& parentPath,
                                  const std::string& name) {
  std::vector<std::string> names;
  for (CLI::App* command : subcommandsOf(parent)) names.push_back(command->get_name());
  std::string message = "'" + name + "' is not a command of " + parentPath;
  if (const auto suggestion = closestName(name, names)) {
    message += " (did you mean '" + *suggestion + "'?)";
  } else {
    std::string list;
    for (const auto& known : names) list += (list.empty() ? "" : ", ") + known;
    message += " (commands: " + list + ")";
  }
  return message;
}

// Keeps the order of everything except a --home met before any command, which waits in
// leadingHome. For "--home d cache stats --json", result becomes "cache stats --json" with
// afterCommand 2, and the final insert gives "cache stats --home d --json".
std::vector<std::string> prepareArguments(CLI::App& app, const std::vector<std::string>& args) {
  std::vector<std::string> result;
  std::vector<std::string> leadingHome;
  std::size_t afterCommand = 0;  // where a leading --home goes
  CLI::App* current = &app;
  std::string path = "zelkpush";
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& argument = args[i];
    // Nothing after "--" is an option or a command name; the rest is copied unchanged below.
    if (argument == "--") break;
    if (!argument.empty() && argument[0] == '-') {
      // Asked of the command reached so far, as the same option may differ between commands. An
      // option at the very end is passed on without its value, for CLI11 to judge.
      const bool value = takesValue(*current, argument) && i + 1 < args.size();
      std::vector<std::string>& target =
          current == &app && isHomeOption(argument) ? leadingHome : result;
      target.push_back(argument);
      if (value) target.push_back(args[++i]);
      continue;
    }
    // A command without subcommands takes its own arguments, so a word such as a file name must
    // not be checked as a command.
    if (subcommandsOf(*current).empty()) break;
    CLI::App* next = findSubcommand(*current, argument);
    if (!next) throw UsageError(unknownCommandMessage(*current, path, argument));
    current = next;
    path += " " + argument;
    result.push_back(argument);
    afterCommand = result.size();
  }
  result.insert(result.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // With no command afterCommand is still 0, and --home goes back to the front.
  result.insert(result.begin() + static_cast<std::ptrdiff_t>(afterCommand), leadingHome.begin(),
                leadingHome.end());
  return result;
}

// Reaches only subcommands that already exist, so call it after the last one is added.
void allowExtrasEverywhere(CLI::App& app) {
  app.allow_extras();
  for (CLI::App* command : subcommandsOf(app)) allowExtrasEverywhere(*command);
}

// Call after the parse, which fills the extras. CLI11 raises no error for them itself once they
// are allowed.
void rejectExtras(CLI::App& app) {
  const auto extras = extrasOf(app);
  if (!extras.empty()) throw CLI::ExtrasError(commandPath(app), extras);
}

std::string parseErrorMessage(CLI::App& app, const CLI::ParseError& error) {
  // With extras allowed, an unknown option may have taken the place of a required argument: the
  // option is what the user got wrong, and so it is among unexpected arguments.
  if (dynamic_cast<const CLI::RequiredError*>(&error) ||
      dynamic_cast<const CLI::ExtrasError*>(&error)) {
    // For "zelkpush log --limt 5" the extras are "--limt" and "5"; only the option is reported,
    // since the stray "5" follows from it.
    const auto extras = extrasOf(app);
    for (const auto& extra : extras) {
      if (looksLikeOption(extra)) return unknownOptionMessage(app, extra);
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
      std::string list;
      for (const auto& extra : extras) list += (list.empty() ? "" : " ") + extra;
      return "the following arguments were not expected: " + list;
    }
  }
  if (const auto repeated = repeatedOptionMessage(error)) return *repeated;
  // CLI11 says "A subcommand is required": name them.
  CLI::App& chosen = chosenCommand(app);
  // A missing argument is a RequiredError too, so the list is given only where a subcommand was
  // still to be chosen: "zelkpush cache" gives "name a command of zelkpush cache: stats, trim,
  // clear".
  if (dynamic_cast<const CLI::RequiredError*>(&error) && !subcommandsOf(chosen).empty() &&
      chosen.get_subcommands().empty()) {
    std::string list;
    for (CLI::App* command : subcommandsOf(chosen)) {
      list += (list.empty() ? "" : ", ") + command->get_name();
    }
    return "name a command of " + commandPath(app) + ": " + list;
  }
  return error.what();
}

CLI::Validator versionValidator() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        // One to three whole numbers joined by dots, as the system reports its version.
        std::size_t parts = 0;
        std::size_t start = 0;
        for (;;) {
          const std::size_t dot = text.find('.', start);
          // On the last part dot is npos; the count is then far too large and substr stops at the
          // end of the text.
          const std::string part = text.substr(start, dot - start);
          // Nine digits at most keep each number within a 32-bit int.
          const bool digits = !part.empty() && part.size() <= 9 &&
                              part.find_first_not_of("0123456789") == std::string::npos;
          if (!digits || ++parts > 3) {
            return "must be a version such as 17.0 or 16.4.1 (one to three whole numbers "
                   "joined by dots), not '" +
                   text + "'";
          }
          if (dot == std::string::npos) return std::string();
          start = dot + 1;
        }
      },
      "");  // no description: help would print the type twice ("VERSION:VERSION")
}

// Checks digits only, so signs, spaces and an empty text are refused. There is no upper bound
// here: a number too large for the option's type is left to CLI11's conversion.
CLI::Validator countValidator() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        const bool digits =
            !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        return digits ? std::string() : "must be a whole number, 0 or more, not '" + text + "'";
      },
      "");
}

std::string helpHint(CLI::App& app) {
  return commandPath(app) + " --help";
}

}  // namespace zelk::cli
