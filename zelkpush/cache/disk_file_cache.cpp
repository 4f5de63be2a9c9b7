#include "zelkpush/cache/disk_file_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "zelkpush/platform/digest.h"
#include "zelkpush/platform/intents.h"
#include "zelkpush/platform/internal/file_lock.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {
namespace {

// How deep the calling thread is inside some disk cache's file work. A synchronous call made
// there runs inline, like one made on a disk cache's I/O queue: the work lock is already held.
thread_local int diskWorkDepth = 0;

// A temporary of an atomic write older than this belongs to no write still under way: it was
// left by a process killed mid-write, and the clean-up removes it.
constexpr double kStaleTemporarySeconds = 60;

struct DiskWorkScope {
  DiskWorkScope() { ++diskWorkDepth; }
  ~DiskWorkScope() { --diskWorkDepth; }
  DiskWorkScope(const DiskWorkScope&) = delete;
  DiskWorkScope& operator=(const DiskWorkScope&) = delete;
};

}  // namespace

std::string diskCacheFileName(const std::string& key) {
  return md5Hex(key).value_or("");
}

// What the file work needs, shared with queued tasks so that a task never keeps the queue itself
// alive. Every member function runs on the I/O queue (or inline from a disk cache's queue).
struct ZELKExtensionDiskFileCache::Core {
  std::shared_ptr<FileSystem> files;
  std::shared_ptr<Device> device;
  std::shared_ptr<ZELKExtensionCacheMonitor> monitor;
  // Its avatar copies and donation records are cleaned up with this cache, by the same limits.
  std::shared_ptr<IntentPlatform> intents;
  std::string diskCachePath;

  // Held by whichever thread does the instance's file work: the I/O queue, or a synchronous
  // caller that found nothing queued. This is what serialises the file work.
  std::mutex work;
  // Asynchronous tasks submitted and not finished; while any is, synchronous calls queue up
  // behind them so that they see their effects.
  std::atomic<int> queued{0};

  mutable std::mutex mutex;  // guards config and trimBlock, which callers may set at any time
  std::shared_ptr<ZELKExtensionCacheConfig> config = std::make_shared<ZELKExtensionCacheConfig>();
  TrimBlock trimBlock;

  std::shared_ptr<ZELKExtensionCacheConfig> currentConfig() const {
    std::lock_guard lock(mutex);
    return config;
  }
  TrimBlock currentTrimBlock() const {
    std::lock_guard lock(mutex);
    return trimBlock;
  }

  // The key's file, or none in the (not expected) case that no digest could be made.
  std::optional<std::string> fileForKey(const std::string& key) const {
    std::string name = diskCacheFileName(key);
    if (name.empty()) return std::nullopt;
    return appendPathComponent(diskCachePath, name);
  }

  bool containsData(const std::string& key) const {
    auto file = fileForKey(key);
    return file && files->fileExists(*file);
  }

  std::optional<Bytes> data(const std::string& key) const {
    auto file = fileForKey(key);
    if (!file) return std::nullopt;
    return files->readFile(*file);
  }

  // Every change of the directory and of the clean-up time holds this lock, so extension
  // processes sharing the cache never run a clean-up together or remove a file another is
  // writing. Reads need none: files are replaced by rename. Nested changes (the clean-up inside
  // a write) find it already held. A change whose lock cannot be taken is left out: a write not
  // made is a later miss, a clean-up not made waits for the next one.
  FileLock lockForChanges() const { return FileLock(FileLock::pathBeside(diskCachePath)); }

