/*
 * Binds the command line to a simulated device and builds the Linux platform from the result.
 * Parsing writes into a DeviceOptions record; platformOptions then resolves the home and gathers
 * the facts, and the read-only and writable variants differ only in the file system wrapper they
 * hook in. Building a platform therefore refuses an empty --home, just as the home checks do. Of
 * the functions here, prepareHome is the one that creates the folder itself, while homeExists
 * merely looks. The record must outlive the parser, and the notice stream must outlive any
 * writable platform made with it.
 */
#include <CLI/CLI.hpp>

#include "cli/input/device_options.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/input/read_only_files.h"
#include "zelkpush/platform/forwarding_file_system.h"
#include "zelkpush/platform/linux/linux_platform_hooks.h"

namespace zelk::cli {

// The flag separates an empty --home from one left out. A script passing an unset variable,
// `--home "$DIR"`, is refused here instead of quietly working on the default device.
std::string DeviceOptions::homePath() const {
  if (homeGiven && home.empty()) {
    throw UsageError("--home is empty: name the device's folder, or leave the option out");
  }
  return homeGiven ? home : defaultHomeDirectory();
}

void DeviceOptions::prepareHome() const {
  const std::string path = homePath();
  std::error_code code;
  // An existing folder is no error here, so this can be repeated. Missing parents are created as
  // well.
  std::filesystem::create_directories(path, code);
  if (code) throw UsageError("cannot make the home '" + path + "': " + code.message());
  if (!std::filesystem::is_directory(path, code)) {
    throw UsageError("the home '" + path + "' is not a folder");
  }
  // Creating an entry in a folder takes both write and search permission, so both are asked for.
  // Testing now turns a later failure in the middle of a run into a usage error.
  if (::access(path.c_str(), W_OK | X_OK) != 0) {
    throw UsageError("cannot write in the home '" + path + "': " + std::strerror(errno));
  }
}

bool DeviceOptions::homeExists() const {
  const std::string path = homePath();
  std::error_code code;
  // One query answers both questions below, so they describe the same moment. Links are followed:
  // a link to a folder passes as a home.
  const auto status = std::filesystem::status(path, code);
  if (!std::filesystem::exists(status)) return false;
  if (!std::filesystem::is_directory(status)) {
    throw UsageError("the home '" + path + "' is not a folder (a simulated device is a folder)");
  }
  return true;
}

Platform DeviceOptions::readOnlyPlatform() const {
  LinuxPlatformHooks hooks;
  // The wrapper goes around the platform's own file system, so what uses the platform's files goes
  // through it and needs no read-only mode of its own.
  hooks.wrapFiles = [](std::shared_ptr<FileSystem> files) -> std::shared_ptr<FileSystem> {
    return std::make_shared<ReadOnlyFileSystem>(std::move(files));
  };
  return makeLinuxPlatform(platformOptions(), hooks);
}

namespace {

// Names each unreadable store kept aside, so the user learns where the data went. The extension
// may keep one aside on any of its threads: the lines are written under a lock.
class KeptAsideNotices : public ForwardingFileSystem {
 public:
  // Holds the stream by reference, so the stream must outlive this object and the threads that use
  // it.
  KeptAsideNotices(std::shared_ptr<FileSystem> inner, std::ostream& notices)
      : ForwardingFileSystem(std::move(inner)), notices_(notices) {}
  void keptAside(const std::string& store, const std::string& copy,
                 const std::string& problem) override {
    // Forwarded first, so the wrapped file system has done its part before the notice is written,
    // and outside the lock, which covers only the output.
    ForwardingFileSystem::keptAside(store, copy, problem);
    std::lock_guard lock(mutex_);
    // The bracketed part appears only when there is a reason: "bad header" gives "it could not be
    // read (bad header); kept as COPY", an empty one "it could not be read; kept as COPY".
    notices_ << "zelkpush: " << store << ": it could not be read"
             << (problem.empty() ? "" : " (" + problem + ")") << "; kept as " << copy << "\n";
  }

 private:
  std::ostream& notices_;
  std::mutex mutex_;
};

}  // namespace

// Lets other code add the notices without seeing the class. The wrapper shares ownership of
// `files`.
std::shared_ptr<FileSystem> withKeptAsideNotices(std::shared_ptr<FileSystem> files,
                                                 std::ostream& notices) {
  return std::make_shared<KeptAsideNotices>(std::move(files), notices);
}

Platform DeviceOptions::writablePlatform(std::ostream& notices) const {
  LinuxPlatformHooks hooks;
  hooks.wrapFiles = [&notices](std::shared_ptr<FileSystem> files) {
    return withKeptAsideNotices(std::move(files), notices);
  };
  return makeLinuxPlatform(platformOptions(), hooks);
}

LinuxPlatformOptions DeviceOptions::platformOptions() const {
  LinuxPlatformOptions options;
  options.home = homePath();
  options.facts = facts;
  // Must follow the copy of the facts, which would otherwise overwrite it. The list becomes
  // exactly one language, replacing any the facts held.
  options.facts.preferredLanguages = {language};
  options.timeouts.serviceTimeBudget = timeLimit;
  return options;
}

// The flag is set by a hook on the parsed value, so it stays false when the option is absent, and
// homePath then uses the default.
void addHomeOption(CLI::App& command, DeviceOptions& options) {
  // Several subcommands may share one options record; only the one parsed sets the flag.
  command
      .add_option("--home", options.home,
                  "Directory holding the simulated device (default: $ZELKPUSH_HOME, else "
                  "~/.local/share/zelkpush)")
      ->type_name("DIR")
      ->each([&options](const std::string&) { options.homeGiven = true; });
}

void addDeviceOptions(CLI::App& command, DeviceOptions& options) {
  DeviceFacts& facts = options.facts;
  // The field is dereferenced to show its default, so DeviceFacts must start with a value in it;
  // the same holds for the app version and the region below. Making one of them empty by default
  // means changing its line here.
  command.add_option("--bundle-id", facts.bundleIdentifier, "Bundle identifier of the extension")
      ->type_name("ID")
      ->default_str(*facts.bundleIdentifier);
  command.add_option("--app-version", facts.shortVersion, "Short version of the app")
      ->type_name("VERSION")
      ->default_str(*facts.shortVersion);
  command.add_option("--system-name", facts.systemName, "Name of the operating system")
      ->type_name("NAME")
      ->capture_default_str();
  // The extension compares the version by its numbers (messages need 15.0 or later), so a
  // version it cannot read would quietly change what it does.
  command.add_option("--os-version", facts.systemVersion, "Version of the operating system")
      ->type_name("VERSION")
      ->check(versionValidator())
      ->capture_default_str();
  command.add_option("--region", facts.regionCode, "Region code of the current locale")
      ->type_name("CC")
      ->default_str(*facts.regionCode);
  command.add_option("--language", options.language, "First preferred language")
      ->type_name("TAG")
      ->capture_default_str();
  command
      .add_option("--time-limit", options.timeLimit,
                  "Seconds the extension gets before the best content so far is shown")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            double seconds = 0;
            const bool number = CLI::detail::lexical_cast(text, seconds);
            // An empty string means accepted. "0" and "-5" fail the comparison, as does "nan",
            // which compares false with everything; "inf" passes it and is stopped by isfinite.
            // Text that is no number fails at the conversion.
            return number && seconds > 0 && std::isfinite(seconds)
                       ? std::string()
                       : "must be a positive number of seconds, not '" + text + "'";
          },
          ""))  // the type name says it; a description would print it twice
      ->type_name("SECONDS")
      ->capture_default_str();
}

}  // namespace zelk::cli
