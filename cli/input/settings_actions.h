// What `zelkpush settings get|set|unset|list` does with the app group's shared settings: checks
// the key, the value and the group before anything is written, changes the store as the host
// application would, and prints the result for people or as JSON. One thread.
#pragma once

#include <string>

#include "cli/commands.h"
#include "cli/input/device_options.h"
#include "cli/report/output_mode.h"
#include "zelkpush/entry/notification_service.h"

namespace zelk::cli {

struct SettingsOptions {
  DeviceOptions device;
  OutputMode output;
  std::string group = kZELKStoreAppGroup;
  bool file = false;
  std::string type = "string";
  std::string key;
  std::string value;
};

enum class SettingsAction { kGet, kSet, kUnset, kList };

// Runs one action; a store that cannot be read or written is one line on standard error and
// exit 1. Returns the exit status.
int runSettings(SettingsAction action, const SettingsOptions& options, const Streams& io);

}  // namespace zelk::cli