  void setData(const std::optional<Bytes>& bytes, const std::string& key) {
    if (!bytes) {
      removeData(key);
      return;
    }
    auto file = fileForKey(key);
    if (!file) return;
    const FileLock lock = lockForChanges();
    if (!lock.held()) return;
    if (isClearExpiredData()) {
      // Measured before the clean-up removes anything: the monitor reports the size that made
      // the clean-up worth running.
      const std::uint64_t count = totalCount();
      const std::uint64_t size = totalSize();
      if (monitor) monitor->trackDiskCache(count, size);
      removeExpiredData();
    }
    // A cache file not stored is a miss next time, and the data is fetched again; a watching
    // file system has recorded why.
    if (!files->fileExists(diskCachePath)) files->createDirectory(diskCachePath).ignore();
    files->writeFileAtomicallyUnsynced(*file, *bytes).ignore();
    // The excluded-from-backup mark has no counterpart here: Linux has no device backup that
    // would copy the caches directory.
  }

  // The due test of the automatic clean-up; stores the time when it answers true. With no time
  // stored yet (a new device) it stores the current time, so the first clean-up falls due one
  // age limit later: otherwise none would ever start and the directory would only grow.
  bool isClearExpiredData() {
    auto defaults = device->standardDefaults();
    if (!defaults) return false;
    const double now = device->now();
    const double last = defaults->doubleForKey(kDiskCacheTimestampKey);
    // A time not stored leaves the clean-up due at the next write, which tries again.
    if (last == 0) {
      defaults->setDouble(now, kDiskCacheTimestampKey).ignore();
      return false;
    }
    if (now - last > static_cast<double>(currentConfig()->diskAgeLimit())) {
      defaults->setDouble(now, kDiskCacheTimestampKey).ignore();
      return true;
    }
    return false;
  }

  void removeData(const std::string& key) {
    auto file = fileForKey(key);
    if (!file) return;
    const FileLock lock = lockForChanges();
    if (!lock.held()) return;
    // A file that stays is removed by the clean-up when it expires.
    files->removeItem(*file).ignore();
  }

  void removeAllData() {
    const FileLock lock = lockForChanges();
    if (!lock.held()) return;
    // Best effort, like every removal of a cache: what stays goes in a later clean-up, and the
    // next write makes the folder again.
    files->removeItem(diskCachePath).ignore();
    files->createDirectory(diskCachePath).ignore();
  }

  // The clean-up: stale temporaries, expired files, the size pass; then what the intent service
  // keeps on disk for communication notifications, by the same limits.
  void removeExpiredData() {
    const FileLock lock = lockForChanges();
    if (!lock.held()) return;
    removeStaleTemporaries();
    removeExpiredAndOversizedFiles();
    if (intents) {
      const auto limits = currentConfig();
      intents->trimStoredRecords(static_cast<double>(limits->diskAgeLimit()),
                                 limits->diskSizeLimit());
    }
  }

  // Hidden temporaries of writes killed before their rename: the listing below skips hidden
  // entries, so nothing else would ever remove them, and the cache's size counts them.
  void removeStaleTemporaries() {
    const double staleBefore = device->now() - kStaleTemporarySeconds;
    for (const FileEntry& entry : files->enumerate(diskCachePath, /*skipHidden=*/false)) {
      if (entry.isDirectory || !isAtomicWriteTemporaryName(lastPathComponent(entry.path))) continue;
      if (entry.modificationTime && *entry.modificationTime <= staleBefore) {
        files->removeItem(entry.path).ignore();  // tried again in the next clean-up
      }
    }
  }

