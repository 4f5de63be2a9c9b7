#include "zelkpush/cache/disk_file_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/cache/cache_test_support.h"
#include "tests/support/temp_home.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {
namespace {

using cachetest::setModificationTime;
using cachetest::TestPlatform;
using namespace std::chrono_literals;

class DiskFileCacheTest : public testing::TempHomeTest {
 protected:
  DiskFileCacheTest()
      : test_(home()),
        monitor_(std::make_shared<ZELKExtensionCacheMonitor>()),
        cache_(std::make_unique<ZELKExtensionDiskFileCache>(test_.platform, home() + "/store",
                                                            monitor_)) {}

  std::shared_ptr<UserDefaults> defaults() { return test_.platform.device->standardDefaults(); }
  double timestamp() { return defaults()->doubleForKey(kDiskCacheTimestampKey); }
  bool timestampStored() { return defaults()->objectForKey(kDiskCacheTimestampKey).has_value(); }
  std::string dir() const { return cache_->path(); }

  // Writes `count` files of `size` bytes named k0, k1 ... with modification times one second
  // apart, oldest first, starting at `firstTime`; answers the allocated size of one file.
  std::uint64_t writeFiles(int count, std::size_t size, long firstTime) {
    for (int i = 0; i < count; ++i) {
      const std::string key = "k" + std::to_string(i);
      cache_->setData(Bytes(size, static_cast<std::uint8_t>(i)), key);
      setModificationTime(cache_->cachePathForKey(key), firstTime + i);
    }
    auto entry = test_.platform.files->attributes(cache_->cachePathForKey("k0"));
    return entry ? entry->allocatedSize : 0;
  }
  std::vector<std::string> keysLeft(int count) {
    std::vector<std::string> left;
    for (int i = 0; i < count; ++i) {
      if (cache_->containsDataForKey("k" + std::to_string(i)))
        left.push_back("k" + std::to_string(i));
    }
    return left;
  }

  TestPlatform test_;
  std::shared_ptr<ZELKExtensionCacheMonitor> monitor_;
  std::unique_ptr<ZELKExtensionDiskFileCache> cache_;
};

TEST_F(DiskFileCacheTest, FileNamesAreLowerCaseHexMD5OfTheKey) {
  struct Case {
    std::string key;
    std::string name;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"https://cdn.example.com/avatars/u123/photo.png", "9d7d13f9bf2cc365be2acd46805fb1fe"},
      {"ключ", "c3657b66c60a307292aae11f07b04ae7"},
      {"with space?&=/..", "a0687f867869faacb015c8c77701f4d7"},
  };
  EXPECT_EQ(dir(), home() + "/store/com.zelk.extension.file.cache");
  for (const Case& c : cases) {
    EXPECT_EQ(diskCacheFileName(c.key), c.name) << c.key;
    // The path is known before the file exists; no extension is kept from the key.
    EXPECT_EQ(cache_->cachePathForKey(c.key), dir() + "/" + c.name);
    EXPECT_EQ(ZELKExtensionDiskFileCache::cachePathForKey(c.key, "/x"), "/x/" + c.name);
  }
  EXPECT_FALSE(test_.platform.files->fileExists(dir()));  // made by the first write only

  const Bytes binary = {0, 1, 2, 0, 255, 10, 13};
  cache_->setData(binary, cases[2].key);
  EXPECT_EQ(test_.platform.files->readFile(dir() + "/" + cases[2].name), binary);
  EXPECT_EQ(*test_.platform.files->contentsOfDirectory(dir()),
            std::vector<std::string>{cases[2].name});
}

