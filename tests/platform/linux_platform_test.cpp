// The real platform bundle: home layout, default home, and the default platform.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/temp_home.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {
namespace {

class LinuxPlatformTest : public testing::TempHomeTest {};

TEST_F(LinuxPlatformTest, BuildsEveryServiceOnTheHome) {
  const Platform platform = makePlatform();
  ASSERT_TRUE(platform.files && platform.transfer && platform.device &&
              platform.notificationCenter && platform.mainQueue);
  EXPECT_EQ(platform.device->home(), home());
  EXPECT_EQ(platform.mainQueue->label(), "com.zelk.main");
  // The platform under test carries the shortened waits and not the defaults checked in the next
  // test.
  EXPECT_EQ(platform.timeouts.replaceWait, testing::shortTimeouts().replaceWait);

  UNNotificationRequest request;
  request.identifier = "r1";
  EXPECT_TRUE(platform.notificationCenter->addDeliveredNotification(request));
  EXPECT_TRUE(platform.files->fileExists(homePath("Library/Notifications/delivered.json")));
  ASSERT_EQ(platform.notificationCenter->deliveredNotifications().size(), 1u);
  // The lower bound tells a reading of a real clock from a zero or a small counter, without tying
  // the test to a moment.
  EXPECT_GT(platform.notificationCenter->deliveredNotifications()[0].date, 1.6e9);

  // A second platform on the same home sees the same device state.
  const Platform other = makePlatform();
  // The value comes first and the key second. The other platform was built before this write, so
  // the read below shows that it does not work from a copy taken when it was made.
  EXPECT_TRUE(platform.device->standardDefaults()->setObject("v", "k"));
  EXPECT_EQ(other.device->standardDefaults()->stringForKey("k"), "v");
  EXPECT_EQ(other.notificationCenter->deliveredNotifications().size(), 1u);
}

// Where each value is used is pinned by the timeouts test of the entry.
TEST_F(LinuxPlatformTest, DefaultWaitsAndRequestTimeouts) {
  // Each request timeout stays one below the wait that goes with it: 9 under 10 for replace, 5
  // under 6 for the show event. A request can so run into its own timeout before the wait around
  // it gives up. Keep that gap when changing either number.
  const Timeouts timeouts;
  EXPECT_EQ(timeouts.deduplicationWait, 2);
  EXPECT_EQ(timeouts.removeOldReplaceWait, 2);
  EXPECT_EQ(timeouts.replaceWait, 10);
  EXPECT_EQ(timeouts.replaceRequest, 9);
  EXPECT_EQ(timeouts.soundWait, 6);
  EXPECT_EQ(timeouts.showEventWait, 6);
  EXPECT_EQ(timeouts.showEventRequest, 5);
  EXPECT_EQ(timeouts.avatarRequest, 9);
  EXPECT_EQ(timeouts.avatarWaitMargin, 1);
  EXPECT_EQ(timeouts.serviceTimeBudget, 30);
}

TEST(DefaultHomeTest, EnvironmentThenUserHome) {
  const char* savedHome = std::getenv("ZELKPUSH_HOME");
  // Copied into a string because the pointer from getenv() may no longer be valid once the
  // variable is set or unset.
  const std::string saved = savedHome ? savedHome : "";
  ::setenv("ZELKPUSH_HOME", "/somewhere/else", 1);
  EXPECT_EQ(defaultHomeDirectory(), "/somewhere/else");
  ::unsetenv("ZELKPUSH_HOME");
  const char* user = std::getenv("HOME");
  // With HOME unset or empty there is no expected path to build, so this half is skipped.
  if (user && *user) {
    EXPECT_EQ(defaultHomeDirectory(), std::string(user) + "/.local/share/zelkpush");
  }
  // The environment belongs to the whole process, so a variable that was set is put back for the
  // tests that follow. One that was not set is simply left unset.
  if (savedHome) ::setenv("ZELKPUSH_HOME", saved.c_str(), 1);
}

// The default platform is state of the whole process: the first configuration stays in force for
// later tests in the same binary, whichever home they use.
TEST_F(LinuxPlatformTest, DefaultPlatformIsConfiguredOnceAndSharedByAllThreads) {
  configureDefaultPlatform(makePlatform());
  const Platform* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes its own slot and the slots are read only after the joins, so the array
  // needs no lock. Equal addresses show that the threads got one object and not equal copies.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &defaultPlatform(); });
  for (auto& t : threads) t.join();
  for (const Platform* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(defaultPlatform().device->home(), home());
  // Too late to change it now.
  testing::TempHome otherHome;
  // A second configuration after first use is ignored without an error; the home seen below is
  // still that of the first.
  configureDefaultPlatform(testing::makeTestPlatform(otherHome.path()));
  EXPECT_EQ(defaultPlatform().device->home(), home());
}

}  // namespace
}  // namespace zelk
