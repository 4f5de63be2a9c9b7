// The entry points of zelkpush-mock-server.so. C linkage, so the tool can find them by name;
// everything else in the module stays hidden (see CMakeLists.txt).
#include "mock_server/mock_module.h"

#include <exception>

#include "mock_server/mock_push_server.h"

#define ZELKPUSH_MODULE_EXPORT __attribute__((visibility("default")))

extern "C" {

ZELKPUSH_MODULE_EXPORT const char* zelkpush_mock_module_stamp() {
  return zelk::mock::kModuleStamp;
}

ZELKPUSH_MODULE_EXPORT zelk::mock::PushServer* zelkpush_mock_server_create(
    const zelk::mock::MockPushServerOptions* options) {
  try {
    return new zelk::mock::MockPushServer(*options);
  } catch (const std::exception&) {
    return nullptr;  // an exception must not cross the module's C boundary
  }
}

}  // extern "C"