  void removeExpiredAndOversizedFiles() {
    const auto limits = currentConfig();
    const TrimBlock trim = currentTrimBlock();
    const double expiration = device->now() - static_cast<double>(limits->diskAgeLimit());

    std::vector<FileEntry> expired;
    std::vector<FileEntry> live;
    std::uint64_t total = 0;
    for (FileEntry& entry : files->enumerate(diskCachePath, /*skipHidden=*/true)) {
      if (entry.isDirectory) continue;
      if (entry.modificationTime && *entry.modificationTime <= expiration) {
        expired.push_back(std::move(entry));
      } else {
        total += entry.allocatedSize;
        live.push_back(std::move(entry));
      }
    }

    for (const FileEntry& entry : expired) {
      files->removeItem(entry.path).ignore();  // tried again in the next clean-up
      if (trim) trim(lastPathComponent(entry.path));
    }

    const std::uint64_t limit = limits->diskSizeLimit();
    if (limit == 0 || total <= limit) return;
    std::uint64_t target = limit / 2;
    if (total / limit >= 2) {
      // Far over the limit: take off a bit more than half a limit now and leave the rest to the
      // next write, which the 1.0 timestamp makes start another pass.
      target = total - limit / 2;
      if (auto defaults = device->standardDefaults()) {
        // Not stored, the next pass starts one age limit later instead of at the next write.
        defaults->setDouble(1.0, kDiskCacheTimestampKey).ignore();
      }
    }

    // Oldest first; a file without a modification date counts as the newest.
    std::stable_sort(live.begin(), live.end(), [](const FileEntry& a, const FileEntry& b) {
      if (!b.modificationTime) return a.modificationTime.has_value();
      return a.modificationTime && *a.modificationTime < *b.modificationTime;
    });
    for (const FileEntry& entry : live) {
      if (!files->removeItem(entry.path)) continue;
      if (trim) trim(lastPathComponent(entry.path));
      total -= entry.allocatedSize;
      if (total < target) break;
    }
  }

  std::uint64_t totalCount() const {
    return files->enumerate(diskCachePath, /*skipHidden=*/false).size();
  }

  std::uint64_t totalSize() const {
    std::uint64_t size = 0;
    for (const FileEntry& entry : files->enumerate(diskCachePath, /*skipHidden=*/false)) {
      size += entry.logicalSize;
    }
    return size;
  }
};

ZELKExtensionDiskFileCache::ZELKExtensionDiskFileCache(
    const Platform& platform, const std::string& path,
    std::shared_ptr<ZELKExtensionCacheMonitor> monitor)
    : ioQueue_(std::make_unique<SerialQueue>(kDiskCacheQueueLabel)),
      core_(std::make_shared<Core>()) {
  core_->files = platform.files;
  core_->device = platform.device;
  core_->monitor = std::move(monitor);
  core_->intents = platform.intents;
  core_->diskCachePath = appendPathComponent(path, kDiskCacheDirectoryName);
}

// The core goes first (see the header); the queue then runs what is left, without file work. When
// the last owner lets go from a completion on the queue itself, the queue finishes on its own.
ZELKExtensionDiskFileCache::~ZELKExtensionDiskFileCache() = default;

template <class Work>
auto ZELKExtensionDiskFileCache::runSync(Work&& work) {
  using Result = std::invoke_result_t<Work&, Core&>;
  Core& core = *core_;
  // By label, not by queue: a call from any disk cache's I/O queue (or from inside its work on a
  // caller's thread) runs inline, which is what lets completions and clean-up callbacks call
  // synchronous operations without deadlock.
  if (SerialQueue::currentLabel() == kDiskCacheQueueLabel || diskWorkDepth > 0) return work(core);
  // Nothing queued: the work runs right here under the work lock, sparing the caller two thread
  // switches. Serialisation and order are those of the queue: earlier tasks have finished, and
  // the lock keeps out any task queued from now on until this work is done.
  if (core.queued.load(std::memory_order_acquire) == 0) {
    std::lock_guard lock(core.work);
    DiskWorkScope scope;
    return work(core);
  }
  auto onQueue = [&] {
    std::lock_guard lock(core.work);
    DiskWorkScope scope;
    return work(core);
  };
  if constexpr (std::is_void_v<Result>) {
    ioQueue_->sync(onQueue);
  } else {
    Result result{};
    ioQueue_->sync([&] { result = onQueue(); });
    return result;
  }
}

void ZELKExtensionDiskFileCache::runAsync(std::function<void(Core*)> work) {
  std::weak_ptr<Core> weak = core_;
  core_->queued.fetch_add(1, std::memory_order_acq_rel);
  ioQueue_->async([weak = std::move(weak), work = std::move(work)] {
    std::shared_ptr<Core> core = weak.lock();
    if (!core) {
      work(nullptr);
      return;
    }
    {
      std::lock_guard lock(core->work);
      DiskWorkScope scope;
      work(core.get());
    }
    core->queued.fetch_sub(1, std::memory_order_acq_rel);
  });
}

