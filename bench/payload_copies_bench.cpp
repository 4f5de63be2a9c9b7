// How many times one push copies its payload: a payload carrying one large text (4 KiB to
// 1 MiB) runs through the whole extension, as the tool builds it, behind the service host, and
// every allocation of the process is counted. "large_allocs" counts the blocks at least as large
// as the text (each is a copy of it, or a serialisation holding it): it must not grow with the
// payload's size. "bytes_per_push" is everything allocated, divided by the pushes.
// The push host is a closed port on 127.0.0.1, so no server allocates in this process: the
// network steps fail at once and every count belongs to the extension and the host.
//   build/default/bench/payload_copies_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/temporary_folder.h"
#include "zelkpush/settings/push_retrieve.h"

namespace {

std::atomic<std::size_t> gLargeFrom{SIZE_MAX};
std::atomic<std::uint64_t> gLargeAllocations{0};
std::atomic<std::uint64_t> gBytes{0};

void* allocate(std::size_t size) {
  gBytes.fetch_add(size, std::memory_order_relaxed);
  if (size >= gLargeFrom.load(std::memory_order_relaxed)) {
    gLargeAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

namespace fs = std::filesystem;

void BM_PushCopies(benchmark::State& state) {
  const auto textBytes = static_cast<std::size_t>(state.range(0));
  const auto folder = zelk::makeTemporaryFolder("zelkpush-copies-bench");
  if (!folder) std::abort();
  const fs::path home = *folder;
  {
    zelk::LinuxPlatformOptions options;
    options.home = (home / "device").string();
    options.limits.maxPayloadBytes = textBytes * 2;
    const zelk::Platform platform = zelk::makeLinuxPlatform(options);
    auto defaults = platform.device->suiteDefaults(zelk::kZELKStoreAppGroup);
    if (!defaults->setObject("http://127.0.0.1:1", zelk::kZELKPushHostKey) ||
        !defaults->setObject("acct-me", zelk::ZELKPushExtensionEncryptedUserIDKey) ||
        !defaults->setObject("enable", zelk::ZELKPushEnableNSELogKey)) {
      std::abort();  // the measured push needs these settings
    }
    auto service = zelk::makeExtensionGraph(platform).service;

    // A push from another account (so the replacement step runs), with the log on, carrying
    // one large text the extension passes along untouched.
    const zelk::Value payload = {
        {"aps", {{"alert", {{"title", "T"}, {"body", "B"}}}, {"mutable-content", 1}}},
        {"rid64", "7301"},
        {"vopush_sec_target_uid", "acct-other"},
        {"new_alert", {{"title", "New"}, {"content", "Body"}}},
        {"large", std::string(textBytes, 'x')}};
    // The notification centre keeps one notification at a time, so its store does not grow.
    auto push = [&] {
      zelk::ServiceHost host(platform, service);
      const std::string identifier = platform.device->uuidString();
      const auto result = host.receive(payload, identifier);
      host.waitForWorker(10);
      platform.notificationCenter->removeDeliveredNotifications({identifier});
      return result.delivered;
    };
    if (!push()) state.SkipWithError("the warm-up push was not delivered");

    std::uint64_t pushes = 0;
    gLargeAllocations = 0;
    gBytes = 0;
    gLargeFrom = textBytes;
    for (auto _ : state) {
      if (!push()) {
        state.SkipWithError("a push was not delivered");
        break;
      }
      ++pushes;
    }
    gLargeFrom = SIZE_MAX;
    const double perPush = pushes ? 1.0 / static_cast<double>(pushes) : 0;
    state.counters["large_allocs"] = static_cast<double>(gLargeAllocations.load()) * perPush;
    state.counters["bytes_per_push"] = static_cast<double>(gBytes.load()) * perPush;
    state.counters["bytes_per_text_byte"] =
        static_cast<double>(gBytes.load()) * perPush / static_cast<double>(textBytes);
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

BENCHMARK(BM_PushCopies)
    ->Arg(4 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
