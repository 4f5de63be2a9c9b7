// Many `zelkpush run` processes at once on one home, as the system runs one extension process per
// push that arrives while others are still working: every shared store they all change (the
// extension log, the revoke list, the delivered list, the sounds folder) keeps every process's
// change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mock_server/mock_push_server.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

constexpr int kProcesses = 16;
// The sounds folder keeps at most this many files (one is evicted before each new one).
constexpr std::size_t kMaxSounds = 15;

class ConcurrentRunsTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(media());
    for (int i = 0; i < kProcesses; ++i) {
      std::ofstream(media() + "/tone-" + std::to_string(i) + ".caf") << "sound " << i;
    }
    mock::MockPushServerOptions options;
    options.mediaDirectory = media();
    server = std::make_unique<mock::MockPushServer>(options);
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;

    platform = makeLinuxPlatform(LinuxPlatformOptions{device(), {}, {}, {}});
    auto defaults = platform.device->suiteDefaults(kZELKStoreAppGroup);
    ASSERT_TRUE(defaults->setObject(Value(server->baseURL()), kZELKPushHostKey));
    ASSERT_TRUE(defaults->setObject(Value("enable"), ZELKPushEnableNSELogKey));
    container = platform.device->containerPathForGroup(kZELKStoreAppGroup).value_or("");
    ASSERT_FALSE(container.empty());
    // One short of full: from the second new sound on, every download evicts one first.
    const std::string sounds = container + "/Library/Sounds";
    std::filesystem::create_directories(sounds);
    for (std::size_t i = 0; i + 1 < kMaxSounds; ++i) {
      std::ofstream(sounds + "/old-" + std::to_string(i) + ".caf") << "old";
    }
  }

  std::string device() const { return homePath("device"); }
  std::string media() const { return homePath("media"); }

  // A revoke push with its own ids and its own sound.
  Value pushNumber(int i) const {
    const std::string n = std::to_string(i);
    return {
        {"aps", {{"alert", {{"title", "Push " + n}, {"body", "body"}}}, {"mutable-content", 1}}},
        {"rid64", std::to_string(9000 + i)},
        {"rid", 5000 + i},
        {"revoke_id", "withdrawn-" + n},
        {"ts", 1'700'000'000 + i},
        {"sound_url", server->mediaURL("tone-" + n + ".caf")}};
  }

  std::unique_ptr<mock::MockPushServer> server;
  Platform platform;
  std::string container;
};

TEST_F(ConcurrentRunsTest, SixteenProcessesOnOneHomeLoseNothing) {
  std::vector<testing::ToolRun> runs(kProcesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < kProcesses; ++i) {
    threads.emplace_back([&, i] {
      runs[i] = testing::runTool(
          {"run", "--home", device(), "--request-id", "push-" + std::to_string(i), "-"},
          pushNumber(i).dump());
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(runs[i].status, 0) << "push " << i << ": " << runs[i].err;
  }

  // Every process's log entry, under the push's "rid" (a show event that failed on a busy
  // machine adds an entry of its own; none may replace another).
  const auto log = readPropertyListDictionary(*platform.files,
                                              appendPathComponent(container, kZELKNSELogFileName));
  ASSERT_TRUE(log);
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_TRUE(log->contains(std::to_string(5000 + i))) << "log entry of push " << i;
  }

  // Every revoke push is remembered.
  const auto revokeList = platform.device->standardDefaults()->objectForKey(wire::kRevokeListKey);
  ASSERT_TRUE(revokeList && revokeList->is_array());
  std::set<std::string> withdrawn;
  for (const Value& entry : *revokeList) withdrawn.insert(entry.value("revoke_id", ""));
  EXPECT_EQ(revokeList->size(), static_cast<std::size_t>(kProcesses));
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_TRUE(withdrawn.count("withdrawn-" + std::to_string(i))) << "revoke entry " << i;
  }

  // Every notification is delivered.
  std::set<std::string> delivered;
  for (const UNNotification& notification : platform.notificationCenter->deliveredNotifications()) {
    delivered.insert(notification.request.identifier);
  }
  EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kProcesses));
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_TRUE(delivered.count("push-" + std::to_string(i))) << "delivered push " << i;
  }

  // Eviction and move are one step: processes storing sounds together never overfill the folder.
  const auto sounds = platform.files->contentsOfDirectory(container + "/Library/Sounds");
  ASSERT_TRUE(sounds);
  EXPECT_LE(sounds->size(), kMaxSounds);
}

}  // namespace
}  // namespace zelk
