// The disk level outlives the process: what one process stores is a disk hit in the next. The
// test runs this very test binary a second time, as a child process, on the same home.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cache/cache_test_support.h"
#include "tests/support/temp_home.h"
#include "zelkpush/cache/cache_manager.h"

namespace zelk {
namespace {

constexpr const char* kChildHomeVariable = "ZELKPUSH_CACHE_TEST_CHILD_HOME";
constexpr const char* kKey = "https://cdn.example.com/avatars/u1/photo.png";

// Runs only as the child: a fresh cache on the home the parent used.
TEST(CacheSecondProcessChild, FindsTheParentsValueOnDisk) {
  const char* home = std::getenv(kChildHomeVariable);
  if (!home) GTEST_SKIP() << "runs as the child of SecondProcessSeesTheValueAsADiskHit";
  cachetest::TestPlatform test(home);
  auto monitor = std::make_shared<ZELKExtensionCacheMonitor>();
  auto cache = std::make_shared<ZELKExtensionCache>(test.platform, monitor);
  auto delegate = std::make_shared<cachetest::TestDelegate>();
  ZELKExtensionCacheManager loader(test.platform, cache, monitor);
  loader.setDelegate(delegate);
  EXPECT_EQ(cachetest::textOf(loader.loadCacheObjectWithURLString(kKey)), "stored by the parent");
  EXPECT_EQ(monitor->monitorParam(), (Value{{"cache_location", "disk"}}));
}

TEST(CacheSecondProcess, SecondProcessSeesTheValueAsADiskHit) {
  if (std::getenv(kChildHomeVariable)) GTEST_SKIP() << "the child runs only its own test";
  testing::TempHome home;
  {
    cachetest::TestPlatform test(home.path());
    ZELKExtensionCache cache(test.platform, std::make_shared<ZELKExtensionCacheMonitor>());
    cache.setObject(nullptr, bytesFromString("stored by the parent"), kKey);
    ASSERT_EQ(cache.containsCacheForKey(kKey), ZELKExtensionCacheTypeDisk);
  }

  // Everything the child needs is made before fork: after it, only exec is safe.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  environment.push_back(std::string(kChildHomeVariable) + "=" + home.path());
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=CacheSecondProcessChild.FindsTheParentsValueOnDisk";
  char* argv[] = {exe.data(), filter.data(), nullptr};

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zelk
