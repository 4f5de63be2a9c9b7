// The device: home layout, version test, UUIDs, random numbers and hooks.
#include "zelkpush/platform/device.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "tests/support/temp_home.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {
namespace {

// Checks a device built on a temporary home folder: which groups get a container, where preference
// files land, how version texts compare, and what the UUID, clock and random calls return. Each
// test gets its device from makeDevice, which joins the fixture's home, the given facts and one
// shared file service, so a test can look through `files` at what the device made on disk. Tests
// of the bundle identifier and of the version change one fact first; the others run on the default
// facts, which already entitle the groups they use.
class DeviceTest : public testing::TempHomeTest {
 protected:
  Device makeDevice(DeviceFacts facts = {}) { return Device(home(), std::move(facts), files); }
  std::shared_ptr<LinuxFileSystem> files = std::make_shared<LinuxFileSystem>();
};

TEST_F(DeviceTest, ContainersOnlyForEntitledGroups) {
  const Device device = makeDevice();
  const auto container = device.containerPathForGroup("group.com.zelk.push");
  ASSERT_TRUE(container);
  EXPECT_EQ(*container, homePath("AppGroups/group.com.zelk.push"));
  EXPECT_TRUE(files->isDirectory(*container));
  EXPECT_FALSE(device.containerPathForGroup("group.other"));
  EXPECT_FALSE(device.containerPathForGroup("../escape"));
  EXPECT_EQ(device.suiteDefaults("group.other"), nullptr);
  // The folder has to exist by the time its path is handed out, so a caller can write there at
  // once.
  EXPECT_EQ(device.cachesDirectory(), homePath("Library/Caches"));
  EXPECT_TRUE(files->isDirectory(homePath("Library/Caches")));
}

TEST_F(DeviceTest, DefaultsLiveAtTheirPathsUnderTheHome) {
  const Device device = makeDevice();
  const auto suite = device.suiteDefaults("group.com.zelk.push.inhouse");
  ASSERT_TRUE(suite);
  EXPECT_EQ(suite->path(), homePath("AppGroups/group.com.zelk.push.inhouse/Library/Preferences/"
                                    "group.com.zelk.push.inhouse.plist"));
  EXPECT_EQ(device.suiteDefaults("group.com.zelk.push.inhouse"), suite);  // one store per group
  EXPECT_EQ(device.standardDefaults()->path(),
            homePath("Library/Preferences/com.zelk.app.notification-service.plist"));
  // The value reaches the disk before the call returns: the file is looked for straight away, with
  // no flush in between.
  ASSERT_TRUE(suite->setObject("https://push.example", "PushHost"));
  EXPECT_TRUE(files->fileExists(suite->path()));
}

TEST_F(DeviceTest, BundleIdentifierCannotLeaveThePreferencesFolder) {
  DeviceFacts facts;
  facts.bundleIdentifier = "../../evil";
  const Device device = makeDevice(facts);
  // Each slash becomes an underscore, so `../../evil` turns into one file name; with no separator
  // left, its dots name no parent folder.
  EXPECT_EQ(device.standardDefaults()->path(), homePath("Library/Preferences/.._.._evil.plist"));
}

struct VersionCase {
  std::string version;
  int major;
  int minor;
  bool expected;
};

TEST_F(DeviceTest, SystemVersionTest) {
  // Parts compare as numbers from the left and a missing minor counts as 0: `15` meets 15.0, 15.10
  // meets 15.9 because 10 > 9, and 16.0 meets 15.9 because the major decides first.
  const std::vector<VersionCase> cases = {
      {"17.0", 15, 0, true},  {"15.0", 15, 0, true},  {"14.8.1", 15, 0, false},
      {"15", 15, 0, true},    {"15.1", 15, 2, false}, {"16.0", 15, 9, true},
      {"11.4", 11, 0, true},  {"", 15, 0, false},     {"garbage", 1, 0, false},
      {"15.10", 15, 9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    DeviceFacts facts;
    facts.systemVersion = c.version;
    EXPECT_EQ(makeDevice(facts).systemVersionAtLeast(c.major, c.minor), c.expected);
  }
}

TEST_F(DeviceTest, UuidTextIsThirtySixUpperCaseCharacters) {
  const Device device = makeDevice();
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string uuid = device.uuidString();
    ASSERT_EQ(uuid.size(), 36u);
    for (std::size_t p = 0; p < uuid.size(); ++p) {
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        EXPECT_EQ(uuid[p], '-');
      } else {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(uuid[p])) &&
                    !std::islower(static_cast<unsigned char>(uuid[p])))
            << uuid;
      }
    }
    // A random UUID: version 4, variant bits 10.
    EXPECT_EQ(uuid[14], '4') << uuid;
    // Variant bits 10 leave binary 1000 to 1011 for this digit, hence 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(DeviceTest, ClockAndRandomHooks) {
  Device device = makeDevice();
  // The bound tells seconds since 1970 from seconds since start-up, which would be far smaller.
  EXPECT_GT(device.now(), 1.6e9);
  device.setClock([] { return 1000.5; });
  device.setRandom([] { return 7u; });
  EXPECT_EQ(device.now(), 1000.5);
  EXPECT_EQ(device.random32(), 7u);
}

TEST_F(DeviceTest, RandomNumbersCoverBothHalves) {
  const Device device = makeDevice();
  bool high = false;
  bool low = false;
  // Stops once both halves were seen; a fair generator misses one of them in 200 draws with a
  // chance of only 2 in 2^200.
  for (int i = 0; i < 200 && !(high && low); ++i) {
    (device.random32() >= 0x80000000u ? high : low) = true;
  }
  EXPECT_TRUE(high && low);
}

}  // namespace
}  // namespace zelk
