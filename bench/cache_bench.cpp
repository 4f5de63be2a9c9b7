// Benchmarks of the extension cache, each beside a baseline measured in the same run:
//   memory_hit      ZELKExtensionNSCache::objectForKey      vs a mutex-guarded unordered_map
//   memory_store    setObject with LRU eviction             vs the map, insert + erase
//   disk_write_4k   ZELKExtensionDiskFileCache::setData     vs temp file + rename
//   disk_write_256k (same, 256 KiB)
//   disk_read_4k    ZELKExtensionDiskFileCache::dataForKey  vs open + read + close
//   disk_read_256k  (same, 256 KiB)
//   cleanup_10k     removeExpiredData over 10,000 files     vs a bare walk: stat + unlink
// After the run it prints each pair's ratio (median real time of cache / baseline) and the target,
// and the ratio of the calling thread's CPU time (which a busy machine disturbs less; it leaves
// out what other threads - the I/O queue, the kernel's writeback - do for the call).
// Runs each benchmark 5 times, randomly interleaved, unless the command line says otherwise.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zelkpush/base/wire.h"
#include "zelkpush/cache/disk_file_cache.h"
#include "zelkpush/cache/memory_cache.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/temporary_folder.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {
namespace {

constexpr int kMemoryKeys = 100;    // the default count limit
constexpr int kStoreKeys = 10'000;  // keys cycled through by the store benchmark
constexpr int kDiskKeys = 64;       // files cycled through by the disk benchmarks
constexpr int kCleanupFiles = 10'000;

std::vector<std::string> avatarKeys(int count) {
  std::vector<std::string> keys;
  keys.reserve(count);
  for (int i = 0; i < count; ++i) {
    keys.push_back("https://cdn.example.com/avatars/u" + std::to_string(100000 + i) +
                   "/photo_640x640.jpg");
  }
  return keys;
}

// ---- memory ----------------------------------------------------------------------------------

// What the memory level is measured against: a map of shared pointers behind one mutex.
class MutexMap {
 public:
  ObjectPtr get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
  }
  void put(const std::string& key, ObjectPtr object) {
    std::lock_guard lock(mutex_);
    map_[key] = std::move(object);
  }
  void erase(const std::string& key) {
    ObjectPtr released;
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return;
    released = std::move(it->second);
    map_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, ObjectPtr> map_;
};

std::vector<ObjectPtr> objects(int count) {
  std::vector<ObjectPtr> list;
  for (int i = 0; i < count; ++i) list.push_back(std::make_shared<DataObject>(Bytes(16, 1)));
  return list;
}

void memoryHitCache(benchmark::State& state) {
  const auto keys = avatarKeys(kMemoryKeys);
  const auto values = objects(kMemoryKeys);
  ZELKExtensionNSCache cache;
  for (int i = 0; i < kMemoryKeys; ++i) cache.setObject(values[i], keys[i], 4096);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.objectForKey(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}

void memoryHitBaseline(benchmark::State& state) {
  const auto keys = avatarKeys(kMemoryKeys);
  const auto values = objects(kMemoryKeys);
  MutexMap map;
  for (int i = 0; i < kMemoryKeys; ++i) map.put(keys[i], values[i]);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.get(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}

// Every store is of a key not held, so every store evicts (count limit 100). The objects stay
// alive (as avatars held by notifications would), so the weak table keeps them too.
void memoryStoreCache(benchmark::State& state) {
  const auto keys = avatarKeys(kStoreKeys);
  const auto values = objects(kStoreKeys);
  ZELKExtensionNSCache cache;
  for (int i = 0; i < kMemoryKeys; ++i) cache.setObject(values[i], keys[i], 4096);
  std::size_t i = kMemoryKeys;
  for (auto _ : state) {
    cache.setObject(values[i], keys[i], 4096);
    if (++i == keys.size()) i = 0;
  }
}

// The same bound kept by hand: insert the new key, erase the one stored 100 stores ago.
void memoryStoreBaseline(benchmark::State& state) {
  const auto keys = avatarKeys(kStoreKeys);
  const auto values = objects(kStoreKeys);
  MutexMap map;
  for (int i = 0; i < kMemoryKeys; ++i) map.put(keys[i], values[i]);
  std::size_t i = kMemoryKeys;
  for (auto _ : state) {
    map.put(keys[i], values[i]);
    map.erase(keys[(i + kStoreKeys - kMemoryKeys) % kStoreKeys]);
    if (++i == keys.size()) i = 0;
  }
}

// ---- disk ------------------------------------------------------------------------------------

// A home directory for the disk benchmarks, removed at exit.
class BenchHome {
 public:
  BenchHome() {
    const char* base = std::getenv("ZELKPUSH_BENCH_DIR");
    auto folder = makeTemporaryFolder("zelkpush-bench", base ? base : "");
    if (!folder) std::abort();
    path_ = *folder;
    platform_.files = std::make_shared<LinuxFileSystem>();
    platform_.device = std::make_shared<Device>(path_, DeviceFacts{}, platform_.files);
    // A realistic standard store: the revoke list lives beside the clean-up timestamp, and the
    // timestamp says a clean-up ran just now (so writes are not due).
    Value revoked = Value::array();
    for (int i = 0; i < 50; ++i) {
      revoked.push_back({{"revoke_id", "r" + std::to_string(i)}, {"ts", 1700000000 + i}});
    }
    const auto defaults = platform_.device->standardDefaults();
    if (!defaults->setObject(revoked, wire::kRevokeListKey) ||
        !defaults->setDouble(platform_.device->now(), kDiskCacheTimestampKey)) {
      std::abort();  // a benchmark of a home it could not set up measures nothing
    }
  }
  ~BenchHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  const Platform& platform() const { return platform_; }

 private:
  std::string path_;
  Platform platform_;
};

BenchHome& benchHome() {
  static BenchHome home;
  return home;
}

// What the disk level's write is measured against: the same atomic cache-file write by hand
// (temporary file, write, rename; a cache file does not wait for the disk).
void plainAtomicWrite(const std::string& /*directory*/, const std::string& path,
                      const Bytes& bytes) {
  std::string temporary = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) std::abort();
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
  ::rename(temporary.c_str(), path.c_str());
}

Bytes plainRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct stat info {};
  ::fstat(fd, &info);
  Bytes bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return bytes;
}

void diskWriteCache(benchmark::State& state) {
  const Bytes value(static_cast<std::size_t>(state.range(0)), 0x42);
  ZELKExtensionDiskFileCache cache(benchHome().platform(), benchHome().path() + "/write", nullptr);
  const auto keys = avatarKeys(kDiskKeys);
  std::size_t i = 0;
  for (auto _ : state) {
    cache.setData(value, keys[i]);
    if (++i == keys.size()) i = 0;
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void diskWriteBaseline(benchmark::State& state) {
  const Bytes value(static_cast<std::size_t>(state.range(0)), 0x42);
  const std::string directory = benchHome().path() + "/plain-write";
  std::filesystem::create_directories(directory);
  const auto keys = avatarKeys(kDiskKeys);
  std::vector<std::string> paths;
  for (const auto& key : keys) paths.push_back(directory + "/" + diskCacheFileName(key));
  std::size_t i = 0;
  for (auto _ : state) {
    plainAtomicWrite(directory, paths[i], value);
    if (++i == paths.size()) i = 0;
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void diskReadCache(benchmark::State& state) {
  const Bytes value(static_cast<std::size_t>(state.range(0)), 0x42);
  ZELKExtensionDiskFileCache cache(benchHome().platform(),
                                   benchHome().path() + "/read" + std::to_string(state.range(0)),
                                   nullptr);
  const auto keys = avatarKeys(kDiskKeys);
  for (const auto& key : keys) cache.setData(value, key);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.dataForKey(keys[i]));
    if (++i == keys.size()) i = 0;
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void diskReadBaseline(benchmark::State& state) {
  const Bytes value(static_cast<std::size_t>(state.range(0)), 0x42);
  const std::string directory = benchHome().path() + "/plain-read" + std::to_string(state.range(0));
  std::filesystem::create_directories(directory);
  const auto keys = avatarKeys(kDiskKeys);
  std::vector<std::string> paths;
  for (const auto& key : keys) {
    paths.push_back(directory + "/" + diskCacheFileName(key));
    plainAtomicWrite(directory, paths.back(), value);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plainRead(paths[i]));
    if (++i == paths.size()) i = 0;
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// 10,000 small files, made outside the timed part (no fsync: only the clean-up is measured).
void makeFiles(const std::string& directory) {
  std::filesystem::create_directories(directory);
  const Bytes value(512, 0x42);
  for (int i = 0; i < kCleanupFiles; ++i) {
    const std::string path = directory + "/" + diskCacheFileName("file" + std::to_string(i));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, value.data(), value.size()) < 0) std::abort();
    ::close(fd);
  }
}

// Every file is expired (an age limit of 0), so the clean-up removes all of them.
void cleanupCache(benchmark::State& state) {
  ZELKExtensionDiskFileCache cache(benchHome().platform(), benchHome().path() + "/cleanup",
                                   nullptr);
  auto config = std::make_shared<ZELKExtensionCacheConfig>();
  config->setDiskAgeLimit(0);
  cache.setConfig(config);
  for (auto _ : state) {
    state.PauseTiming();
    makeFiles(cache.path());
    state.ResumeTiming();
    cache.removeExpiredData();
  }
  state.SetItemsProcessed(state.iterations() * kCleanupFiles);
}

void cleanupBaseline(benchmark::State& state) {
  const std::string directory = benchHome().path() + "/plain-cleanup";
  for (auto _ : state) {
    state.PauseTiming();
    makeFiles(directory);
    state.ResumeTiming();
    DIR* dir = ::opendir(directory.c_str());
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string path = directory + "/" + entry->d_name;
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
      ::unlink(path.c_str());
    }
    ::closedir(dir);
  }
  state.SetItemsProcessed(state.iterations() * kCleanupFiles);
}

// ---- ratios ----------------------------------------------------------------------------------

struct Pair {
  const char* name;
  double target;
};
constexpr Pair kPairs[] = {
    {"memory_hit", 2.0},        {"memory_store", 3.0},   {"disk_write/4096", 1.3},
    {"disk_write/262144", 1.3}, {"disk_read/4096", 1.3}, {"disk_read/262144", 1.3},
    {"cleanup_10k", 2.0},
};

// Prints as usual and keeps the real time per benchmark: the median when repeated.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.aggregate_name == "median";
      if (!run.aggregate_name.empty() && !median) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      // A repeated benchmark's median replaces its single runs.
      if (median || !medians_.count(name)) {
        times_[name] = run.GetAdjustedRealTime();
        cpuTimes_[name] = run.GetAdjustedCPUTime();
        units_[name] = benchmark::GetTimeUnitString(run.time_unit);
      }
      if (median) medians_[name] = true;
    }
  }

