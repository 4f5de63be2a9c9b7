#include "cli/input/device_cache.h"

#include <future>

namespace zelk::cli {

namespace {

// Files below a folder; the extension never removes its attachment files itself.
FileUsage folderUsage(const FileSystem& files, const std::string& folder) {
  FileUsage usage;
  for (const FileEntry& entry : files.enumerate(folder, /*skipHidden=*/false)) {
    if (entry.isDirectory) continue;
    ++usage.count;
    usage.bytes += entry.logicalSize;
    usage.allocatedBytes += entry.allocatedSize;
  }
  return usage;
}

}  // namespace

DeviceCache::DeviceCache(const DeviceOptions& device, bool readOnly, std::ostream& notices)
    : platform_(readOnly ? device.readOnlyPlatform() : device.writablePlatform(notices)),
      cache_(std::make_shared<ZELKExtensionCache>(platform_,
                                                  std::make_shared<ZELKExtensionCacheMonitor>())) {}

FileUsage DeviceCache::disk() const {
  // The cache's own count and content size, and the blocks its trim measures against the limit.
  FileUsage usage = folderUsage(*platform_.files, path());
  usage.count = cache_->totalDiskCount();
  usage.bytes = cache_->totalDiskSize();
  return usage;
}

FileUsage DeviceCache::attachments() const {
  return folderUsage(*platform_.files, attachmentsFolder());
}

std::string DeviceCache::attachmentsFolder() const {
  return appendPathComponent(platform_.device->cachesDirectory(), "attachments");
}

std::string DeviceCache::path() const {
  return cache_->diskCache() ? cache_->diskCache()->path() : "";
}

ZELKExtensionCacheConfig DeviceCache::config() const {
  return cache_->config();
}

void DeviceCache::trim() {
  cache_->trimDiskCache();
}

void DeviceCache::clear(bool attachments) {
  std::promise<void> done;
  cache_->clearDiskWithBlock([&done] { done.set_value(); });
  done.get_future().wait();
  // No folder is the usual failure (nothing downloaded yet); what a failed removal leaves
  // stays listed by `cache` and goes with the next clean-up.
  if (attachments) platform_.files->removeItem(attachmentsFolder()).ignore();
}

}  // namespace zelk::cli
