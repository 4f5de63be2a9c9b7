// What one push costs inside an extension process that is already running (the system reuses a
// live extension for later pushes): a plain push, and a message push whose sender avatar comes
// from the memory level, from the disk level or from a download. The whole extension runs on a
// temporary home against the mock push server on 127.0.0.1; bench/push_bench reads the figures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/demo_media.h"
#include "mock_server/mock_push_server.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/temporary_folder.h"
#include "zelkpush/settings/push_retrieve.h"

namespace {

namespace fs = std::filesystem;

// A simulated device whose host application points at a mock push server of its own.
class Device {
 public:
  Device() {
    auto folder = zelk::makeTemporaryFolder("zelkpush-message-bench");
    if (!folder) std::abort();
    home_ = *folder;
    std::string error;
    if (!zelk::cli::writeDemoMedia((home_ / "media").string(), &error)) std::abort();

    zelk::mock::MockPushServerOptions serverOptions;
    serverOptions.mediaDirectory = (home_ / "media").string();
    server_ = std::make_unique<zelk::mock::MockPushServer>(serverOptions);
    if (!server_->start(&error)) std::abort();

    zelk::LinuxPlatformOptions options;
    options.home = (home_ / "device").string();
    platform_ = zelk::makeLinuxPlatform(options);
    auto defaults = platform_.device->suiteDefaults(zelk::kZELKStoreAppGroup);
    defaults->setObject(server_->baseURL(), zelk::kZELKPushHostKey);
    defaults->setObject("acct-me", zelk::ZELKPushExtensionEncryptedUserIDKey);
    defaults->setObject("555000111", zelk::ZELKPushExtensionDeviceIDKey);
    defaults->setObject("1128", zelk::ZELKPushExtensionAppIDKey);
    defaults->setObject("a1b2c3d4e5f6", zelk::ZELKPushExtensionDeviceTokenKey);
    defaults->setObject("enable", zelk::ZELKPushEnableNSELogKey);
    startExtension();
  }
  ~Device() {
    server_->stop();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // A fresh extension process: empty memory level, the disk level as it is on the home.
  void startExtension() { service_ = zelk::makeExtensionGraph(platform_).service; }

  void forgetDiskCache() const {
    std::error_code ignored;
    fs::remove_all(fs::path(platform_.device->cachesDirectory()) / "com.zelk.extension.diskcache",
                   ignored);
  }

  // Every push meets the same notification centre: nothing delivered yet.
  void clearDelivered() const {
    std::error_code ignored;
    fs::remove(fs::path(platform_.device->home()) / "Library/Notifications/delivered.json",
               ignored);
  }

  bool push(const zelk::Value& payload) {
    zelk::ServiceHost host(platform_, service_);
    const auto result = host.receive(payload, platform_.device->uuidString());
    host.waitForWorker(platform_.timeouts.showEventWait + 2);
    return result.delivered;
  }

  zelk::Value plainPayload() const {
    return {{"aps",
             {{"alert", {{"title", "Order shipped"}, {"body", "Your parcel is on its way."}}},
              {"sound", "default"},
              {"mutable-content", 1}}},
            {"rid64", "7301234567890000010"},
            {"rid", 7301234567890000010},
            {"aid", 1128}};
  }

  zelk::Value messagePayload() const {
    zelk::Value payload = plainPayload();
    payload["aps"]["alert"] = {{"title", "Ann"}, {"body", "Are we still on for lunch?"}};
    payload["apns_avatar_arg"] = {{"is_communication", true},
                                  {"conversation_type", 0},
                                  {"display_name", "Ann"},
                                  {"email", "ann@example.com"},
                                  {"avatar_url", server_->mediaURL("avatar-ann.png")},
                                  {"conversation_identifier", "chat-ann"},
                                  {"service_name", "zelk"}};
    return payload;
  }

 private:
  fs::path home_;
  std::unique_ptr<zelk::mock::MockPushServer> server_;
  zelk::Platform platform_;
  std::shared_ptr<zelk::NotificationService> service_;
};

enum class Avatar { kNone, kMemoryHit, kDiskHit, kDownload };

void BM_Push(benchmark::State& state, Avatar avatar) {
  Device device;
  const zelk::Value payload =
      avatar == Avatar::kNone ? device.plainPayload() : device.messagePayload();
  device.clearDelivered();
  if (!device.push(payload)) state.SkipWithError("the warm-up push was not delivered");
  for (auto _ : state) {
    state.PauseTiming();
    device.clearDelivered();
    if (avatar == Avatar::kDiskHit || avatar == Avatar::kDownload) device.startExtension();
    if (avatar == Avatar::kDownload) device.forgetDiskCache();
    state.ResumeTiming();
    if (!device.push(payload)) {
      state.SkipWithError("a push was not delivered");
      break;
    }
  }
}

BENCHMARK_CAPTURE(BM_Push, plain, Avatar::kNone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Push, memory_hit, Avatar::kMemoryHit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Push, disk_hit, Avatar::kDiskHit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Push, download, Avatar::kDownload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
