#include "cli/mock/mock_server_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "cli/mock/module_file.h"
#include "mock_server/mock_module.h"
#include "zelkpush/base/internal/json_text.h"
#include "zelkpush/base/limits.h"

namespace zelk::cli {

namespace {

namespace fs = std::filesystem;

// Records hold request bodies the server parsed within its own limit, a few levels down.
constexpr std::size_t kRecordDepth = Limits{}.maxValueDepth + mock::kRecordListExtraDepth;

// The module's JSON text as a value; null when there is none or it is refused.
Value parseModuleJson(const char* text) {
  if (text == nullptr) return Value();
  return parseJsonValue(text, kRecordDepth).value_or(Value());
}

// Where the module may be, in the order tried: beside the tool (a build folder, where test
// binaries get a copy too) and in the library folder of the prefix the tool is installed in
// (<prefix>/bin/zelkpush, <prefix>/<libdir>/zelkpush/). Nowhere else: not the working folder,
// not a path from the environment, not a folder above the tool's.
std::vector<fs::path> moduleCandidates() {
  std::error_code error;
  const fs::path tool = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path folder = tool.parent_path();
  return {folder / mock::kModuleFileName,
          folder.parent_path() / ZELKPUSH_INSTALL_LIBDIR / "zelkpush" / mock::kModuleFileName};
}

// The loaded module's table. A module is mapped only after its folders, owner, permissions and
// build stamp were checked on the open file (module_file.h), so no code of a foreign library
// runs. It stays loaded for the rest of the process: its server threads and the servers it made
// may outlive any one caller.
const ZelkpushMockModule& loadModule() {
  std::string tried;
  for (const fs::path& candidate : moduleCandidates()) {
    ModuleCheck check = checkModuleFile(candidate, ::geteuid(), mock::kModuleStamp);
    if (!check.module) {
      tried += "; " + candidate.string() + ": " + check.problem;
      continue;
    }
    void* module = dlopen(check.module->loadPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* reason = dlerror();
      tried += "; " + candidate.string() + ": " + (reason ? reason : "cannot be loaded");
      continue;
    }
    auto stamp =
        reinterpret_cast<mock::ModuleStampFunction>(dlsym(module, mock::kModuleStampSymbol));
    auto table =
        reinterpret_cast<mock::ModuleTableFunction>(dlsym(module, mock::kModuleTableSymbol));
    if (stamp != nullptr && table != nullptr && std::strcmp(stamp(), mock::kModuleStamp) == 0 &&
        table()->size == sizeof(ZelkpushMockModule)) {
      return *table();
    }
    tried += "; " + candidate.string() + ": made by another build of zelkpush";
    dlclose(module);
  }
  // Appended piece by piece: gcc 12 warns wrongly (array-bounds) on a chain of + here.
  std::string message("no usable mock push server module ");
  message.append(mock::kModuleFileName).append(" beside the tool or in its library folder (");
  message.append(tried.empty() ? std::string("the tool's own path is unknown") : tried.substr(2));
  message.append(")");
  throw UsageError(message);
}

// A text the module handed out, freed by the module.
class ModuleText {
 public:
  ModuleText(const ZelkpushMockModule& module, char* text) : module_(module), text_(text) {}
  ~ModuleText() { module_.freeText(text_); }
  ModuleText(const ModuleText&) = delete;
  ModuleText& operator=(const ModuleText&) = delete;

  std::string str() const { return text_ ? std::string(text_) : std::string(); }
  Value json() const { return parseModuleJson(text_); }

