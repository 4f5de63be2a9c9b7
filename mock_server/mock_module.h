// The mock push server module's C interface: the tool loads zelkpush-mock-server.so (the server
// and cpp-httplib) only when a command needs a server and reaches it through this table of
// functions. Only C types cross: options, rules and records travel as JSON text, so the module
// and the tool may each carry their own C++ runtime. The stamp ties a module to the build that
// made it. The functions may be called from any thread; the record callback runs on the
// server's threads, one record at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelkpush/version.h"

extern "C" {

struct ZelkpushMockServer;  // opaque: a server made by the module

struct ZelkpushMockModule {
  std::size_t size;  // sizeof(ZelkpushMockModule) where the module was built
  // answers: a rules value as JSON text. Paths and the host pass as they are (a path need not be
  // UTF-8). Null, with a reason in *error, when the server cannot be made.
  ZelkpushMockServer* (*create)(const char* host, int port, const char* mediaDirectory,
                                double stallLimit, const char* answers, char** error);
  void (*destroy)(ZelkpushMockServer* server);             // stops first
  int (*start)(ZelkpushMockServer* server, char** error);  // 1: serving
  void (*stop)(ZelkpushMockServer* server);
  int (*port)(const ZelkpushMockServer* server);
  char* (*baseURL)(const ZelkpushMockServer* server);
  int (*setAnswers)(ZelkpushMockServer* server, const char* rules, char** error);  // 1: taken
  // Every finished record, as one line of JSON; null callback: none.
  void (*setRecordCallback)(ZelkpushMockServer* server,
                            void (*callback)(void* context, const char* line), void* context);
  std::size_t (*requestCount)(const ZelkpushMockServer* server);
  char* (*requestsSince)(const ZelkpushMockServer* server, std::size_t from);  // a JSON array
  char* (*showEvents)(const ZelkpushMockServer* server);                       // a JSON array
  int (*waitForRequests)(const ZelkpushMockServer* server, std::size_t count, double seconds,
                         const char* kind);  // 1: there are that many
  void (*clearRequests)(ZelkpushMockServer* server);
  void (*freeText)(char* text);  // every text the module hands out, errors included
};

}  // extern "C"

namespace zelk::mock {

// The module's file name, beside the tool in a build folder, in <libdir>/zelkpush when installed.
inline constexpr const char* kModuleFileName = "zelkpush-mock-server.so";
inline constexpr const char* kModuleStampSymbol = "zelkpush_mock_module_stamp";
inline constexpr const char* kModuleTableSymbol = "zelkpush_mock_module";
// The version and the compiler that built the module and the tool; the table's size is checked
// as well, so a module left from an earlier build of the same version is refused.
inline constexpr char kModuleStampText[] = ZELKPUSH_VERSION_STRING " " __VERSION__;
inline constexpr const char* kModuleStamp = kModuleStampText;

// The stamp also sits in an ELF note of the module (owner "zelkpush", type 1, the stamp with its
// NUL as description), in a loaded segment of its own kind (PT_NOTE), so the tool reads it from
// the file and refuses a module of another build before any of its code runs.
inline constexpr char kModuleNoteOwner[] = "zelkpush";
inline constexpr std::uint32_t kModuleNoteType = 1;

using ModuleStampFunction = const char* (*)();
using ModuleTableFunction = const ZelkpushMockModule* (*)();

}  // namespace zelk::mock
