// The C entry points of zelkpush-mock-server.so around MockPushServer. Every function catches what
// the server or the JSON parser throws: nothing but C types and text leaves the module.
#include "mock_server/mock_module.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "mock_server/mock_push_server.h"

#define ZELKPUSH_MODULE_EXPORT __attribute__((visibility("default")))

struct ZelkpushMockServer {
  explicit ZelkpushMockServer(zelk::mock::MockPushServerOptions options)
      : server(std::move(options)) {}
  zelk::mock::MockPushServer server;
};

namespace {

using zelk::Value;

char* copyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void setError(char** error, const std::string& reason) {
  if (error != nullptr) *error = copyText(reason);
}

std::string jsonText(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

ZelkpushMockServer* create(const char* optionsText, char** error) {
  try {
    const Value options = Value::parse(optionsText);
    zelk::mock::MockPushServerOptions serverOptions;
    serverOptions.host = options.value("host", serverOptions.host);
    serverOptions.port = options.value("port", 0);
    serverOptions.mediaDirectory = options.value("media_directory", std::string());
    serverOptions.stallLimit = options.value("stall_limit", serverOptions.stallLimit);
    std::string reason;
    auto answers =
        zelk::mock::MockAnswers::fromValue(options.value("answers", Value::object()), &reason);
    if (!answers) {
      setError(error, reason);
      return nullptr;
    }
    serverOptions.answers = std::move(*answers);
    return new ZelkpushMockServer(std::move(serverOptions));
  } catch (const std::exception& failure) {
    setError(error, failure.what());
    return nullptr;
  }
}

void destroy(ZelkpushMockServer* server) {
  delete server;
}

int start(ZelkpushMockServer* server, char** error) {
  try {
    std::string reason;
    if (server->server.start(&reason)) return 1;
    setError(error, reason);
  } catch (const std::exception& failure) {
    setError(error, failure.what());
  }
  return 0;
}

void stop(ZelkpushMockServer* server) {
  try {
    server->server.stop();
  } catch (const std::exception&) {
  }
}

int port(const ZelkpushMockServer* server) {
  return server->server.port();
}

char* baseURL(const ZelkpushMockServer* server) {
  try {
    return copyText(server->server.baseURL());
  } catch (const std::exception&) {
    return nullptr;
  }
}

int setAnswers(ZelkpushMockServer* server, const char* rules, char** error) {
  try {
    std::string reason;
    auto answers = zelk::mock::MockAnswers::fromValue(Value::parse(rules), &reason);
    if (!answers) {
      setError(error, reason);
      return 0;
    }
    server->server.setAnswers(std::move(*answers));
    return 1;
  } catch (const std::exception& failure) {
    setError(error, failure.what());
    return 0;
  }
}

void setRecordCallback(ZelkpushMockServer* server, void (*callback)(void*, const char*),
                       void* context) {
  if (callback == nullptr) {
    server->server.setRequestListener({});
    return;
  }
  server->server.setRequestListener([callback, context](const Value& record) {
    try {
      callback(context, jsonText(record).c_str());
    } catch (const std::exception&) {
    }
  });
}

std::size_t requestCount(const ZelkpushMockServer* server) {
  return server->server.requestCount();
}

char* jsonArray(const std::vector<Value>& records) {
  try {
    return copyText(jsonText(Value(records)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

char* requestsSince(const ZelkpushMockServer* server, std::size_t from) {
  return jsonArray(server->server.requestsSince(from));
}

char* showEvents(const ZelkpushMockServer* server) {
  return jsonArray(server->server.showEvents());
}

int waitForRequests(const ZelkpushMockServer* server, std::size_t count, double seconds,
                    const char* kind) {
  try {
    return server->server.waitForRequests(count, seconds, kind ? kind : "") ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

void clearRequests(ZelkpushMockServer* server) {
  server->server.clearRequests();
}

void freeText(char* text) {
  std::free(text);
}

constexpr ZelkpushMockModule kModule{create,        destroy,       start,      stop,
                                     port,          baseURL,       setAnswers, setRecordCallback,
                                     requestCount,  requestsSince, showEvents, waitForRequests,
                                     clearRequests, freeText};

}  // namespace

extern "C" {

ZELKPUSH_MODULE_EXPORT const char* zelkpush_mock_module_stamp() {
  return zelk::mock::kModuleStamp;
}

ZELKPUSH_MODULE_EXPORT const ZelkpushMockModule* zelkpush_mock_module() {
  return &kModule;
}

}  // extern "C"
