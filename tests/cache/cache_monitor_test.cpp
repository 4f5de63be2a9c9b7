/*
 * Checks the monitor that collects entries about cache loads in one dictionary. The track calls
 * merge their entries into it, clearing empties it and setting replaces it whole, while the switch
 * stops the track calls but not the clearing. The last tests call it from several threads, since
 * the shared monitor can be written and read at once.
 */
#include "zelkpush/cache/cache_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zelk {
namespace {

TEST(CacheMonitorTest, StartsEnabledAndEmpty) {
  ZELKExtensionCacheMonitor monitor;
  EXPECT_TRUE(monitor.enableMonitor());
  EXPECT_EQ(monitor.monitorParam(), Value::object());
}

TEST(CacheMonitorTest, TrackOperationsWriteTheirEntries) {
  ZELKExtensionCacheMonitor monitor;
  monitor.trackHitCacheLocation("disk");
  monitor.trackDownloadMetric(1.5, "-1001", "timed out");
  monitor.trackDiskCache(7, 4096);
  const Value param = monitor.monitorParam();
  EXPECT_EQ(param["cache_location"], "disk");
  EXPECT_TRUE(param["metric"].is_number_float());
  // The duration goes in as seconds and is stored as milliseconds: 1.5 × 1000 = 1500.
  EXPECT_DOUBLE_EQ(param["metric"].get<double>(), 1500.0);
  EXPECT_EQ(param["err_code"], "-1001");
  EXPECT_EQ(param["err_msg"], "timed out");
  EXPECT_TRUE(param["disk_count"].is_number_unsigned());
  EXPECT_EQ(param["disk_count"], 7u);
  EXPECT_TRUE(param["disk_size"].is_number_unsigned());
  // 4,096 bytes are stored as 4,096 / 1,024 = 4.
  EXPECT_EQ(param["disk_size"], 4u);
}

TEST(CacheMonitorTest, DiskSizeIsKibibytesRoundedDown) {
  struct Case {
    std::uint64_t count;
    std::uint64_t bytes;
    std::uint64_t kib;
  };
  // 3 × 1024 - 1 is 3,071 bytes, one short of three units, and gives 2. The last case needs 64
  // bits throughout: 2^40 + 5 bytes give 2^30, and the 5 is dropped.
  for (const Case& c : {Case{5, 3 * 1024 - 1, 2}, Case{1, 1023, 0}, Case{0, 0, 0}, Case{2, 1024, 1},
                        Case{3, (1ull << 40) + 5, 1ull << 30}}) {
    ZELKExtensionCacheMonitor monitor;
    monitor.trackDiskCache(c.count, c.bytes);
    EXPECT_EQ(monitor.monitorParam()["disk_count"], c.count) << c.bytes;
    EXPECT_EQ(monitor.monitorParam()["disk_size"], c.kib) << c.bytes;
  }
}

TEST(CacheMonitorTest, MetricWithoutCodeOrMessageLeavesErrorEntriesAlone) {
  ZELKExtensionCacheMonitor monitor;
  // An empty text and an absent one count the same; with the swapped pair further down, both
  // arguments are tried in both forms.
  monitor.trackDownloadMetric(0.25, std::string(), std::nullopt);
  Value param = monitor.monitorParam();
  EXPECT_DOUBLE_EQ(param["metric"].get<double>(), 250.0);
  EXPECT_FALSE(param.contains("err_code"));
  EXPECT_FALSE(param.contains("err_msg"));

  // Entries a call does not set stay as they were.
  monitor.trackDownloadMetric(0.5, "0", "download cache data error");
  monitor.trackDownloadMetric(0.125, std::nullopt, std::string());
  param = monitor.monitorParam();
  EXPECT_DOUBLE_EQ(param["metric"].get<double>(), 125.0);
  EXPECT_EQ(param["err_code"], "0");
  EXPECT_EQ(param["err_msg"], "download cache data error");
}

TEST(CacheMonitorTest, SwitchedOffWritesNothingButClearStillEmpties) {
  ZELKExtensionCacheMonitor monitor;
  monitor.trackHitCacheLocation("memory");
  monitor.setEnableMonitor(false);
  monitor.trackHitCacheLocation("disk");
  monitor.trackDownloadMetric(1, "1", "x");
  monitor.trackDiskCache(1, 1);
  // Only the entry from before the switch-off is left; switching off does not remove what was
  // already collected.
  EXPECT_EQ(monitor.monitorParam(), (Value{{"cache_location", "memory"}}));
  monitor.clearMonitor();
  EXPECT_EQ(monitor.monitorParam(), Value::object());
}

TEST(CacheMonitorTest, SetMonitorParamReplacesTheDictionary) {
  ZELKExtensionCacheMonitor monitor;
  monitor.trackHitCacheLocation("memory");
  monitor.setMonitorParam(Value{{"custom", 1}});
  EXPECT_EQ(monitor.monitorParam(), (Value{{"custom", 1}}));
  // Only a dictionary can hold the entries; anything else becomes an empty one.
  monitor.setMonitorParam(Value::array({1, 2}));
  // The rejected array also removes the earlier "custom" entry, and the monitor can be written to
  // again afterwards.
  EXPECT_EQ(monitor.monitorParam(), Value::object());
  monitor.trackHitCacheLocation("disk");
  EXPECT_EQ(monitor.monitorParam()["cache_location"], "disk");
}

TEST(CacheMonitorTest, SharedMonitorIsOneInstanceUnderConcurrentFirstCalls) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element without a lock.
  std::vector<ZELKExtensionCacheMonitor*> seen(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { seen[i] = ZELKExtensionCacheMonitor::sharedMonitor().get(); });
  }
  for (auto& thread : threads) thread.join();
  for (auto* monitor : seen) EXPECT_EQ(monitor, seen[0]);
}

// Writers on several threads and a reader of monitorParam at once (meaningful under TSan).
TEST(CacheMonitorTest, ConcurrentWritersAndReader) {
  ZELKExtensionCacheMonitor monitor;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      // Clearing may happen between two reads, so the reader can rely on the kind of the result
      // but not on its entries.
      const Value snapshot = monitor.monitorParam();
      EXPECT_TRUE(snapshot.is_object());
    }
  });
  std::vector<std::thread> writers;
  // One thread for each track call. All three also clear at 0, 100, 200, 300 and 400, so that
  // clearing races with the writes as well.
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 500; ++i) {
        if (w == 0) monitor.trackHitCacheLocation("memory");
        if (w == 1) monitor.trackDownloadMetric(i, "0", "e");
        if (w == 2) monitor.trackDiskCache(i, i * 1024);
        if (i % 100 == 0) monitor.clearMonitor();
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Set only after the writers are done, so that the reader overlaps their whole run, and before
  // the join, which would otherwise wait forever.
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace zelk
