// The real platform on Linux and the process-wide default platform.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "zelkpush/platform/linux/internal/curl_transfer.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"
#include "zelkpush/platform/linux/internal/linux_intents.h"
#include "zelkpush/platform/linux/internal/linux_notification_center.h"
#include "zelkpush/platform/linux/linux_platform_hooks.h"
#include "zelkpush/platform/platform.h"

namespace zelk {
namespace {

std::mutex defaultPlatformMutex;
std::optional<Platform> configuredPlatform;  // guarded; consumed by the first defaultPlatform()
bool defaultPlatformInUse = false;           // guarded

std::string userHomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return ".";
}

// The avatar copies the delivered notifications show, read from the list on disk (so those
// delivered by other processes count too).
LinuxIntents::AvatarsInUse avatarsShownBy(const std::shared_ptr<LinuxNotificationCenter>& center) {
  return [weakCenter = std::weak_ptr<LinuxNotificationCenter>(
              center)]() -> std::optional<std::set<std::string>> {
    const auto alive = weakCenter.lock();
    if (!alive) return std::nullopt;
    const auto delivered = alive->readStore();
    if (!delivered) return std::nullopt;
    std::set<std::string> names;
    for (const UNNotification& notification : *delivered) {
      const auto& communication = notification.request.content.communication;
      if (!communication) continue;
      for (const auto& path : {communication->senderAvatarPath, communication->groupAvatarPath}) {
        if (path) names.insert(lastPathComponent(*path));
      }
    }
    return names;
  };
}

}  // namespace

std::string defaultHomeDirectory() {
  if (const char* home = std::getenv("ZELKPUSH_HOME"); home && *home) return home;
  return appendPathComponent(userHomeDirectory(), ".local/share/zelkpush");
}

Platform makeLinuxPlatform(const LinuxPlatformOptions& options) {
  return makeLinuxPlatform(options, LinuxPlatformHooks{});
}

Platform makeLinuxPlatform(const LinuxPlatformOptions& options, const LinuxPlatformHooks& hooks) {
  const std::string home = options.home.empty() ? defaultHomeDirectory() : options.home;
  // Confined to the home: nothing outside it is read, written or removed through a link.
  std::shared_ptr<FileSystem> files = std::make_shared<LinuxFileSystem>(home);
  if (hooks.wrapFiles) files = hooks.wrapFiles(files);
  // A home that cannot be made makes each write into it fail, and that write reports why.
  files->createDirectory(home).ignore();

  // Downloads land in the home's tmp folder, on the same file system as the caches, so moving
  // an attachment into place is a rename.
  CurlTransferOptions transferOptions;
  transferOptions.temporaryDirectory = appendPathComponent(home, "tmp");
  transferOptions.connectTo = hooks.connectTo;
  // The transfer makes its download files there itself: a link in the folder's place that leads
  // out of the home (refused by the confined file system) would have them written outside. Such
  // a link names nothing of the home's, so it goes and a folder of the home's own takes its place.
  if (!files->createDirectory(transferOptions.temporaryDirectory)) {
    std::error_code ignored;
    if (std::filesystem::is_symlink(transferOptions.temporaryDirectory, ignored) &&
        files->removeItem(transferOptions.temporaryDirectory)) {
      // Still missing, each download fails to open its file there and says so.
      files->createDirectory(transferOptions.temporaryDirectory).ignore();
    }
  }

  Platform platform;
  platform.files = files;
  platform.transfer = std::make_shared<CurlTransfer>(transferOptions);
  platform.device =
      std::make_shared<Device>(home, options.facts, files, options.limits.maxValueDepth);
  std::weak_ptr<Device> device = platform.device;
  auto center = std::make_shared<LinuxNotificationCenter>(
      files, appendPathComponent(home, "Library/Notifications"),
      [device] {
        const auto alive = device.lock();
        return alive ? alive->now() : 0.0;
      },
      options.limits.maxDeliveredNotifications, options.limits.maxValueDepth);
  platform.notificationCenter = center;
  platform.mainQueue = std::make_shared<SerialQueue>("com.zelk.main");
  auto intents = std::make_shared<LinuxIntents>(platform.device, files);
  intents->setAvatarsInUse(avatarsShownBy(center));
  platform.intents = intents;
  platform.timeouts = options.timeouts;
  platform.limits = options.limits;
  return platform;
}

void configureDefaultPlatform(Platform platform) {
  std::lock_guard lock(defaultPlatformMutex);
  // Once the singletons were built on the default platform it can no longer change under them.
  if (defaultPlatformInUse) return;
  configuredPlatform = std::move(platform);
}

const Platform& defaultPlatform() {
  // Made once and never destroyed: singletons created on it live until the process ends.
  static const Platform* const instance = [] {
    std::lock_guard lock(defaultPlatformMutex);
    defaultPlatformInUse = true;
    if (!configuredPlatform) configuredPlatform = makeLinuxPlatform(LinuxPlatformOptions{});
    return new Platform(std::move(*configuredPlatform));
  }();
  return *instance;
}

}  // namespace zelk
