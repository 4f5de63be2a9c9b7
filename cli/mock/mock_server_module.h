// Makes the mock push server for `run --mock`, `demo` and `serve-mock` from the module
// zelkpush-mock-server.so, loaded the first time a command asks for a server. The module is looked
// for beside the tool and in <libdir>/zelkpush next to an installed tool, never on a path from
// the environment; one in a folder others may change, owned by another user or of another build
// is refused before any of its code runs (module_file.h). Only C types and JSON text cross into
// the module (mock_server/mock_module.h). Any thread.
#pragma once

#include <memory>

#include "mock_server/push_server.h"

namespace zelk::cli {

// A server not started yet. UsageError, saying where it looked, when no usable module is found.
std::unique_ptr<mock::PushServer> makeMockPushServer(const mock::MockPushServerOptions& options);

}  // namespace zelk::cli
