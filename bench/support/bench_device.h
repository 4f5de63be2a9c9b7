// BenchDevice: the simulated device the in-process benchmarks push to. A temporary home with the
// demo media, the mock push server on 127.0.0.1 serving them, and the host application's settings
// pointing at it (signed-in account, device and app ids, token, extension log on), as the demo
// sets them up. One thread: the benchmark's. The home is removed when the device goes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "mock_server/mock_push_server.h"
#include "zelkpush/platform/platform.h"

namespace zelk::bench {

class BenchDevice {
 public:
  // name: the benchmark's name, for the temporary folder and for the message printed before the
  // process exits (status 2) when the device cannot be set up.
  explicit BenchDevice(const std::string& name);
  ~BenchDevice();
  BenchDevice(const BenchDevice&) = delete;
  BenchDevice& operator=(const BenchDevice&) = delete;

  Platform& platform() { return platform_; }
  const Platform& platform() const { return platform_; }
  mock::MockPushServer& server() { return *server_; }
  const mock::MockPushServer& server() const { return *server_; }
  const std::filesystem::path& home() const { return home_; }

 private:
  [[noreturn]] void fail(const std::string& why) const;

  std::string name_;
  std::filesystem::path home_;
  std::unique_ptr<mock::MockPushServer> server_;
  Platform platform_;
};

}  // namespace zelk::bench
