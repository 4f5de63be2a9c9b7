// The simulated device the commands run on: the home option every command shares and the device
// facts of `zelkpush run`, turned into the options of the Linux platform. One thread.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "zelkpush/platform/platform.h"

namespace zelk::cli {

struct DeviceOptions {
  std::string home;  // empty: $ZELKPUSH_HOME, else ~/.local/share/zelkpush
  DeviceFacts facts;
  std::string language = "en-US";
  double timeLimit = 30;  // seconds granted to the extension

  // The platform options these values describe.
  LinuxPlatformOptions platformOptions() const;
};

// --home DIR
void addHomeOption(CLI::App& command, DeviceOptions& options);
// --bundle-id, --app-version, --system-name, --os-version, --region, --language, --time-limit
void addDeviceOptions(CLI::App& command, DeviceOptions& options);

}  // namespace zelk::cli