TEST_F(DiskFileCacheTest, StoreReadTestAndRemove) {
  EXPECT_FALSE(cache_->containsDataForKey("never"));
  EXPECT_EQ(cache_->dataForKey("never"), std::nullopt);

  cache_->setData(bytesFromString("one"), "k");
  EXPECT_TRUE(cache_->containsDataForKey("k"));
  EXPECT_EQ(cache_->dataForKey("k"), bytesFromString("one"));
  cache_->setData(bytesFromString("two"), "k");
  EXPECT_EQ(cache_->dataForKey("k"), bytesFromString("two"));
  cache_->setData(Bytes{}, "empty");
  EXPECT_EQ(cache_->dataForKey("empty"), Bytes{});

  // Absent data removes the entry.
  cache_->setData(std::nullopt, "k");
  EXPECT_FALSE(cache_->containsDataForKey("k"));
  cache_->setData(bytesFromString("three"), "k");
  cache_->removeDataForKey("k");
  EXPECT_EQ(cache_->dataForKey("k"), std::nullopt);
  cache_->removeDataForKey("k");  // removing nothing is fine

  EXPECT_EQ(cache_->totalCount(), 1u);  // "empty"
  cache_->removeAllData();
  EXPECT_TRUE(test_.platform.files->isDirectory(dir()));
  EXPECT_EQ(cache_->totalCount(), 0u);
  EXPECT_EQ(cache_->totalSize(), 0u);
}

TEST_F(DiskFileCacheTest, TotalsCountEveryItemWithItsLogicalSize) {
  cache_->setData(Bytes(100, 1), "a");
  cache_->setData(Bytes(5000, 2), "b");
  EXPECT_EQ(cache_->totalCount(), 2u);
  EXPECT_EQ(cache_->totalSize(), 5100u);
  // Hidden items count too.
  EXPECT_TRUE(test_.platform.files->writeFileAtomically(dir() + "/.hidden", Bytes(10, 3)));
  EXPECT_EQ(cache_->totalCount(), 3u);
  EXPECT_EQ(cache_->totalSize(), 5110u);
}

TEST_F(DiskFileCacheTest, AsynchronousFormsRunOnTheQueueAndCallBack) {
  std::promise<void> written;
  cache_->setData(bytesFromString("v"), "k", [&] { written.set_value(); });
  ASSERT_EQ(written.get_future().wait_for(5s), std::future_status::ready);

  std::promise<std::pair<bool, std::string>> contained;
  cache_->containsDataForKey("k", [&](const std::string& key, bool found) {
    contained.set_value({found, SerialQueue::currentLabel()});
    EXPECT_EQ(key, "k");
  });
  auto containedResult = contained.get_future().get();
  EXPECT_TRUE(containedResult.first);
  EXPECT_EQ(containedResult.second, kDiskCacheQueueLabel);

  std::promise<std::optional<Bytes>> read;
  cache_->dataForKey(
      "k", [&](const std::string&, std::optional<Bytes> data) { read.set_value(std::move(data)); });
  EXPECT_EQ(read.get_future().get(), bytesFromString("v"));

  std::promise<std::string> removed;
  cache_->removeDataForKey("k", [&](const std::string& key) { removed.set_value(key); });
  EXPECT_EQ(removed.get_future().get(), "k");
  EXPECT_FALSE(cache_->containsDataForKey("k"));

  std::promise<void> cleared;
  cache_->setData(bytesFromString("v"), "other", nullptr);  // no completion: still written
  cache_->removeAllDataWithBlock([&] { cleared.set_value(); });
  cleared.get_future().get();
  EXPECT_EQ(cache_->totalCount(), 0u);
}

TEST_F(DiskFileCacheTest, ReadsWithoutACompletionDoNoWork) {
  cache_->setData(bytesFromString("v"), "k");
  cache_->totalCount();  // the queue is idle now
  const int before = test_.files->calls.load();
  cache_->containsDataForKey("k", nullptr);
  cache_->dataForKey("k", nullptr);
  cache_->totalCount();  // runs after anything the two calls could have queued
  EXPECT_EQ(test_.files->calls.load(), before + 1);
}

