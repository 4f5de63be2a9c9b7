/*
 * Checks the record of cache limits: the values a new one starts with, and that a copy holds the
 * same settings without sharing them. One helper fills a record with values unlike the defaults
 * and another checks them, so the copy method, assignment and copy construction all face the same
 * test.
 */
#include "zelkpush/cache/cache_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zelk {
namespace {

TEST(CacheConfigTest, NewRecordHasTheDefaultLimits) {
  // The larger defaults are products: 8 × 1024 × 1024 and 24 × 1024 × 1024 for the sizes, 12 ×
  // 3,600 and 7 × 86,400 for the ages.
  ZELKExtensionCacheConfig config;
  EXPECT_TRUE(config.shouldUseWeakMemoryCache());
  EXPECT_EQ(config.memoryCountLimit(), 100u);
  EXPECT_EQ(config.memorySizeLimit(), 8'388'608u);
  EXPECT_EQ(config.memoryAgeLimit(), 43'200u);
  EXPECT_EQ(config.diskCountLimit(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(config.diskSizeLimit(), 25'165'824u);
  EXPECT_EQ(config.diskAgeLimit(), 604'800u);
}

ZELKExtensionCacheConfig changedRecord() {
  ZELKExtensionCacheConfig config;
  // The numbers differ from each other and from the defaults, so a field that is skipped or
  // swapped in a copy shows up.
  config.setShouldUseWeakMemoryCache(false);
  config.setMemoryCountLimit(1);
  config.setMemorySizeLimit(2);
  config.setMemoryAgeLimit(3);
  config.setDiskCountLimit(4);
  config.setDiskSizeLimit(5);
  config.setDiskAgeLimit(6);
  return config;
}

void expectChangedValues(const ZELKExtensionCacheConfig& config) {
  EXPECT_FALSE(config.shouldUseWeakMemoryCache());
  EXPECT_EQ(config.memoryCountLimit(), 1u);
  EXPECT_EQ(config.memorySizeLimit(), 2u);
  EXPECT_EQ(config.memoryAgeLimit(), 3u);
  EXPECT_EQ(config.diskCountLimit(), 4u);
  EXPECT_EQ(config.diskSizeLimit(), 5u);
  EXPECT_EQ(config.diskAgeLimit(), 6u);
}

TEST(CacheConfigTest, CopyHoldsAllSevenFieldsAndIsIndependent) {
  ZELKExtensionCacheConfig source = changedRecord();
  auto copy = source.copy();
  expectChangedValues(*copy);

  // Changing the copy must leave the source alone; shared storage would show in the check that
  // follows.
  copy->setShouldUseWeakMemoryCache(true);
  copy->setMemoryCountLimit(10);
  copy->setDiskAgeLimit(60);
  expectChangedValues(source);

  ZELKExtensionCacheConfig assigned;
  assigned = source;
  expectChangedValues(assigned);
  ZELKExtensionCacheConfig constructed(source);
  expectChangedValues(constructed);
}

}  // namespace
}  // namespace zelk
