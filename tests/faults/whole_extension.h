// Test support for the fault tests: the whole extension as a device runs it, built by the
// library's composition root on one platform. Build on the test's thread.
#pragma once

#include <memory>

#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/platform/platform.h"

namespace zelk::faults {

inline std::shared_ptr<ZELKPushExtension> makeWholeExtension(const Platform& platform) {
  return makeExtensionGraph(platform).extension;
}

}  // namespace zelk::faults