// A synchronous call from inside a disk cache's I/O queue runs inline instead of waiting for the
// queue it is running on.
TEST_F(DiskFileCacheTest, SynchronousCallsFromTheQueueRunInline) {
  ZELKExtensionDiskFileCache other(test_.platform, home() + "/other", monitor_);
  cache_->setData(bytesFromString("v"), "k");
  std::promise<std::string> done;
  cache_->containsDataForKey("k", [&](const std::string&, bool) {
    cache_->setData(bytesFromString("w"), "k2");
    other.setData(bytesFromString("x"), "k3");
    std::string seen = stringFromBytes(cache_->dataForKey("k2").value_or(Bytes{})) +
                       stringFromBytes(other.dataForKey("k3").value_or(Bytes{}));
    cache_->removeExpiredData();
    seen += std::to_string(cache_->totalCount());
    done.set_value(seen);
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << "deadlock";
  EXPECT_EQ(future.get(), "wx2");

  // The clean-up callback runs on the queue too and may call back in.
  std::vector<std::string> seenInCallback;
  cache_->setTrimBlock([&](const std::string& name) {
    seenInCallback.push_back(name + ":" + std::to_string(cache_->containsDataForKey("k")));
  });
  test_.setNow(4'000'000'000.0);
  auto config = std::make_shared<ZELKExtensionCacheConfig>();
  config->setDiskAgeLimit(0);  // everything is expired
  cache_->setConfig(config);
  cache_->removeExpiredData();
  EXPECT_EQ(seenInCallback.size(), 2u);
  EXPECT_EQ(cache_->totalCount(), 0u);
}

// A synchronous call sees the effects of every asynchronous call made before it.
TEST_F(DiskFileCacheTest, SynchronousCallsComeAfterEarlierAsynchronousOnes) {
  for (int i = 0; i < 50; ++i) {
    const std::string key = "k" + std::to_string(i % 5);
    cache_->setData(bytesFromString("v" + std::to_string(i)), key, nullptr);
    EXPECT_EQ(cache_->dataForKey(key), bytesFromString("v" + std::to_string(i)));
    cache_->removeDataForKey(key, nullptr);
    EXPECT_FALSE(cache_->containsDataForKey(key));
  }
}

// Several threads mixing synchronous and asynchronous calls (meaningful under TSan/ASan).
TEST_F(DiskFileCacheTest, ConcurrentCallers) {
  std::vector<std::thread> threads;
  std::atomic<int> completions{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i % 4);
        const Bytes value = bytesFromString(key + ":" + std::to_string(i));
        if (i % 3 == 0) {
          cache_->setData(value, key, [&] { ++completions; });
        } else {
          cache_->setData(value, key);
        }
        EXPECT_EQ(cache_->dataForKey(key), value);
        if (i % 7 == 0) cache_->removeExpiredData();
        if (i % 5 == 0) cache_->totalSize();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  cache_->totalCount();
  std::promise<void> drained;
  cache_->removeAllDataWithBlock([&] { drained.set_value(); });
  drained.get_future().get();
  EXPECT_EQ(completions.load(), 30);
}

// The cache is let go from a completion on its own queue while more work waits behind it: the
// queue finishes on its own, and the waiting work finds the cache gone, does no file work and
// still calls back. Letting go on the queue makes the order certain (from another thread, the
// release of the cache races with the queue reaching the next task).
TEST_F(DiskFileCacheTest, QueuedWorkFindsTheCacheGoneAndStillCallsBack) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> blocking;
  cache_->containsDataForKey("k", [&, released](const std::string&, bool) {
    blocking.set_value();
    released.wait();
    cache_.reset();
  });
  blocking.get_future().wait();  // the queue is busy now

  // The queue's worker outlives the cache (it ends on its own), so the completions own their
  // promises: the test may return while a worker still finishes a set_value.
  auto writeCalledBack = std::make_shared<std::promise<bool>>();
  auto readCalledBack = std::make_shared<std::promise<std::optional<Bytes>>>();
  std::future<bool> written = writeCalledBack->get_future();
  std::future<std::optional<Bytes>> read = readCalledBack->get_future();
  const std::string path = cache_->cachePathForKey("late");
  cache_->setData(bytesFromString("late"), "late",
                  [writeCalledBack] { writeCalledBack->set_value(true); });
  cache_->dataForKey("late", [readCalledBack](const std::string&, std::optional<Bytes> data) {
    readCalledBack->set_value(std::move(data));
  });
  release.set_value();
  EXPECT_TRUE(written.get());
  EXPECT_EQ(read.get(), std::nullopt);
  EXPECT_FALSE(test_.platform.files->fileExists(path));
}

// Changes hold the cache's lock; one whose lock cannot be taken (a folder stands where the lock
// file goes) is left out, so no process changes the folder while another cleans it up.
TEST_F(DiskFileCacheTest, ChangesWhoseLockCannotBeTakenAreLeftOut) {
  cache_->setData(bytesFromString("kept"), "kept");
  const std::string blocker = dir() + ".lock";
  ASSERT_TRUE(std::filesystem::remove(blocker));
  std::filesystem::create_directories(blocker + "/in-the-way");

  cache_->setData(bytesFromString("new"), "new");
  cache_->removeDataForKey("kept");
  cache_->removeAllData();
  EXPECT_FALSE(cache_->containsDataForKey("new"));
  EXPECT_EQ(cache_->dataForKey("kept"), bytesFromString("kept"));

  std::filesystem::remove_all(blocker);
  cache_->setData(bytesFromString("new"), "new");
  EXPECT_EQ(cache_->dataForKey("new"), bytesFromString("new"));
}

TEST_F(DiskFileCacheTest, ExpiryAtExactlyTheAgeLimit) {
  const long now = 1'700'000'000;
  test_.setNow(now);
  auto config = std::make_shared<ZELKExtensionCacheConfig>();
  config->setDiskAgeLimit(1000);
  cache_->setConfig(config);
  cache_->setData(bytesFromString("old"), "old");
  cache_->setData(bytesFromString("young"), "young");
  setModificationTime(cache_->cachePathForKey("old"), now - 1000);
  setModificationTime(cache_->cachePathForKey("young"), now - 999);

  std::vector<std::string> trimmed;
  cache_->setTrimBlock([&](const std::string& name) { trimmed.push_back(name); });
  cache_->removeExpiredData();
  EXPECT_FALSE(cache_->containsDataForKey("old"));
  EXPECT_TRUE(cache_->containsDataForKey("young"));
  EXPECT_EQ(trimmed, std::vector<std::string>{diskCacheFileName("old")});
  EXPECT_EQ(timestamp(), now);  // stored by the first write; the clean-up leaves it

  // The record is the caller's own: a later change takes effect at once.
  config->setDiskAgeLimit(999);
  cache_->removeExpiredData();
  EXPECT_FALSE(cache_->containsDataForKey("young"));
}

// On a new device no clean-up time is stored. The first write stores the current time (and
// cleans nothing), so the first clean-up falls due one age limit later and the limits hold from
// then on instead of never.
TEST_F(DiskFileCacheTest, TheFirstWriteStoresTheTimeSoTheFirstCleanUpFallsDueAnAgeLimitLater) {
  const double now = 1'700'000'000;
  test_.setNow(now);
  ASSERT_FALSE(timestampStored());
  cache_->setData(bytesFromString("ancient"), "ancient");
  setModificationTime(cache_->cachePathForKey("ancient"), 1);
  EXPECT_EQ(timestamp(), now);
  EXPECT_EQ(monitor_->monitorParam(), Value::object());

  test_.setNow(now + 604'800);
  cache_->setData(bytesFromString("x"), "x");
  EXPECT_TRUE(cache_->containsDataForKey("ancient"));
  EXPECT_EQ(timestamp(), now);

  test_.setNow(now + 604'801);
  cache_->setData(bytesFromString("y"), "y");
  EXPECT_FALSE(cache_->containsDataForKey("ancient"));
  EXPECT_TRUE(cache_->containsDataForKey("x"));
  EXPECT_TRUE(cache_->containsDataForKey("y"));
  EXPECT_EQ(timestamp(), now + 604'801);
  EXPECT_EQ(monitor_->monitorParam()["disk_count"], 2u);
}

// A write killed before its rename leaves a hidden temporary, which the listing of the clean-up
// skips and the totals count. The clean-up removes those more than a minute old; a younger one
// may belong to a write under way, and other hidden files are not the cache's to remove.
TEST_F(DiskFileCacheTest, TheCleanUpRemovesTemporariesOlderThanAMinute) {
  const long now = 1'700'000'000;
  test_.setNow(now);
  cache_->setData(bytesFromString("kept"), "kept");
  const std::string stale = dir() + "/." + diskCacheFileName("a") + ".tmp-Ab3dE9";
  const std::string young = dir() + "/." + diskCacheFileName("b") + ".tmp-Xy12Zw";
  const std::string hidden = dir() + "/.not-a-temporary";
  const std::vector<std::pair<std::string, long>> leftBehind = {
      {stale, 60}, {young, 59}, {hidden, 100'000}};
  for (const auto& [path, age] : leftBehind) {
    ASSERT_TRUE(test_.platform.files->writeFileAtomically(path, Bytes(5000, 1)));
    setModificationTime(path, now - age);
  }
  EXPECT_EQ(cache_->totalCount(), 4u);

  cache_->removeExpiredData();
  EXPECT_FALSE(test_.platform.files->fileExists(stale));
  EXPECT_TRUE(test_.platform.files->fileExists(young));
  EXPECT_TRUE(test_.platform.files->fileExists(hidden));
  EXPECT_TRUE(cache_->containsDataForKey("kept"));
  EXPECT_EQ(cache_->totalCount(), 3u);
}

// Rewriting a key whose earlier write was killed removes that write's temporary at once.
TEST_F(DiskFileCacheTest, WritingAKeyRemovesTheTemporaryOfAnEarlierKilledWrite) {
  cache_->setData(bytesFromString("v1"), "key");
  const std::string left = dir() + "/." + diskCacheFileName("key") + ".tmp-Ab3dE9";
  ASSERT_TRUE(test_.platform.files->writeFileAtomically(left, Bytes(5000, 1)));
  setModificationTime(left, 1);
  cache_->setData(bytesFromString("v2"), "key");
  EXPECT_FALSE(test_.platform.files->fileExists(left));
  EXPECT_EQ(cache_->dataForKey("key"), bytesFromString("v2"));
  EXPECT_EQ(cache_->totalCount(), 1u);
}

TEST_F(DiskFileCacheTest, DueTestNeedsMoreThanTheAgeLimitSinceTheLastCleanUp) {
  const double now = 1'700'000'000;
  test_.setNow(now);
  cache_->setData(bytesFromString("ancient"), "ancient");
  setModificationTime(cache_->cachePathForKey("ancient"), 1);

  // Exactly the age limit ago: not due yet.
  EXPECT_TRUE(defaults()->setDouble(now - 604'800, kDiskCacheTimestampKey));
  cache_->setData(bytesFromString("x"), "x");
  EXPECT_TRUE(cache_->containsDataForKey("ancient"));
  EXPECT_EQ(timestamp(), now - 604'800);

  // One second more: the write measures, reports, cleans up and stores the time.
  EXPECT_TRUE(defaults()->setDouble(now - 604'801, kDiskCacheTimestampKey));
  cache_->setData(bytesFromString("y"), "y");
  EXPECT_FALSE(cache_->containsDataForKey("ancient"));
  EXPECT_TRUE(cache_->containsDataForKey("y"));
  EXPECT_EQ(timestamp(), now);
  const Value param = monitor_->monitorParam();
  EXPECT_EQ(param["disk_count"], 2u);  // "ancient" and "x", before the clean-up
  EXPECT_EQ(param["disk_size"], 0u);   // 8 bytes
}

// With the total at 1.5 times the limit the pass goes below half the limit; at 3 times it takes
// off a little more than half a limit and schedules the next pass with the 1.0 timestamp.
TEST_F(DiskFileCacheTest, SizePass) {
  struct Case {
    const char* name;
    int files;
    int limitInFiles;
    std::vector<std::string> left;
    bool scheduled;
  };
  const Case cases[] = {
      {"1.5 L", 6, 4, {"k5"}, false},
      {"3 L", 12, 4, {"k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10", "k11"}, true},
      {"just over L", 5, 4, {"k4"}, false},
      {"exactly L", 4, 4, {"k0", "k1", "k2", "k3"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_->removeAllData();
    EXPECT_TRUE(defaults()->removeObjectForKey(kDiskCacheTimestampKey));
    const long now = 1'700'000'000;
    test_.setNow(now);
    const std::uint64_t allocated = writeFiles(c.files, 3000, now - 100);
    ASSERT_GT(allocated, 0u);
    auto config = std::make_shared<ZELKExtensionCacheConfig>();
    config->setDiskSizeLimit(allocated * c.limitInFiles);
    cache_->setConfig(config);

    cache_->removeExpiredData();
    EXPECT_EQ(keysLeft(c.files), c.left);
    if (c.scheduled) {
      EXPECT_EQ(timestamp(), 1.0);
    } else {
      EXPECT_EQ(timestamp(), now);  // as the first write stored it
    }
  }
}

TEST_F(DiskFileCacheTest, ScheduledPassRunsOnTheNextWriteAndStoresTheTime) {
  const long now = 1'700'000'000;
  test_.setNow(now);
  const std::uint64_t allocated = writeFiles(12, 3000, now - 100);
  auto config = std::make_shared<ZELKExtensionCacheConfig>();
  config->setDiskSizeLimit(allocated * 4);
  cache_->setConfig(config);
  cache_->removeExpiredData();
  ASSERT_EQ(timestamp(), 1.0);
  ASSERT_EQ(keysLeft(12).size(), 9u);

  // The next write is due: it measures, reports, runs the pass (which, still at 2.25 L, takes off
  // the oldest files down to below 1.75 L and schedules yet another pass).
  test_.setNow(now + 5);
  cache_->setData(Bytes(3000, 9), "new");
  EXPECT_EQ(monitor_->monitorParam()["disk_count"], 9u);
  EXPECT_EQ(monitor_->monitorParam()["disk_size"], 9 * 3000 / 1024);
  EXPECT_EQ(keysLeft(12), (std::vector<std::string>{"k6", "k7", "k8", "k9", "k10", "k11"}));
  EXPECT_TRUE(cache_->containsDataForKey("new"));
  EXPECT_EQ(timestamp(), 1.0);

  // Once the total is within bounds, the write's pass keeps the time it stored.
  config->setDiskSizeLimit(allocated * 100);
  test_.setNow(now + 6);
  cache_->setData(Bytes(3000, 9), "newer");
  EXPECT_EQ(timestamp(), now + 6);
  EXPECT_EQ(keysLeft(12).size(), 6u);
  // And the next write is not due for another age limit.
  monitor_->clearMonitor();
  test_.setNow(now + 7);
  cache_->setData(Bytes(3000, 9), "newest");
  EXPECT_EQ(monitor_->monitorParam(), Value::object());
  EXPECT_EQ(timestamp(), now + 6);
}

TEST_F(DiskFileCacheTest, LimitZeroDisablesTheSizePassOnly) {
  const long now = 1'700'000'000;
  test_.setNow(now);
  writeFiles(5, 3000, now - 100);
  setModificationTime(cache_->cachePathForKey("k0"), now - 604'800);
  auto config = std::make_shared<ZELKExtensionCacheConfig>();
  config->setDiskSizeLimit(0);
  cache_->setConfig(config);
  cache_->removeExpiredData();
  EXPECT_EQ(keysLeft(5), (std::vector<std::string>{"k1", "k2", "k3", "k4"}));
}

// The callback hears about an expired file even when its removal failed, but in the size pass
// only about files actually removed (a failed removal does not count toward the target).
TEST_F(DiskFileCacheTest, CallbacksAndFailedRemovals) {
  const long now = 1'700'000'000;
  test_.setNow(now);
  const std::uint64_t allocated = writeFiles(6, 3000, now - 100);
  cache_->setData(bytesFromString("expired"), "expired");
  setModificationTime(cache_->cachePathForKey("expired"), now - 700'000);
  test_.files->refuseRemoval(cache_->cachePathForKey("expired"));
  test_.files->refuseRemoval(cache_->cachePathForKey("k0"));
  auto config = std::make_shared<ZELKExtensionCacheConfig>();
  config->setDiskSizeLimit(allocated * 4);
  cache_->setConfig(config);

  std::vector<std::string> trimmed;
  cache_->setTrimBlock([&](const std::string& name) { trimmed.push_back(name); });
  cache_->removeExpiredData();
  std::vector<std::string> expected = {diskCacheFileName("expired")};
  for (const char* key : {"k1", "k2", "k3", "k4", "k5"}) {
    expected.push_back(diskCacheFileName(key));
  }
  EXPECT_EQ(trimmed, expected);
  EXPECT_EQ(keysLeft(6), std::vector<std::string>{"k0"});
  EXPECT_TRUE(cache_->containsDataForKey("expired"));
}

TEST_F(DiskFileCacheTest, SetConfigIgnoresNullAndKeepsTheRecordItself) {
  auto config = std::make_shared<ZELKExtensionCacheConfig>();
  cache_->setConfig(config);
  cache_->setConfig(nullptr);
  EXPECT_EQ(cache_->config(), config);
}

}  // namespace
}  // namespace zelk