  void printRatios() const {
    std::printf("\nMedian real time per operation, cache beside baseline:\n");
    std::printf("%-18s %14s %14s %8s %8s %10s\n", "pair", "cache", "baseline", "ratio", "target",
                "cpu ratio");
    for (const Pair& pair : kPairs) {
      const std::string base(pair.name);
      const auto slash = base.find('/');
      const std::string function = slash == std::string::npos ? base : base.substr(0, slash);
      const std::string args = slash == std::string::npos ? "" : base.substr(slash);
      auto cache = times_.find(function + "/cache" + args);
      auto baseline = times_.find(function + "/baseline" + args);
      if (cache == times_.end() || baseline == times_.end()) continue;
      const double ratio = cache->second / baseline->second;
      const std::string unit = units_.at(cache->first);
      const double cpuRatio = cpuTimes_.at(cache->first) / cpuTimes_.at(baseline->first);
      std::printf("%-18s %11.1f %-2s %11.1f %-2s %8.2f %8.1f %10.2f %s\n", pair.name, cache->second,
                  unit.c_str(), baseline->second, unit.c_str(), ratio, pair.target, cpuRatio,
                  ratio <= pair.target ? "ok" : "MISSED");
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
  std::map<std::string, std::string> units_;
  std::map<std::string, double> cpuTimes_;
};

void registerAll() {
  benchmark::RegisterBenchmark("memory_hit/cache", memoryHitCache);
  benchmark::RegisterBenchmark("memory_hit/baseline", memoryHitBaseline);
  benchmark::RegisterBenchmark("memory_store/cache", memoryStoreCache);
  benchmark::RegisterBenchmark("memory_store/baseline", memoryStoreBaseline);
  for (long size : {4096L, 262144L}) {
    benchmark::RegisterBenchmark("disk_write/cache", diskWriteCache)->Arg(size)->UseRealTime();
    benchmark::RegisterBenchmark("disk_write/baseline", diskWriteBaseline)
        ->Arg(size)
        ->UseRealTime();
    benchmark::RegisterBenchmark("disk_read/cache", diskReadCache)->Arg(size)->UseRealTime();
    benchmark::RegisterBenchmark("disk_read/baseline", diskReadBaseline)->Arg(size)->UseRealTime();
  }
  benchmark::RegisterBenchmark("cleanup_10k/cache", cleanupCache)
      ->Iterations(3)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("cleanup_10k/baseline", cleanupBaseline)
      ->Iterations(3)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace zelk

int main(int argc, char** argv) {
  // Defaults that make the pairs comparable on a busy machine; the command line may override.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  zelk::registerAll();
  zelk::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
