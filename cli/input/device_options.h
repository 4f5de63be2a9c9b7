// The simulated device the commands run on: the home option every command shares and the device
// facts of `zelkpush run`, turned into the options of the Linux platform. One thread.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "zelkpush/platform/platform.h"

// CLI11 is included only where options are added: it costs seconds to compile in every file.
namespace CLI {
class App;
}  // namespace CLI

namespace zelk::cli {

struct DeviceOptions {
  std::string home;        // not given: $ZELKPUSH_HOME, else ~/.local/share/zelkpush
  bool homeGiven = false;  // --home was on the command line (perhaps empty)
  DeviceFacts facts;
  std::string language = "en-US";
  double timeLimit = 30;  // seconds granted to the extension

  // The home the command works on. UsageError when --home was given empty.
  std::string homePath() const;
  // The platform options these values describe.
  LinuxPlatformOptions platformOptions() const;
  // The platform for a command that only reads: nothing is created or written under the home.
  Platform readOnlyPlatform() const;
  // The platform for a command that changes the device: every unreadable store it keeps aside
  // is named on `notices` (standard error), one line each.
  Platform writablePlatform(std::ostream& notices) const;
  // For commands that write: makes the home when missing and checks that it is a folder the tool
  // may write in; UsageError (one line) when not, before anything runs.
  void prepareHome() const;
  // For commands that only read: true when the home exists (a missing one reads as empty);
  // UsageError when something other than a folder is there.
  bool homeExists() const;
};

// --home DIR
// The file system with every unreadable store it keeps aside named on `notices` (standard
// error), one line each: "zelkpush: <store>: it could not be read (<why>); kept as <copy>".
std::shared_ptr<FileSystem> withKeptAsideNotices(std::shared_ptr<FileSystem> files,
                                                 std::ostream& notices);

void addHomeOption(CLI::App& command, DeviceOptions& options);
// --bundle-id, --app-version, --system-name, --os-version, --region, --language, --time-limit
void addDeviceOptions(CLI::App& command, DeviceOptions& options);

}  // namespace zelk::cli
