/*
 * Checks the two-level cache front: a memory level over a disk level, with a delegate that turns
 * stored bytes into objects. The tests place an entry at a chosen level, by saving bytes to disk
 * or by storing an object with empty bytes, and then look it up through the front. Where the
 * answer came from is read from the level bits, the "cache_location" value in the monitor, the
 * cost held in the memory store and the number of delegate calls. Decoding needs a delegate, which
 * the fixture creates but does not install, so a test that expects objects from disk must call
 * setDelegate first.
 */
#include "zelkpush/cache/extension_cache.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/cache/cache_test_support.h"
#include "tests/support/temp_home.h"

namespace zelk {
namespace {

using cachetest::DecodedObject;
using cachetest::TestDelegate;
using cachetest::TestPlatform;
using cachetest::textOf;

class ExtensionCacheTest : public testing::TempHomeTest {
 protected:
  // The initializers depend on the declaration order of the members: cache_ takes the platform and
  // the monitor, so test_ and monitor_ must stay declared before it.
  ExtensionCacheTest()
      : test_(home()),
        monitor_(std::make_shared<ZELKExtensionCacheMonitor>()),
        cache_(std::make_shared<ZELKExtensionCache>(test_.platform, monitor_)),
        delegate_(std::make_shared<TestDelegate>()) {}

  // Valid while cache_ still holds a ZELKExtensionNSCache as its memory level. With another type
  // the cast gives null, and the reference must not be kept across a setMemoryCache.
  const BoundedStore& store() {
    return std::dynamic_pointer_cast<ZELKExtensionNSCache>(cache_->memoryCache())->boundedStore();
  }
  std::string location() { return monitor_->monitorParam().value("cache_location", "<none>"); }

