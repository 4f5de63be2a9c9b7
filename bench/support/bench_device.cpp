/*
 * Sets up a throwaway home with demo media, a mock push server given that media, and a Linux
 * platform whose stored settings point at the server. Any step that fails ends the process, so a
 * finished constructor means a usable device.
 */
#include "bench/support/bench_device.h"

#include <cstdlib>
#include <iostream>

#include "cli/mock/demo_media.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/temporary_folder.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::bench {

BenchDevice::BenchDevice(const std::string& name) : name_(name) {
  const auto folder = makeTemporaryFolder("zelkpush-" + name);
  if (!folder) fail("no temporary folder");
  home_ = *folder;
  std::string error;
  if (!cli::writeDemoMedia((home_ / "media").string(), &error)) fail(error);
  mock::MockPushServerOptions serverOptions;
  serverOptions.mediaDirectory = (home_ / "media").string();
  server_ = std::make_unique<mock::MockPushServer>(serverOptions);
  // Must come before the settings below, which store the running server's base URL.
  if (!server_->start(&error)) fail(error);

  LinuxPlatformOptions options;
  options.home = (home_ / "device").string();
  platform_ = makeLinuxPlatform(options);
  auto defaults = platform_.device->suiteDefaults(kZELKStoreAppGroup);
  const std::pair<const char*, std::string> settings[] = {
      {kZELKPushHostKey, server_->baseURL()},
      {ZELKPushExtensionEncryptedUserIDKey, "acct-me"},
      {ZELKPushExtensionDeviceIDKey, "555000111"},
      {ZELKPushExtensionAppIDKey, "1128"},
      {ZELKPushExtensionDeviceTokenKey, "a1b2c3d4e5f6"},
      {ZELKPushEnableNSELogKey, "enable"},
  };
  for (const auto& [key, value] : settings) {
    if (const Status stored = defaults->setObject(value, key); !stored) fail(stored.reason());
  }
}

BenchDevice::~BenchDevice() {
  // Stopped first, since its media directory lies inside the home deleted next.
  if (server_) server_->stop();
  std::error_code ignored;
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would terminate the process.
  std::filesystem::remove_all(home_, ignored);
}

// Never returns, so the constructor can dereference folder right after its check.
void BenchDevice::fail(const std::string& why) const {
  std::cerr << name_ << ": " << why << '\n';
  std::exit(2);
}

}  // namespace zelk::bench
