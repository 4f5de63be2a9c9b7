// Shared fixture of the hostile-input tests: the whole extension (entry, pipeline, settings,
// communication builder and avatar cache) on a temporary home nested two folders deep, behind the
// service host, with a loopback push server. snapshot() records every path outside the folders
// the extension may write, so a test can show that a push changed nothing else - a name that
// climbs out of the home lands in the enclosing folders, which are snapshotted too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/base/wire.h"

namespace zelk::testing {

inline constexpr const char* kHostileGroup = "group.com.zelk.push";
using wire::kReplacePath;
using wire::kShowEventPath;

// One file or folder as the snapshot sees it.
struct PathState {
  bool isDirectory = false;
  std::uintmax_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  bool operator==(const PathState&) const = default;
};
using TreeSnapshot = std::map<std::string, PathState>;

class HostileTest : public ::testing::Test {
 protected:
  HostileTest();
  ~HostileTest() override;

  // The home of the simulated device (two levels below the temporary folder).
  const std::string& home() const { return home_; }
  std::string container() const;
  std::string settingsFile() const;
  std::string logFile() const;
  std::string suiteDefaultsFile() const;
  std::string standardDefaultsFile() const;
  std::string soundsFolder() const;
  std::string attachmentFolder() const;

  // A payload that asks for modification, with the given keys added.
  static Value mutablePayload(Value extra = Value::object());
  // Delivers one push through the service host; the worker is waited for.
  ServiceHostResult deliver(const Value& payload);
  // Runs one push through the pipeline directly, on the loopback server whatever the suite's
  // user defaults hold (the entry would read the push host from them).
  ServiceHostResult deliverToPipeline(const Value& payload);
  // Every path under the temporary folder except the extension's own folders and the platform's
  // stores (notification centre, intents, downloads in progress).
  TreeSnapshot snapshot() const;
  // Files under a folder, names only.
  std::vector<std::string> filesIn(const std::string& folder) const;

  Timeouts timeouts_;
  TempHome outer_;
  std::string home_;
  test::HttpTestServer server;
  Platform platform;
  std::shared_ptr<ZELKPushExtension> extension;
  std::unique_ptr<ServiceHost> host;
  int pushes_ = 0;
};

// Expects a result that delivered a content (in time or through expiry).
void expectDelivered(const ServiceHostResult& result);
// Expects no difference between two snapshots and names every path that differs.
void expectSameTree(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace zelk::testing