  TestPlatform test_;
  std::shared_ptr<ZELKExtensionCacheMonitor> monitor_;
  std::shared_ptr<ZELKExtensionCache> cache_;
  std::shared_ptr<TestDelegate> delegate_;
};

TEST_F(ExtensionCacheTest, NamesAndPaths) {
  const std::string caches = test_.platform.device->cachesDirectory();
  struct Case {
    std::optional<std::string> name;
    std::string expected;
  };
  // An absent name and an empty one both give the default name. A given name is lower-cased before
  // it becomes the folder under the caches directory, so "My.Avatar.CACHE" and "my.avatar.cache"
  // would share one folder.
  for (const Case& c : {
           Case{std::nullopt, "com.zelk.extension.diskcache"},
           Case{"", "com.zelk.extension.diskcache"}, Case{"My.Avatar.CACHE", "my.avatar.cache"},
           // Full Unicode lower-casing, the same in every locale (its cases:
           // tests/platform/text_case_test.cpp).
           Case{"\xc3\x84VATARS", "\xc3\xa4vatars"},  // ÄVATARS -> ävatars
       }) {
    ZELKExtensionCache cache(test_.platform, monitor_, c.name);
    EXPECT_EQ(cache.name(), c.expected);
    EXPECT_EQ(cache.rootPath(), caches + "/" + c.expected);
    EXPECT_EQ(cache.diskCache()->path(),
              caches + "/" + c.expected + "/com.zelk.extension.file.cache");
    EXPECT_EQ(cache.priority(), 1.0f);
  }
  // Built from a path, the cache takes the last component as its name and keeps its case: "/a/B"
  // gives "B", where the constructor would have made it "b".
  auto fromPath = ZELKExtensionCache::withStorePath(test_.platform, monitor_, home() + "/a/B");
  ASSERT_NE(fromPath, nullptr);
  EXPECT_EQ(fromPath->name(), "B");
  EXPECT_EQ(fromPath->rootPath(), home() + "/a/B");
  EXPECT_EQ(ZELKExtensionCache::withMemoryCache(test_.platform, monitor_, nullptr, home()),
            nullptr);
}

TEST_F(ExtensionCacheTest, DiskHitIsDecodedReportedAndPromoted) {
  cache_->saveDataToDisk(bytesFromString("avatar"), "k");
  cache_->setDelegate(delegate_);
  ObjectPtr first = cache_->objectForKey("k");
  EXPECT_EQ(textOf(first), "avatar");
  EXPECT_EQ(location(), "disk");
  EXPECT_EQ(store().totalCost(), 6u);  // promoted with the byte length as cost

  ObjectPtr second = cache_->objectForKey("k");
  // Comparing pointers, not text, shows that the second lookup returned the promoted object
  // itself; a second decode would give an equal text in a new object.
  EXPECT_EQ(second, first);
  EXPECT_EQ(location(), "memory");
  EXPECT_EQ(delegate_->calls.load(), 1);
}

TEST_F(ExtensionCacheTest, DiskBytesWithoutADecodedObjectAreAMiss) {
  cache_->saveDataToDisk(bytesFromString("avatar"), "k");
  cache_->saveDataToDisk(bytesFromString("bad"), "bad");
  EXPECT_EQ(cache_->objectForKey("k"), nullptr);  // no delegate
  EXPECT_EQ(location(), "download");
  // Presence is judged by the file, not by whether its bytes decode, so this answers "disk" for a
  // key whose lookup has just missed.
  EXPECT_EQ(cache_->containsCacheForKey("k"), ZELKExtensionCacheTypeDisk);

  cache_->setDelegate(delegate_);
  EXPECT_EQ(cache_->objectForKey("bad"), nullptr);  // the delegate makes nothing of it
  EXPECT_EQ(location(), "download");

  // The delegate is held weakly: once its owner lets go, there is no decoding.
  delegate_.reset();
  // "k" was not looked up while the delegate was installed, so memory holds no decoded copy that
  // could answer in place of the disk.
  EXPECT_EQ(cache_->objectForKey("k"), nullptr);
  EXPECT_EQ(location(), "download");
  EXPECT_EQ(cache_->objectForKey("missing"), nullptr);
  EXPECT_EQ(location(), "download");
}

TEST_F(ExtensionCacheTest, LookupTypesInAndOut) {
  cache_->setDelegate(delegate_);
  auto inMemory = std::make_shared<DecodedObject>(bytesFromString("m"));
  // Empty bytes keep the object off the disk, which is how the tests make an entry that exists in
  // memory alone.
  cache_->setObject(inMemory, Bytes{}, "memory-only");
  cache_->saveDataToDisk(bytesFromString("d"), "disk-only");

  struct Case {
    std::string key;
    ZELKExtensionCacheType asked;
    ZELKExtensionCacheType answered;
    std::string text;
  };
  // Asking for one level must not fall through to the other, and asking for 0 finds nothing even
  // though the key is on disk.
  const Case cases[] = {
      {"memory-only", ZELKExtensionCacheTypeAll, ZELKExtensionCacheTypeMemory, "m"},
      {"memory-only", ZELKExtensionCacheTypeDisk, 0, "<not decoded>"},
      {"disk-only", ZELKExtensionCacheTypeMemory, 0, "<not decoded>"},
      {"disk-only", ZELKExtensionCacheTypeDisk, ZELKExtensionCacheTypeDisk, "d"},
      {"missing", ZELKExtensionCacheTypeAll, 0, "<not decoded>"},
      {"disk-only", 0, 0, "<not decoded>"},
  };
  for (const Case& c : cases) {
    // The type argument goes in as the levels to search and comes back as the level that answered,
    // so the lookup gets a copy and the case keeps what was asked.
    ZELKExtensionCacheType type = c.asked;
    ObjectPtr object = cache_->objectForKey(c.key, type);
    EXPECT_EQ(type, c.answered) << c.key << " " << c.asked;
    EXPECT_EQ(textOf(object), c.text) << c.key << " " << c.asked;
  }
  // None of these reported, and the disk-only lookup did not promote.
  EXPECT_EQ(monitor_->monitorParam(), Value::object());
  // Must come before the disk lookup below: here a promotion by the loop is ruled out, and the
  // same check after it rules out one by objectFromDiskCacheForKey.
  EXPECT_EQ(cache_->objectFromMemoryCacheForKey("disk-only"), nullptr);
  EXPECT_EQ(textOf(cache_->objectFromDiskCacheForKey("disk-only")), "d");
  EXPECT_EQ(cache_->objectFromMemoryCacheForKey("disk-only"), nullptr);
  EXPECT_EQ(cache_->objectFromMemoryCacheForKey("memory-only"), inMemory);
}

TEST_F(ExtensionCacheTest, SetDataDecodesIntoMemoryAndWritesToDisk) {
  cache_->setDelegate(delegate_);
  cache_->setData(bytesFromString("12345"), "k");
  EXPECT_EQ(store().totalCost(), 5u);
  EXPECT_EQ(cache_->dataDiskForKey("k"), bytesFromString("12345"));
  EXPECT_EQ(cache_->containsCacheForKey("k"), ZELKExtensionCacheTypeAll);

  cache_->setData(Bytes{}, "empty");
  // setData with empty bytes stores at neither level and does not reach the delegate, so the call
  // count stays at the 1 from "12345".
  EXPECT_EQ(cache_->containsCacheForKey("empty"), 0u);
  EXPECT_EQ(delegate_->calls.load(), 1);

  // Bytes the delegate cannot decode still go to disk.
  cache_->setData(bytesFromString("bad"), "bad");
  EXPECT_EQ(cache_->containsCacheForKey("bad"), ZELKExtensionCacheTypeDisk);

  // Without the memory bit nothing is decoded.
  cache_->setObject(nullptr, bytesFromString("disk"), "disk", ZELKExtensionCacheTypeDisk);
  // The two calls are for "12345" and "bad". The store with the disk bit alone added none, nor did
  // the containsCacheForKey checks.
  EXPECT_EQ(delegate_->calls.load(), 2);
  EXPECT_EQ(cache_->containsCacheForKey("disk", ZELKExtensionCacheTypeMemory), 0u);
}

TEST_F(ExtensionCacheTest, ObjectWithEmptyBytesGoesToMemoryOnlyWithCostZero) {
  auto object = std::make_shared<DecodedObject>(Bytes{});
  cache_->setObject(object, Bytes{}, "k");
  EXPECT_EQ(cache_->containsCacheForKey("k"), ZELKExtensionCacheTypeMemory);
  EXPECT_EQ(store().totalCost(), 0u);
  EXPECT_EQ(cache_->totalDiskCount(), 0u);

  // An empty key stores nothing.
  cache_->setObject(object, bytesFromString("x"), "");
  // The one entry is still "k" from above.
  EXPECT_EQ(store().count(), 1u);
  EXPECT_EQ(cache_->totalDiskCount(), 0u);
}

TEST_F(ExtensionCacheTest, StoreCallbacks) {
  struct Call {
    std::string bytes;
    std::optional<std::string> path;
  };
  std::vector<Call> calls;
  auto record = [&](const Bytes& data, const std::optional<std::string>& path) {
    calls.push_back({stringFromBytes(data), path});
  };
  auto object = std::make_shared<DecodedObject>(bytesFromString("o"));
  // The disk level derives the path from the key alone, so it can be taken before anything is
  // stored.
  const std::string diskPath = cache_->diskCache()->cachePathForKey("k");

  cache_->setObject(object, bytesFromString("m"), "k", ZELKExtensionCacheTypeMemory, record);
  cache_->setObject(object, bytesFromString("a"), "", ZELKExtensionCacheTypeAll, record);
  cache_->setObject(nullptr, Bytes{}, "k", ZELKExtensionCacheTypeAll, record);
  cache_->setObject(object, bytesFromString("a"), "k", ZELKExtensionCacheTypeAll, record);
  cache_->saveDataToDisk(std::nullopt, "k", record);        // writes nothing, finds the file
  cache_->saveDataToDisk(std::nullopt, "missing", record);  // nothing stored for that key
  // Six calls give four callbacks: the store with an empty key and the one with neither object nor
  // bytes stay silent. The count is read without waiting, so the callbacks must have run by the
  // time the calls return.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].bytes, "m");
  EXPECT_EQ(calls[0].path, std::nullopt);
  EXPECT_EQ(calls[1].bytes, "a");
  EXPECT_EQ(calls[1].path, diskPath);
  EXPECT_EQ(calls[2].bytes, "");
  EXPECT_EQ(calls[2].path, diskPath);
  EXPECT_EQ(calls[3].path, std::nullopt);
  // Absent bytes must not be passed down as they are: setData on the disk level treats absent data
  // as a removal, and the file of "k" would be gone.
  EXPECT_EQ(cache_->dataDiskForKey("k"), bytesFromString("a"));
}

// Present but empty bytes are stored (an empty file); only absent bytes are skipped.
TEST_F(ExtensionCacheTest, EmptyBytesAreStoredAbsentBytesAreNot) {
  // Differs from setData on the front, which ignores empty bytes altogether.
  cache_->saveDataToDisk(Bytes{}, "empty");
  EXPECT_EQ(cache_->dataDiskForKey("empty"), Bytes{});
  EXPECT_EQ(cache_->containsCacheForKey("empty"), ZELKExtensionCacheTypeDisk);
  cache_->saveDataToDisk(std::nullopt, "absent");
  EXPECT_EQ(cache_->containsCacheForKey("absent"), 0u);
  EXPECT_FALSE(cache_->dataDiskForKey("absent"));
}

TEST_F(ExtensionCacheTest, ContainsAndRemoveByType) {
  cache_->setObject(std::make_shared<DecodedObject>(Bytes{}), bytesFromString("x"), "k");
  EXPECT_EQ(cache_->containsCacheForKey("k"), ZELKExtensionCacheTypeAll);
  // The answer is limited to the levels asked about, so the memory copy does not show; 2 is the
  // value of the disk bit.
  EXPECT_EQ(cache_->containsCacheForKey("k", ZELKExtensionCacheTypeDisk), 2u);
  EXPECT_EQ(cache_->containsCacheForKey("none"), 0u);
  EXPECT_EQ(cache_->cachePathForKey("k"), cache_->diskCache()->cachePathForKey("k"));
  // The front gives a path only for a stored file, while the disk level gives one for any key.
  EXPECT_EQ(cache_->cachePathForKey("none"), std::nullopt);

  cache_->removeCacheForKey("k", ZELKExtensionCacheTypeMemory);
  EXPECT_EQ(cache_->containsCacheForKey("k"), ZELKExtensionCacheTypeDisk);
  // Puts back the memory copy without touching the file, so the next removal has both levels to
  // choose from.
  cache_->setObject(std::make_shared<DecodedObject>(Bytes{}), Bytes{}, "k");
  cache_->removeCacheForKey("k", ZELKExtensionCacheTypeDisk);
  EXPECT_EQ(cache_->containsCacheForKey("k"), ZELKExtensionCacheTypeMemory);
  cache_->saveDataToDisk(bytesFromString("x"), "k");
  cache_->removeCacheForKey("k");
  EXPECT_EQ(cache_->containsCacheForKey("k"), 0u);

  cache_->saveDataToDisk(bytesFromString("x"), "k");
  std::promise<std::pair<std::string, std::string>> removed;
  // Removal with a completion runs on the disk queue, so the promise carries the key and the queue
  // label back to the test's thread.
  cache_->removeCacheFromDiskForKey("k", [&](const std::string& key) {
    removed.set_value({key, SerialQueue::currentLabel()});
  });
  auto result = removed.get_future().get();
  EXPECT_EQ(result.first, "k");
  EXPECT_EQ(result.second, kDiskCacheQueueLabel);
  EXPECT_EQ(cache_->containsCacheForKey("k"), 0u);
  cache_->removeCacheFromDiskForKey("k", nullptr);
}

TEST_F(ExtensionCacheTest, ClearsTrimAndTotals) {
  auto object = std::make_shared<DecodedObject>(Bytes{});
  cache_->setObject(object, bytesFromString("abc"), "a");
  cache_->setObject(object, bytesFromString("defg"), "b");
  EXPECT_EQ(cache_->totalDiskCount(), 2u);
  // 3 bytes of "abc" and 4 of "defg".
  EXPECT_EQ(cache_->totalDiskSize(), 7u);

  cache_->clearMemory();
  EXPECT_EQ(store().count(), 0u);
  std::promise<void> cleared;
  cache_->clearDiskWithBlock([&] { cleared.set_value(); });
  cleared.get_future().get();
  EXPECT_EQ(cache_->totalDiskCount(), 0u);

  cache_->saveDataToDisk(bytesFromString("old"), "old");
  // The test clock stands at 1,700,000,000, so a file dated one second after 1970 is far past the
  // default age limit of 604,800 seconds.
  cachetest::setModificationTime(cache_->diskCache()->cachePathForKey("old"), 1);
  cache_->trimDiskCache();
  EXPECT_EQ(cache_->totalDiskCount(), 0u);
}

// The front keeps a copy, the memory level applies the record once, the disk level keeps it.
TEST_F(ExtensionCacheTest, SetConfigCopyRules) {
  auto config = std::make_shared<ZELKExtensionCacheConfig>();
  config->setMemoryCountLimit(7);
  config->setDiskSizeLimit(1234);
  cache_->setConfig(config);
  // Changing the record after setConfig tells the levels apart: whoever copied it still shows 7
  // and 1234, whoever shares it shows 4321.
  config->setMemoryCountLimit(8);
  config->setDiskSizeLimit(4321);

  EXPECT_EQ(cache_->config().memoryCountLimit(), 7u);
  EXPECT_EQ(cache_->config().diskSizeLimit(), 1234u);
  EXPECT_EQ(store().countLimit(), 7u);
  auto disk = std::dynamic_pointer_cast<ZELKExtensionDiskFileCache>(cache_->diskCache());
  EXPECT_EQ(disk->config(), config);
  EXPECT_EQ(disk->config()->diskSizeLimit(), 4321u);
}

TEST_F(ExtensionCacheTest, ReplaceableFields) {
  cache_->setName("n");
  cache_->setPriority(0.5f);
  cache_->setRootPath("/r");
  EXPECT_EQ(cache_->name(), "n");
  EXPECT_EQ(cache_->priority(), 0.5f);
  EXPECT_EQ(cache_->rootPath(), "/r");
  cache_->setDelegate(delegate_);
  EXPECT_EQ(cache_->delegate().lock(), delegate_);

  auto memory = std::make_shared<ZELKExtensionNSCache>();
  cache_->setMemoryCache(memory);
  EXPECT_EQ(cache_->memoryCache(), memory);
  // A folder of its own, so finding "k" there proves that the front wrote through the new disk
  // level and not the old one.
  auto disk = std::make_shared<ZELKExtensionDiskFileCache>(test_.platform, home() + "/d", monitor_);
  cache_->setDiskCache(disk);
  cache_->saveDataToDisk(bytesFromString("x"), "k");
  EXPECT_TRUE(disk->containsDataForKey("k"));
}

// Lookups, stores and delegate changes from several threads at once (meaningful under TSan).
TEST_F(ExtensionCacheTest, ConcurrentUse) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string key = "k" + std::to_string(i % 8);
        // True at i = 0 in each thread, so a delegate is in place before that thread's first store
        // or lookup.
        if (i % 4 == 0) cache_->setDelegate(delegate_);
        // Adding t shifts the iterations that store, so while one thread writes a key another may
        // be reading or clearing it.
        if ((i + t) % 3 == 0) cache_->setData(bytesFromString(key), key);
        // A miss is allowed, as the key may not be stored yet. A hit can be checked whichever
        // thread wrote it, because the value stored is the key's own text.
        if (ObjectPtr object = cache_->objectForKey(key)) {
          EXPECT_EQ(textOf(object), key);
        }
        // Sends later lookups back to the disk, so decoding and promotion also run against the
        // other threads.
        if (i % 10 == 0) cache_->clearMemory();
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace zelk
