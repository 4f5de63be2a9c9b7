// A whole push, as the host runs it, reads each store file written a while before at most once:
// the app group's settings (its user defaults and "push_extension.plist"), the extension's own
// defaults and the extension log; the delivered list at most twice. Later pushes in the same
// process still see what changed in between.
#include <gtest/gtest.h>

#include "mock_server/mock_push_server.h"
#include "tests/support/read_counting_file_system.h"
#include "tests/support/temp_home.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/linux/internal/linux_intents.h"
#include "zelkpush/platform/linux/internal/linux_notification_center.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

class StoreReadsTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    platform_ = makePlatform();
    platform_.files = files_;
    platform_.device = std::make_shared<Device>(home(), DeviceFacts{}, files_);
    platform_.notificationCenter = std::make_shared<LinuxNotificationCenter>(
        files_, homePath("Library/Notifications"), [] { return 1000.0; });
    platform_.intents = std::make_shared<LinuxIntents>(platform_.device, files_);

    auto defaults = platform_.device->suiteDefaults(kZELKStoreAppGroup);
    ASSERT_TRUE(defaults->setObject(Value(server_.baseURL()), kZELKPushHostKey));
    ASSERT_TRUE(defaults->setObject(Value("acct-A"), ZELKPushExtensionEncryptedUserIDKey));
    ASSERT_TRUE(defaults->setObject(Value("enable"), ZELKPushEnableNSELogKey));
    container_ = *platform_.device->containerPathForGroup(kZELKStoreAppGroup);
    writeSettingsFile("1128");
    service_ = makeExtensionGraph(platform_).service;
    testing::ageFiles(home());
  }

  void writeSettingsFile(const std::string& appID) {
    ASSERT_TRUE(writePropertyListDictionary(
        *files_, appendPathComponent(container_, kZELKPushSettingsFileName),
        {{ZELKPushExtensionAppIDKey, appID}, {ZELKPushExtensionLocalUIDFlagKey, 1}}));
  }

  void push(const std::string& rid64) {
    const Value payload = {{"aps",
                            {{"alert", {{"title", "Hello"}, {"body", "Body"}}},
                             {"sound", "default"},
                             {"mutable-content", 1}}},
                           {"rid64", rid64},
                           {"rid", rid64},
                           {"vopush_sec_target_uid", "acct-A"}};
    ServiceHost host(platform_, service_);
    EXPECT_TRUE(host.receive(payload, "request-" + rid64).delivered);
    EXPECT_TRUE(host.waitForWorker(30));
  }

  // The delivered list is the exception: its change under the lock always reads the file whole,
  // and the list the previous push wrote was too young, when the centre kept it, for the
  // de-duplication's read to trust it.
  void expectEachStoreReadAtMostOnce() {
    const std::string delivered = homePath("Library/Notifications/delivered.json");
    for (const auto& [path, reads] : files_->reads()) {
      EXPECT_LE(reads, path == delivered ? 2 : 1) << path;
    }
    files_->resetCounts();
  }

  std::shared_ptr<testing::ReadCountingFileSystem> files_ =
      std::make_shared<testing::AgeableFileSystem>();
  mock::MockPushServer server_;
  Platform platform_;
  std::string container_;
  std::shared_ptr<NotificationService> service_;
};

TEST_F(StoreReadsTest, APushReadsEachStoreAtMostOnce) {
  files_->resetCounts();
  push("1");
  const auto reads = files_->reads();
  EXPECT_EQ(reads.count(appendPathComponent(container_, kZELKPushSettingsFileName)), 1u);
  expectEachStoreReadAtMostOnce();

  testing::ageFiles(home());
  push("2");
  expectEachStoreReadAtMostOnce();
  ASSERT_TRUE(server_.waitForRequests(2, 30, "show_event"));
}

TEST_F(StoreReadsTest, ChangesBetweenPushesAreSeen) {
  push("1");
  // The host application changes both settings stores between two pushes.
  writeSettingsFile("2024");
  ASSERT_TRUE(platform_.device->suiteDefaults(kZELKStoreAppGroup)
                  ->setObject(Value("de"), ZELKPushExtensionLanguageKey));
  UserDefaults otherProcess(std::make_shared<LinuxFileSystem>(),
                            platform_.device->suiteDefaults(kZELKStoreAppGroup)->path());
  ASSERT_TRUE(otherProcess.setObject(Value("CH"), ZELKPushExtensionAppRegionKey));
  server_.clearRequests();
  push("2");
  ASSERT_TRUE(server_.waitForRequests(1, 30, "show_event"));
  const Value record = server_.requests().back();
  EXPECT_EQ(record["query"]["aid"], "2024");
  EXPECT_EQ(record["query"]["language"], "de");
  EXPECT_EQ(record["query"]["app_region"], "CH");
  EXPECT_EQ(platform_.notificationCenter->deliveredNotifications().size(), 2u);
}

}  // namespace
}  // namespace zelk
