// zelkpush settings get|set|unset|list: reads and writes the app group's shared settings the way
// the host application does (the suite's user defaults, or "push_extension.plist" with --file),
// so a device can be prepared for the extension without the app.
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/input/device_options.h"
#include "cli/input/settings_actions.h"
#include "cli/input/settings_keys.h"
#include "cli/report/output_mode.h"

namespace zelk::cli {

namespace {

// Builds the list from the alias table itself, one "alias = key" line each, so a short name added
// to the table appears in the help without an edit here.
std::string aliasHelp() {
  std::string text = "KEY may be a short name:";
  for (const auto& [alias, key] : settingsKeyAliases()) text += "\n  " + alias + " = " + key;
  return text;
}

// Called once for each subcommand, always with the same record, so the action reads one place
// whichever subcommand was used. The options belong to the subcommand and therefore follow its
// name, as in `settings get --group ID KEY`. The record must outlive the parser, which keeps
// references to its fields.
void addStoreOptions(CLI::App& command, SettingsOptions& options) {
  addHomeOption(command, options.device);
  addOutputOptions(command, options.output);
  command.add_option("--group", options.group, "App group identifier")
      ->type_name("ID")
      ->capture_default_str();
  command.add_flag("--file", options.file,
                   "Use the group's push_extension.plist instead of its user defaults");
}

}  // namespace

Command addSettingsCommand(CLI::App& app, const Streams& io) {
  auto options = std::make_shared<SettingsOptions>();
  CLI::App* command = app.add_subcommand(
      "settings", "Read or write the app group's shared settings as the host application does");
  // Exactly one subcommand must be named: `zelkpush settings` alone is a parse error. The action
  // depends on this, because it takes "none of the other three" to mean list.
  command->require_subcommand(1);
  command->footer(aliasHelp() +
                  "\n\nExample:\n  zelkpush settings set user-id acct-ann\n"
                  "  zelkpush settings set uid-flag 5 --file --type int\n"
                  "  zelkpush settings list");

  CLI::App* get = command->add_subcommand("get", "Print the value stored under KEY");
  addStoreOptions(*get, *options);
  get->add_option("KEY", options->key, "Settings key or short name")->type_name("KEY")->required();
  get->footer("Example:\n  zelkpush settings get push-host");

  CLI::App* set = command->add_subcommand("set", "Store VALUE under KEY");
  addStoreOptions(*set, *options);
  set->add_option("KEY", options->key, "Settings key or short name")->type_name("KEY")->required();
  set->add_option("VALUE", options->value, "The value (see --type)")
      ->type_name("VALUE")
      ->required();
  // Only the type's name is checked here, with exact spelling, so "Int" is refused. Whether VALUE
  // fits the type is not tested during parsing: `set uid-flag abc --type int` gets past this
  // check.
  set->add_option("--type", options->type, "How to store VALUE")
      ->type_name("TYPE")
      ->check(CLI::IsMember({"string", "int", "bool", "json"}))
      ->capture_default_str();
  set->footer(
      "Example:\n  zelkpush settings set push-host http://127.0.0.1:8642\n"
      "  zelkpush settings set historical-user-ids '[\"acct-old\"]' --type json");

  CLI::App* unset = command->add_subcommand("unset", "Remove KEY");
  addStoreOptions(*unset, *options);
  unset->add_option("KEY", options->key, "Settings key or short name")
      ->type_name("KEY")
      ->required();
  unset->footer("Example:\n  zelkpush settings unset log");

  CLI::App* list = command->add_subcommand("list", "Print every setting of the group");
  addStoreOptions(*list, *options);
  list->footer("Example:\n  zelkpush settings list --json");

  // The subcommand pointers are owned by the parser, so the action may run only while `app` is
  // alive, and only after parsing, when parsed() has its answer. The options are reached through
  // the shared pointer, which the action keeps alive itself.
  return {command, [options, io, get, set, unset] {
            // For `settings unset log` the first two tests are false and the third picks kUnset. A
            // new subcommand needs its own test here, or it would be carried out as a list.
            const SettingsAction action = get->parsed()     ? SettingsAction::kGet
                                          : set->parsed()   ? SettingsAction::kSet
                                          : unset->parsed() ? SettingsAction::kUnset
                                                            : SettingsAction::kList;
            return runSettings(action, *options, io);
          }};
}

}  // namespace zelk::cli