void ZELKExtensionDiskFileCache::setConfig(std::shared_ptr<ZELKExtensionCacheConfig> config) {
  if (!config) return;
  std::lock_guard lock(core_->mutex);
  core_->config = std::move(config);
}

std::shared_ptr<ZELKExtensionCacheConfig> ZELKExtensionDiskFileCache::config() const {
  return core_->currentConfig();
}

bool ZELKExtensionDiskFileCache::containsDataForKey(const std::string& key) {
  return runSync([&](Core& core) { return core.containsData(key); });
}

void ZELKExtensionDiskFileCache::containsDataForKey(const std::string& key, ContainsBlock block) {
  if (!block) return;
  runAsync([key, block = std::move(block)](Core* core) {
    const bool contained = core && core->containsData(key);
    block(key, contained);
  });
}

std::optional<Bytes> ZELKExtensionDiskFileCache::dataForKey(const std::string& key) {
  return runSync([&](Core& core) { return core.data(key); });
}

void ZELKExtensionDiskFileCache::dataForKey(const std::string& key, DataBlock block) {
  if (!block) return;
  runAsync([key, block = std::move(block)](Core* core) {
    std::optional<Bytes> bytes = core ? core->data(key) : std::nullopt;
    block(key, std::move(bytes));
  });
}

void ZELKExtensionDiskFileCache::setData(const std::optional<Bytes>& data, const std::string& key) {
  runSync([&](Core& core) { core.setData(data, key); });
}

void ZELKExtensionDiskFileCache::setData(const std::optional<Bytes>& data, const std::string& key,
                                         DoneBlock block) {
  runAsync([data, key, block = std::move(block)](Core* core) {
    if (core) core->setData(data, key);
    if (block) block();
  });
}

void ZELKExtensionDiskFileCache::removeDataForKey(const std::string& key) {
  runSync([&](Core& core) { core.removeData(key); });
}

void ZELKExtensionDiskFileCache::removeDataForKey(const std::string& key, KeyBlock block) {
  runAsync([key, block = std::move(block)](Core* core) {
    if (core) core->removeData(key);
    if (block) block(key);
  });
}

void ZELKExtensionDiskFileCache::removeAllData() {
  runSync([](Core& core) { core.removeAllData(); });
}

void ZELKExtensionDiskFileCache::removeAllDataWithBlock(DoneBlock block) {
  runAsync([block = std::move(block)](Core* core) {
    if (core) core->removeAllData();
    if (block) block();
  });
}

void ZELKExtensionDiskFileCache::removeExpiredData() {
  runSync([](Core& core) { core.removeExpiredData(); });
}

std::string ZELKExtensionDiskFileCache::cachePathForKey(const std::string& key) const {
  return cachePathForKey(key, core_->diskCachePath);
}

std::string ZELKExtensionDiskFileCache::cachePathForKey(const std::string& key,
                                                        const std::string& directory) {
  return appendPathComponent(directory, diskCacheFileName(key));
}

std::uint64_t ZELKExtensionDiskFileCache::totalCount() {
  return runSync([](Core& core) { return core.totalCount(); });
}

std::uint64_t ZELKExtensionDiskFileCache::totalSize() {
  return runSync([](Core& core) { return core.totalSize(); });
}

std::string ZELKExtensionDiskFileCache::path() const {
  return core_->diskCachePath;
}

ZELKExtensionDiskCache::TrimBlock ZELKExtensionDiskFileCache::trimBlock() const {
  return core_->currentTrimBlock();
}

void ZELKExtensionDiskFileCache::setTrimBlock(TrimBlock block) {
  std::lock_guard lock(core_->mutex);
  core_->trimBlock = std::move(block);
}

}  // namespace zelk
