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

#include "bench/support/bench_device.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/host/service_host.h"

namespace {

namespace fs = std::filesystem;

// A simulated device whose host application points at a mock push server of its own, and the
// extension running on it.
class Device {
 public:
  Device() { startExtension(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // A fresh extension process: empty memory level, the disk level as it is on the home.
  void startExtension() { service_ = zelk::makeExtensionGraph(platform()).service; }

  void forgetDiskCache() const {
    std::error_code ignored;
    fs::remove_all(fs::path(platform().device->cachesDirectory()) / "com.zelk.extension.diskcache",
                   ignored);
  }

  // Every push meets the same notification centre: nothing delivered yet.
  void clearDelivered() const {
    std::error_code ignored;
    fs::remove(fs::path(platform().device->home()) / "Library/Notifications/delivered.json",
               ignored);
  }

  bool push(const zelk::Value& payload) {
    zelk::ServiceHost host(platform(), service_);
    const auto result = host.receive(payload, platform().device->uuidString());
    host.waitForWorker(platform().timeouts.showEventWait + 2);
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
                                  {"avatar_url", device_.server().mediaURL("avatar-ann.png")},
                                  {"conversation_identifier", "chat-ann"},
                                  {"service_name", "zelk"}};
    return payload;
  }

 private:
  const zelk::Platform& platform() const { return device_.platform(); }

  zelk::bench::BenchDevice device_{"message-bench"};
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
