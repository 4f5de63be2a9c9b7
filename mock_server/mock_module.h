// The mock push server module's entry points: the tool loads zelkpush-mock-server.so (the server
// and cpp-httplib) only when a command needs a server, and finds these two functions in it.
// The stamp ties a module to the build that made it, so a module from another build is refused
// rather than misread. Constants only: any thread.
#pragma once

#include "mock_server/push_server.h"
#include "zelkpush/version.h"

namespace zelk::mock {

// The module's file name, beside the tool in a build folder, in <libdir>/zelkpush when installed.
inline constexpr const char* kModuleFileName = "zelkpush-mock-server.so";
inline constexpr const char* kModuleStampSymbol = "zelkpush_mock_module_stamp";
inline constexpr const char* kModuleCreateSymbol = "zelkpush_mock_server_create";
// The version and the compiler: the interface's layout is the same when both match.
inline constexpr const char* kModuleStamp = ZELKPUSH_VERSION_STRING " " __VERSION__;

using ModuleStampFunction = const char* (*)();
// A new server that is not started yet, or null when it cannot be made.
using ModuleCreateFunction = PushServer* (*)(const MockPushServerOptions* options);

}  // namespace zelk::mock
