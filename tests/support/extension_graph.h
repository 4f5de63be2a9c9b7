// Test support: a fresh object graph of the extension (platform on a temporary home, settings
// reader, communication builder, push extension) with the short waits of shortTimeouts(), so no
// test touches the process-wide singletons. Build and drop it on the test's thread.
#pragma once

#include <memory>
#include <string>

#include "tests/support/temp_home.h"
#include "zelkpush/communication/push_communication.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::testing {

struct ExtensionGraph {
  explicit ExtensionGraph(const std::string& home, DeviceFacts facts = {},
                          Timeouts timeouts = shortTimeouts())
      : ExtensionGraph(
            makeLinuxPlatform(LinuxPlatformOptions{home, std::move(facts), timeouts, Limits{}})) {}

  // On a given platform (e.g. the Linux one with a service swapped for a fake).
  explicit ExtensionGraph(Platform givenPlatform)
      : platform(std::move(givenPlatform)),
        retrieve(std::make_shared<ZELKPushRetrieve>(platform)),
        communication(std::make_shared<ZELKPushCommunication>(platform, nullptr, nullptr, nullptr)),
        extension(std::make_shared<ZELKPushExtension>(platform, retrieve, communication)) {}

  Platform platform;
  std::shared_ptr<ZELKPushRetrieve> retrieve;
  std::shared_ptr<ZELKPushCommunication> communication;
  std::shared_ptr<ZELKPushExtension> extension;
};

}  // namespace zelk::testing
