// Test support: a fresh object graph of the extension (platform on a temporary home, settings
// reader, communication builder without the avatar cache, push extension, entry), built by the
// library's composition root with the short waits of shortTimeouts(), so no test touches the
// process-wide singletons. Build and drop it on the test's thread.
#pragma once

#include <memory>
#include <string>

#include "tests/support/temp_home.h"
#include "zelkpush/communication/push_communication.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::testing {

struct ExtensionGraph : zelk::ExtensionGraph {
  explicit ExtensionGraph(const std::string& home, DeviceFacts facts = {},
                          Timeouts timeouts = shortTimeouts())
      : ExtensionGraph(
            makeLinuxPlatform(LinuxPlatformOptions{home, std::move(facts), timeouts, {}})) {}

  // On a given platform (e.g. the Linux one with a service swapped for a fake).
  explicit ExtensionGraph(Platform givenPlatform)
      : zelk::ExtensionGraph(makeExtensionGraph(std::move(givenPlatform),
                                                CommunicationParts::kWithoutAvatarCache)) {}
};

}  // namespace zelk::testing