 private:
  const ZelkpushMockModule& module_;
  char* text_;
};

// Rules are built from JSON, so their text is UTF-8; nothing is lost in the replacement mode.
std::string rulesText(const mock::MockAnswers& answers) {
  return answers.rules().dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::vector<Value> arrayOf(const Value& value) {
  if (!value.is_array()) return {};
  return value.get<std::vector<Value>>();
}

// The module's server behind the tool's interface. Records reach the stream and the listener
// through the module's callback, so no C++ object of the tool is handed to the module.
class ModuleServer : public mock::PushServer {
 public:
  ModuleServer(const ZelkpushMockModule& module, ZelkpushMockServer* server)
      : module_(module), server_(server) {
    module_.setRecordCallback(server_, &ModuleServer::onRecord, this);
  }
  ~ModuleServer() override {
    module_.stop(server_);  // no record arrives after this
    module_.setRecordCallback(server_, nullptr, nullptr);
    module_.destroy(server_);
  }
  ModuleServer(const ModuleServer&) = delete;
  ModuleServer& operator=(const ModuleServer&) = delete;

  bool start(std::string* error) override {
    char* reason = nullptr;
    const bool started = module_.start(server_, &reason) == 1;
    const ModuleText text(module_, reason);
    if (!started && error != nullptr) *error = text.str();
    return started;
  }
  void stop() override { module_.stop(server_); }
  int port() const override { return module_.port(server_); }
  std::string baseURL() const override {
    return ModuleText(module_, module_.baseURL(server_)).str();
  }

  void setAnswers(mock::MockAnswers answers) override {
    char* reason = nullptr;
    module_.setAnswers(server_, rulesText(answers).c_str(), &reason);
    const ModuleText ignored(module_, reason);  // the rules were checked when they were made
  }
  void setRequestStream(std::ostream* stream) override {
    std::lock_guard lock(mutex_);
    stream_ = stream;
  }
  void setRequestListener(std::function<void(const Value& record)> listener) override {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }

  std::vector<Value> requests() const override { return requestsSince(0); }
  std::size_t requestCount() const override { return module_.requestCount(server_); }
  std::vector<Value> requestsSince(std::size_t from) const override {
    return arrayOf(ModuleText(module_, module_.requestsSince(server_, from)).json());
  }
  std::vector<Value> showEvents() const override {
    return arrayOf(ModuleText(module_, module_.showEvents(server_)).json());
  }
  bool waitForRequests(std::size_t count, double seconds, const std::string& kind) const override {
    return module_.waitForRequests(server_, count, seconds, kind.c_str()) == 1;
  }
  void clearRequests() override { module_.clearRequests(server_); }

 private:
  // On a server thread, one record at a time (the module serialises them); nothing may be thrown
  // back into the module. The listener runs outside the lock, so it may change the listener.
  static void onRecord(void* context, const char* line) noexcept {
    auto* self = static_cast<ModuleServer*>(context);
    try {
      std::function<void(const Value&)> listener;
      {
        std::lock_guard lock(self->mutex_);
        if (self->stream_ != nullptr) *self->stream_ << line << std::endl;
        listener = self->listener_;
      }
      if (!listener) return;
      const Value record = parseModuleJson(line);
      if (!record.is_null()) listener(record);
    } catch (...) {
    }
  }

  const ZelkpushMockModule& module_;
  ZelkpushMockServer* server_;
  std::mutex mutex_;  // guards the stream (held while writing) and the listener
  std::ostream* stream_ = nullptr;
  std::function<void(const Value&)> listener_;
};

}  // namespace

std::unique_ptr<mock::PushServer> makeMockPushServer(const mock::MockPushServerOptions& options) {
  // Loaded once; a failed load throws and is tried again by the next call.
  static const ZelkpushMockModule& module = loadModule();
  // The paths pass as they are: a path need not be UTF-8.
  const std::string answers = rulesText(options.answers);
  char* reason = nullptr;
  ZelkpushMockServer* made =
      module.create(options.host.c_str(), options.port, options.mediaDirectory.c_str(),
                    options.stallLimit, answers.c_str(), &reason);
  const ModuleText text(module, reason);
  if (made == nullptr) {
    throw UsageError("the mock push server module could not make a server: " + text.str());
  }
  std::unique_ptr<ZelkpushMockServer, void (*)(ZelkpushMockServer*)> server(made, module.destroy);
  auto wrapped = std::make_unique<ModuleServer>(module, server.get());
  server.release();  // the wrapper destroys it from now on
  return wrapped;
}

}  // namespace zelk::cli
