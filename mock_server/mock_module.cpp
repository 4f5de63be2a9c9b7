// The C entry points of zelkpush-mock-server.so around MockPushServer. Every function catches what
// the server or the JSON parser throws: nothing but C types and text leaves the module.
#include "mock_server/mock_module.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "mock_server/mock_push_server.h"

#define ZELKPUSH_MODULE_EXPORT __attribute__((visibility("default")))

// The C++ object behind the opaque C handle. It holds the server by value, so new and delete of
// this struct make and end the server itself.
struct ZelkpushMockServer {
  explicit ZelkpushMockServer(zelk::mock::MockPushServerOptions options)
      : server(std::move(options)) {}
  zelk::mock::MockPushServer server;
};

namespace {

using zelk::Value;

// Allocates size() + 1 bytes to take the closing NUL along: "ok" needs 3. The memory comes from
// malloc because freeText() hands it to free. Null when there is no memory.
char* copyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// A null error means the caller wants no reason. *error is written on failure only and its old
// value is not freed, so a caller sets it to null beforehand.
void setError(char** error, const std::string& reason) noexcept {
  try {
    if (error != nullptr) *error = copyText(reason);
  } catch (...) {
  }
}

// The replace handler is needed because records carry client bytes as sent: with the default one,
// dump() throws on invalid UTF-8. Indent -1 keeps the text on one line.
std::string jsonText(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// host, mediaDirectory and answersText must not be null, as strings are built from them. They are
// copied, so the caller may release them afterwards. No port is bound before start().
ZelkpushMockServer* create(const char* host, int port, const char* mediaDirectory,
                           double stallLimit, const char* answersText, char** error) noexcept {
  try {
    zelk::mock::MockPushServerOptions options;
    options.host = host;
    options.port = port;
    options.mediaDirectory = mediaDirectory;
    options.stallLimit = stallLimit;
    std::string reason;
    // Two kinds of failure meet here: text that is not JSON makes parse() throw and reaches the
    // handler below, while JSON that is no valid rules value gives an empty result and fills
    // reason.
    auto answers = zelk::mock::MockAnswers::fromValue(Value::parse(answersText), &reason);
    if (!answers) {
      setError(error, reason);
      return nullptr;
    }
    options.answers = std::move(*answers);
    return new ZelkpushMockServer(std::move(options));
  } catch (const std::exception& failure) {
    setError(error, failure.what());
  } catch (...) {
    setError(error, "the mock push server could not be made");
  }
  return nullptr;
}

// Null is allowed, as for any delete. The server's destructor stops it first.
void destroy(ZelkpushMockServer* server) noexcept {
  try {
    delete server;
  } catch (...) {
  }
}

int start(ZelkpushMockServer* server, char** error) noexcept {
  try {
    std::string reason;
    if (server->server.start(&reason)) return 1;
    setError(error, reason);
  } catch (...) {
    setError(error, "the mock push server could not start");
  }
  return 0;
}

void stop(ZelkpushMockServer* server) noexcept {
  try {
    server->server.stop();
  } catch (...) {
  }
}

// Needs no try block, since it reads a plain int. The value is 0 until start() has bound a port.
int port(const ZelkpushMockServer* server) noexcept {
  return server->server.port();
}

char* baseURL(const ZelkpushMockServer* server) noexcept {
  try {
    return copyText(server->server.baseURL());
  } catch (...) {
    return nullptr;
  }
}

// The rules are parsed and checked in full before the server sees them, so on a 0 result the
// earlier rules stay in force.
int setAnswers(ZelkpushMockServer* server, const char* rules, char** error) noexcept {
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
  } catch (...) {
    setError(error, "the rules were not taken");
  }
  return 0;
}

// The context is kept as a bare pointer and not owned. Replacing the callback does not wait for a
// call already under way on a server thread, so the context must stay valid until stop() or
// destroy() has returned.
void setRecordCallback(ZelkpushMockServer* server, void (*callback)(void*, const char*),
                       void* context) noexcept {
  try {
    if (callback == nullptr) {
      server->server.setRequestListener({});
      return;
    }
    server->server.setRequestListener([callback, context](const Value& record) {
      try {
        // The text is a temporary that dies when the callback returns: a callback that needs the
        // line later must copy it.
        callback(context, jsonText(record).c_str());
      } catch (...) {
      }
    });
  } catch (...) {
  }
}

std::size_t requestCount(const ZelkpushMockServer* server) noexcept {
  try {
    return server->server.requestCount();
  } catch (...) {
    return 0;
  }
}

char* requestsSince(const ZelkpushMockServer* server, std::size_t from) noexcept {
  try {
    // No matching records give "[]", so null means failure alone.
    return copyText(jsonText(Value(server->server.requestsSince(from))));
  } catch (...) {
    return nullptr;
  }
}

char* showEvents(const ZelkpushMockServer* server) noexcept {
  try {
    return copyText(jsonText(Value(server->server.showEvents())));
  } catch (...) {
    return nullptr;
  }
}

int waitForRequests(const ZelkpushMockServer* server, std::size_t count, double seconds,
                    const char* kind) noexcept {
  try {
    return server->server.waitForRequests(count, seconds, kind ? kind : "") ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void clearRequests(ZelkpushMockServer* server) noexcept {
  try {
    server->server.clearRequests();
  } catch (...) {
  }
}

void freeText(char* text) noexcept {
  std::free(text);
}

// Filled by position: the order must follow the members of ZelkpushMockModule exactly.
constexpr ZelkpushMockModule kModule{sizeof(ZelkpushMockModule),
                                     create,
                                     destroy,
                                     start,
                                     stop,
                                     port,
                                     baseURL,
                                     setAnswers,
                                     setRecordCallback,
                                     requestCount,
                                     requestsSince,
                                     showEvents,
                                     waitForRequests,
                                     clearRequests,
                                     freeText};

// The build stamp as an ELF note: the three 4-byte words of the note header, then the owner's
// name and the description, each padded to 4 bytes. Placed in a ".note" section that is loaded,
// so the linker puts it into a PT_NOTE segment, where the tool looks before loading the module.
constexpr std::size_t padded(std::size_t size) {
  // Rounds up to a multiple of 4: 9 gives 12 / 4 * 4 = 12, and 12 gives 15 / 4 * 4 = 12.
  return (size + 3) / 4 * 4;
}

// The size fields hold the unpadded lengths, as a note reader does the rounding itself. The owner
// "zelkpush" counts 9 with its NUL and fills 12 bytes.
struct StampNote {
  std::uint32_t ownerSize;
  std::uint32_t descriptionSize;
  std::uint32_t type;
  char owner[padded(sizeof zelk::mock::kModuleNoteOwner)];
  char description[padded(sizeof zelk::mock::kModuleStampText)];
};

constexpr StampNote makeStampNote() {
  StampNote note{sizeof zelk::mock::kModuleNoteOwner,
                 sizeof zelk::mock::kModuleStampText,
                 zelk::mock::kModuleNoteType,
                 {},
                 {}};
  // Copies the NUL too; the padding bytes after it stay zero from the empty initialisers above.
  for (std::size_t i = 0; i < sizeof zelk::mock::kModuleNoteOwner; ++i) {
    note.owner[i] = zelk::mock::kModuleNoteOwner[i];
  }
  for (std::size_t i = 0; i < sizeof zelk::mock::kModuleStampText; ++i) {
    note.description[i] = zelk::mock::kModuleStampText[i];
  }
  return note;
}

// Nothing refers to this constant, so without gnu::used it could be dropped from the module.
[[gnu::section(".note.zelkpush.stamp"), gnu::used,
  gnu::aligned(4)]] constexpr StampNote kStampNote = makeStampNote();

}  // namespace

extern "C" {

ZELKPUSH_MODULE_EXPORT const char* zelkpush_mock_module_stamp() noexcept {
  return zelk::mock::kModuleStamp;
}

ZELKPUSH_MODULE_EXPORT const ZelkpushMockModule* zelkpush_mock_module() noexcept {
  return &kModule;
}

}  // extern "C"
