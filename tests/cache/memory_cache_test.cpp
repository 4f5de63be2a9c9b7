/*
 * Checks the in-memory cache at two levels: a bounded store that evicts by entry count and summed
 * cost, and the cache above it, which can also remember objects through weak references. The tests
 * read boundedStore() directly to see what is strongly held, and go through objectForKey or
 * containsObjectForKey to see what the weak table can bring back. That difference matters, because
 * a lookup on the cache can itself change the store. Local variables decide whether an evicted
 * object is still alive, so their lifetimes are part of each scenario.
 */
#include "zelkpush/cache/memory_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zelkpush/cache/bounded_store.h"

namespace zelk {
namespace {

// Stands for a decoded image: an object that is not a byte buffer.
class ImageObject : public Object {};

// The contents are irrelevant to these tests; the length matters, because it becomes the cost when
// the weak table puts a buffer back.
ObjectPtr bytesObject(std::size_t length) {
  return std::make_shared<DataObject>(Bytes(length, 0x5a));
}
// Each call makes a new object, and comparing shared pointers compares identity, so a test can
// tell exactly which stored object came back.
ObjectPtr imageObject() {
  return std::make_shared<ImageObject>();
}

// A limit of 0 means unlimited, so limits(2, 0) bounds the entries to two and leaves the cost
// free.
ZELKExtensionCacheConfig limits(std::uint64_t count, std::uint64_t cost, bool weak = true) {
  ZELKExtensionCacheConfig config;
  config.setMemoryCountLimit(count);
  config.setMemorySizeLimit(cost);
  config.setShouldUseWeakMemoryCache(weak);
  return config;
}

// ---- the bounded store ---------------------------------------------------------------------

TEST(BoundedStoreTest, EvictsLeastRecentlyUsedOverTheCountLimit) {
  BoundedStore store;
  store.setCountLimit(3);
  for (const char* key : {"a", "b", "c"}) store.put(key, imageObject(), 1);
  ASSERT_NE(store.get("a"), nullptr);  // "b" is now the least recently used
  store.put("d", imageObject(), 1);
  EXPECT_TRUE(store.contains("a"));
  EXPECT_FALSE(store.contains("b"));
  EXPECT_TRUE(store.contains("c"));
  EXPECT_TRUE(store.contains("d"));
  EXPECT_EQ(store.count(), 3u);
  EXPECT_EQ(store.totalCost(), 3u);
}

TEST(BoundedStoreTest, EvictsOverTheCostLimitAndNeverHoldsMore) {
  BoundedStore store;
  store.setTotalCostLimit(100);
  // Two entries total 80 and fit under 100. The third would make 120, and dropping the oldest
  // brings the total back to 80.
  store.put("a", imageObject(), 40);
  store.put("b", imageObject(), 40);
  store.put("c", imageObject(), 40);  // 120 > 100: "a" goes
  EXPECT_FALSE(store.contains("a"));
  EXPECT_EQ(store.totalCost(), 80u);

  // Replacing an entry changes its cost in the total.
  store.put("b", imageObject(), 10);
  // "b" falls from 40 to 10 while "c" keeps its 40, so the sum is 50; adding without subtracting
  // the old cost would give 90.
  EXPECT_EQ(store.totalCost(), 50u);

  // An entry over the limit on its own is not kept, and takes the others with it.
  store.put("huge", imageObject(), 101);
  EXPECT_EQ(store.count(), 0u);
  EXPECT_EQ(store.totalCost(), 0u);
}

TEST(BoundedStoreTest, ZeroLimitsMeanNoLimit) {
  BoundedStore store;
  // Cost is whatever number the caller passes, not a measurement, so tiny objects can claim 1 MiB
  // each here.
  for (int i = 0; i < 1000; ++i) store.put(std::to_string(i), imageObject(), 1u << 20);
  EXPECT_EQ(store.count(), 1000u);
  // Lowering a limit later evicts at once, oldest first.
  store.setCountLimit(10);
  // Keys 990 to 999 remain, which makes 989 the newest key to have been evicted.
  EXPECT_EQ(store.count(), 10u);
  EXPECT_TRUE(store.contains("999"));
  EXPECT_FALSE(store.contains("989"));
  // Three entries of 1 << 20 exactly fill this limit, so 997, 998 and 999 stay: a total equal to
  // the limit is allowed.
  store.setTotalCostLimit(3u << 20);
  EXPECT_EQ(store.count(), 3u);
  EXPECT_TRUE(store.contains("997"));
}

TEST(BoundedStoreTest, NodeReuseAtTheCountLimitKeepsEveryKeyReachable) {
  BoundedStore store;
  store.setCountLimit(8);
  // Holding every object keeps its address from being reused, so the pointer comparison below
  // cannot match a different object by chance.
  std::vector<ObjectPtr> objects;
  for (int i = 0; i < 100; ++i) {
    objects.push_back(imageObject());
    store.put("key-" + std::to_string(i), objects.back(), i);
  }
  EXPECT_EQ(store.count(), 8u);
  // Each entry's cost is its index, so the survivors 92 to 99 must total 764; a cost left over
  // from an evicted entry would show up in this sum.
  std::uint64_t expectedCost = 0;
  for (int i = 92; i < 100; ++i) {
    EXPECT_EQ(store.get("key-" + std::to_string(i)), objects[i]) << i;
    expectedCost += i;
  }
  EXPECT_EQ(store.totalCost(), expectedCost);
  EXPECT_EQ(store.get("key-91"), nullptr);
}

TEST(BoundedStoreTest, RemoveClearAndNullObjects) {
  BoundedStore store;
  store.put("a", imageObject(), 5);
  store.put("b", imageObject(), 7);
  // A null object is not stored and its cost of 9 is not counted, which is why the total after
  // removing "a" is 7.
  store.put("n", nullptr, 9);
  EXPECT_FALSE(store.contains("n"));
  store.remove("a");
  store.remove("missing");
  EXPECT_EQ(store.totalCost(), 7u);
  store.clear();
  EXPECT_EQ(store.count(), 0u);
  EXPECT_EQ(store.totalCost(), 0u);
  store.put("c", imageObject(), 1);  // usable after clear
  EXPECT_NE(store.get("c"), nullptr);
}

TEST(BoundedStoreTest, ReleasesObjectsItLetsGoOf) {
  BoundedStore store;
  store.setCountLimit(1);
  std::weak_ptr<const Object> first;
  {
    // The inner scope drops the local reference, leaving the store as the only owner, so the weak
    // pointer then reports exactly when the store lets go.
    auto object = imageObject();
    first = object;
    store.put("a", object, 0);
  }
  EXPECT_FALSE(first.expired());
  store.put("b", imageObject(), 0);
  EXPECT_TRUE(first.expired());
}

// ---- the memory level ----------------------------------------------------------------------

TEST(MemoryCacheTest, DefaultsComeFromANewRecord) {
  ZELKExtensionNSCache cache;
  EXPECT_TRUE(cache.shouldUseWeakMemoryCache());
  EXPECT_EQ(cache.boundedStore().countLimit(), 100u);
  EXPECT_EQ(cache.boundedStore().totalCostLimit(), 8'388'608u);
}

TEST(MemoryCacheTest, SetConfigAppliesThreeFieldsOnce) {
  ZELKExtensionCacheConfig config = limits(5, 500, false);
  ZELKExtensionNSCache cache(config);
  // Changing the caller's record afterwards does not reach the cache; the new values take effect
  // when setConfig is called again.
  config.setMemoryCountLimit(1);
  config.setShouldUseWeakMemoryCache(true);
  EXPECT_EQ(cache.boundedStore().countLimit(), 5u);
  EXPECT_EQ(cache.boundedStore().totalCostLimit(), 500u);
  EXPECT_FALSE(cache.shouldUseWeakMemoryCache());
  cache.setConfig(config);
  EXPECT_EQ(cache.boundedStore().countLimit(), 1u);
  EXPECT_TRUE(cache.shouldUseWeakMemoryCache());
}

// An evicted object still held elsewhere comes back from the weak table, with its byte length as
// cost when it is a buffer and 0 otherwise.
TEST(MemoryCacheTest, WeakTablePutsLiveEvictedObjectsBack) {
  struct Case {
    const char* name;
    ObjectPtr object;
    std::uint64_t costBack;
  };
  for (const Case& c : {Case{"buffer", bytesObject(37), 37}, Case{"image", imageObject(), 0}}) {
    SCOPED_TRACE(c.name);
    ZELKExtensionNSCache cache(limits(2, 0));
    auto second = imageObject();
    auto third = imageObject();
    // The cost of 1000 is forgotten at eviction. After the object comes back the total is "third"
    // at 1 plus the new cost: 38 for the buffer, 1 for the image.
    cache.setObject(c.object, "first", 1000);
    cache.setObject(second, "second", 1);
    cache.setObject(third, "third", 1);
    ASSERT_FALSE(cache.boundedStore().contains("first"));

    // The lookup finds "first" in the weak table and stores it again, which pushes out "second"
    // because the store holds two entries.
    EXPECT_EQ(cache.objectForKey("first"), c.object);
    EXPECT_TRUE(cache.boundedStore().contains("first"));
    EXPECT_EQ(cache.boundedStore().totalCost(), 1 + c.costBack);  // "second" was evicted
    EXPECT_EQ(cache.objectForKey("second"), second);              // and comes back too
  }
}

TEST(MemoryCacheTest, EvictedObjectIsGoneOnceItsLastHolderLetsGo) {
  ZELKExtensionNSCache cache(limits(1, 0));
  cache.setObject(imageObject(), "first", 0);
  cache.setObject(imageObject(), "second", 0);  // evicts "first", whose only holder was the store
  EXPECT_EQ(cache.objectForKey("first"), nullptr);
  EXPECT_FALSE(cache.containsObjectForKey("first"));
  // The expired entry of "first" is not counted as live; the one counted is "second", which the
  // store still owns.
  EXPECT_EQ(cache.weakCacheLiveCount(), 1u);
}

TEST(MemoryCacheTest, ContainsPutsAWeaklyHeldObjectBack) {
  ZELKExtensionNSCache cache(limits(1, 0));
  auto kept = bytesObject(3);
  cache.setObject(kept, "kept", 3);
  cache.setObject(imageObject(), "other", 0);
  // This asks the store itself, since asking the cache would already put the object back.
  ASSERT_FALSE(cache.boundedStore().contains("kept"));
  EXPECT_TRUE(cache.containsObjectForKey("kept"));
  EXPECT_TRUE(cache.boundedStore().contains("kept"));
  EXPECT_EQ(cache.boundedStore().totalCost(), 3u);
}

TEST(MemoryCacheTest, WithTheFlagOffTheWeakTableIsNeitherWrittenReadNorCleared) {
  ZELKExtensionNSCache cache(limits(1, 0, false));
  // The local keeps the object alive, so a miss after eviction means the weak table was not
  // consulted, not that the object died.
  auto kept = imageObject();
  cache.setObject(kept, "kept", 0);
  cache.setObject(imageObject(), "other", 0);
  EXPECT_EQ(cache.objectForKey("kept"), nullptr);
  EXPECT_EQ(cache.weakCacheLiveCount(), 0u);

  // Entries made while on survive removals made while off and show again when switched back.
  cache.setShouldUseWeakMemoryCache(true);
  cache.setObject(kept, "kept", 0);
  cache.setShouldUseWeakMemoryCache(false);
  // With the flag off, both removals reach the bounded store alone, so the weak entry for "kept"
  // stays.
  cache.removeObjectForKey("kept");
  cache.removeAllObjects();
  EXPECT_EQ(cache.objectForKey("kept"), nullptr);
  EXPECT_EQ(cache.weakCacheLiveCount(), 1u);
  cache.setShouldUseWeakMemoryCache(true);
  EXPECT_EQ(cache.objectForKey("kept"), kept);
}

TEST(MemoryCacheTest, RemovalsEmptyBothTables) {
  ZELKExtensionNSCache cache;
  // Both objects stay alive through these locals, so the misses below prove that the weak entries
  // were removed as well.
  auto a = imageObject();
  auto b = imageObject();
  cache.setObject(a, "a", 0);
  cache.setObject(b, "b", 0);
  cache.removeObjectForKey("a");
  EXPECT_EQ(cache.objectForKey("a"), nullptr);
  EXPECT_EQ(cache.weakCacheLiveCount(), 1u);
  cache.removeAllObjects();
  EXPECT_EQ(cache.objectForKey("b"), nullptr);
  EXPECT_EQ(cache.weakCacheLiveCount(), 0u);
}

TEST(MemoryCacheTest, NullObjectChangesNothing) {
  ZELKExtensionNSCache cache;
  auto a = imageObject();
  cache.setObject(a, "a", 0);
  // Storing null is neither a replacement nor a removal: "a" keeps its object, and "b" gets no
  // entry.
  cache.setObject(nullptr, "a", 0);
  cache.setObject(nullptr, "b");
  EXPECT_EQ(cache.objectForKey("a"), a);
  EXPECT_EQ(cache.objectForKey("b"), nullptr);
  EXPECT_EQ(cache.weakCacheLiveCount(), 1u);
}

TEST(MemoryCacheTest, AgeLimitHasNoEffect) {
  ZELKExtensionCacheConfig config;
  config.setMemoryAgeLimit(0);
  ZELKExtensionNSCache cache(config);
  auto a = imageObject();
  cache.setObject(a, "a");
  EXPECT_EQ(cache.objectForKey("a"), a);
}

// Many threads storing, reading, removing and putting back at once (meaningful under TSan/ASan).
TEST(MemoryCacheTest, ConcurrentUse) {
  ZELKExtensionNSCache cache(limits(8, 64));
  // The vector keeps all sixteen objects alive and is not modified once the threads start, so they
  // may read it without a lock.
  std::vector<ObjectPtr> held;
  // Object i has i bytes and is stored at cost i, so its cost is the same whether it was set
  // directly or put back.
  for (int i = 0; i < 16; ++i) held.push_back(bytesObject(i));
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // A seed of 0 would give this engine the same state as a seed of 1, so the + 1 keeps the
      // first two threads from running identical sequences.
      std::minstd_rand random(t + 1);
      for (int i = 0; i < 2000; ++i) {
        const int k = static_cast<int>(random() % 16);
        const std::string key = "k" + std::to_string(k);
        switch (random() % 5) {
          case 0:
            cache.setObject(held[k], key, k);
            break;
          case 1:
            // These keys hold temporaries that die on eviction, so the weak table also meets
            // expired entries.
            cache.setObject(bytesObject(1), key + "x", 1);
            break;
          case 2:
            cache.removeObjectForKey(key);
            break;
          default:
            if (auto object = cache.objectForKey(key)) {
              // A given key is only ever stored with its own object, so any hit must return that
              // object however the threads interleave.
              EXPECT_EQ(object, held[k]);
              ++hits;
            }
        }
      }
    });
  }
  // The threads capture locals by reference, so they must finish before the final checks and
  // before those locals are destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_LE(cache.boundedStore().count(), 8u);
  EXPECT_LE(cache.boundedStore().totalCost(), 64u);
  // Without a hit, the identity check inside the threads would never have run.
  EXPECT_GT(hits.load(), 0);
}

}  // namespace
}  // namespace zelk
