/*
 * Binds command-line options to the fields of a device record and later turns that record into the
 * options of the Linux platform. The two steps are separate in time: registration stores
 * references to the fields and shows their current values as defaults, parsing overwrites them,
 * and only then may the conversion run. The record must therefore stay at its address until
 * parsing is done.
 */
#include "cli/device_options.h"

#include <cmath>

namespace zelk::cli {

LinuxPlatformOptions DeviceOptions::platformOptions() const {
  LinuxPlatformOptions options;
  // An empty home stands for "not given" here, so the default directory takes its place.
  options.home = home.empty() ? defaultHomeDirectory() : home;
  options.facts = facts;
  // Replaces whatever list the copied facts held with a single language, so it has to come after
  // the copy.
  options.facts.preferredLanguages = {language};
  options.timeouts.serviceTimeBudget = timeLimit;
  return options;
}

void addHomeOption(CLI::App& command, DeviceOptions& options) {
  command.add_option("--home", options.home,
                     "Directory holding the simulated device (default: $ZELKPUSH_HOME, else "
                     "~/.local/share/zelkpush)");
}

void addDeviceOptions(CLI::App& command, DeviceOptions& options) {
  DeviceFacts& facts = options.facts;
  // The optional facts are dereferenced for the help text, so the bundle identifier, short version
  // and region must hold values when the options are registered.
  command.add_option("--bundle-id", facts.bundleIdentifier, "Bundle identifier of the extension")
      ->default_str(*facts.bundleIdentifier);
  command.add_option("--app-version", facts.shortVersion, "Short version of the app")
      ->default_str(*facts.shortVersion);
  command.add_option("--system-name", facts.systemName, "Name of the operating system")
      ->capture_default_str();
  command.add_option("--os-version", facts.systemVersion, "Version of the operating system")
      ->capture_default_str();
  command.add_option("--region", facts.regionCode, "Region code of the current locale")
      ->default_str(*facts.regionCode);
  command.add_option("--language", options.language, "First preferred language")
      ->capture_default_str();
  command
      .add_option("--time-limit", options.timeLimit,
                  "Seconds the extension gets before the best content so far is shown")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            // An empty string means accepted, and other text is the error shown. "2.5" passes,
            // while "0", "-1" and "abc" are refused; the finite test keeps out infinity, which is
            // greater than 0.
            double seconds = 0;
            const bool number = CLI::detail::lexical_cast(text, seconds);
            return number && seconds > 0 && std::isfinite(seconds)
                       ? std::string()
                       : "must be a positive number of seconds, not '" + text + "'";
          },
          "SECONDS"))
      ->capture_default_str();
}

}  // namespace zelk::cli
