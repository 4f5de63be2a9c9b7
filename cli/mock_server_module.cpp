/*
 * Finds the mock server's shared library near the running tool, loads it and has it make a server.
 * Each candidate path is tried in turn, and the reason for each rejection is gathered for the one
 * error thrown when none fits. The build stamp is compared before the factory is handed out,
 * because the options and the server object cross the library boundary and both sides must agree
 * on their layout.
 */
#include "cli/mock_server_module.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "mock_server/mock_module.h"

namespace zelk::cli {

namespace {

namespace fs = std::filesystem;

// Where the module may be, in the order tried.
std::vector<fs::path> moduleCandidates() {
  std::error_code error;
  // The link names the running executable itself, however it was started. For /usr/bin/zelkpush
  // the folders tried are /usr/bin, /usr and then the library folder under /usr.
  const fs::path tool = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path folder = tool.parent_path();
  return {folder / mock::kModuleFileName, folder.parent_path() / mock::kModuleFileName,
          folder.parent_path() / ZELKPUSH_INSTALL_LIBDIR / "zelkpush" / mock::kModuleFileName};
}

// The loaded module's factory. The module stays loaded for the rest of the process: its server
// threads and the objects it made may outlive any one caller.
mock::ModuleCreateFunction loadModule() {
  std::string tried;
  for (const fs::path& candidate : moduleCandidates()) {
    std::error_code error;
    if (!fs::is_regular_file(candidate, error)) {
      tried += "; " + candidate.string() + ": not there";
      continue;
    }
    // RTLD_NOW makes a module with unresolved functions fail here and not in a later call;
    // RTLD_LOCAL keeps its symbols from being used to resolve other libraries.
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* reason = dlerror();
      tried += "; " + candidate.string() + ": " + (reason ? reason : "cannot be loaded");
      continue;
    }
    auto stamp =
        reinterpret_cast<mock::ModuleStampFunction>(dlsym(module, mock::kModuleStampSymbol));
    auto create =
        reinterpret_cast<mock::ModuleCreateFunction>(dlsym(module, mock::kModuleCreateSymbol));
    // A missing symbol and a differing stamp are both rejected with the same message.
    if (stamp != nullptr && create != nullptr && std::strcmp(stamp(), mock::kModuleStamp) == 0) {
      return create;
    }
    tried += "; " + candidate.string() + ": made by another build of zelkpush";
    dlclose(module);
  }
  throw UsageError(
      std::string("the mock push server module ") + mock::kModuleFileName +
      " was not found beside the tool or in its library folder (" +
      (tried.empty() ? std::string("the tool's own path is unknown") : tried.substr(2)) + ")");
}

}  // namespace

std::unique_ptr<mock::PushServer> makeMockPushServer(const mock::MockPushServerOptions& options) {
  const mock::ModuleCreateFunction create = loadModule();
  // The factory returns a raw pointer that the caller owns from here on; deleting it later still
  // needs the module's code, which stays loaded.
  std::unique_ptr<mock::PushServer> server(create(&options));
  if (!server) throw UsageError("the mock push server module could not make a server");
  return server;
}

}  // namespace zelk::cli
