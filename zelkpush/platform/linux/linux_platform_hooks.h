// What a tool may add when it builds the real Linux platform: a wrapper around the file system
// every service of the platform uses (the device, its stores, the notification centre ...), to
// watch or restrict each file operation, and libcurl connect-to entries that send a host's
// connections to another address. Plain values; build the platform from one thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelkpush/platform/platform.h"

namespace zelk {

struct LinuxPlatformHooks {
  // Empty: the file system as it is.
  std::function<std::shared_ptr<FileSystem>(std::shared_ptr<FileSystem>)> wrapFiles;
  // CURLOPT_CONNECT_TO entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT". The URLs, and with
  // them the Host header and the TLS names, stay as they are.
  std::vector<std::string> connectTo;
};

Platform makeLinuxPlatform(const LinuxPlatformOptions& options, const LinuxPlatformHooks& hooks);

}  // namespace zelk
