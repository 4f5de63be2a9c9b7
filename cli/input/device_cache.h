// The extension's avatar cache on a simulated device's disk, opened as the extension opens it,
// and the attachment files the extension leaves in the device's caches directory: their sizes,
// a clean-up by the cache's limits, or removing everything. One thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "cli/input/device_options.h"
#include "zelkpush/cache/extension_cache.h"

namespace zelk::cli {

// The files below a folder: their content size (what reading them gives) and the disk space
// their blocks take, which the cache's size limit is measured in.
struct FileUsage {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;           // content
  std::uint64_t allocatedBytes = 0;  // blocks in use
};

// The cache the extension uses, opened on the device of --home.
class DeviceCache {
 public:
  // A read-only cache only looks (a read-only platform); a writable one names each unreadable
  // store it keeps aside on `notices`.
  DeviceCache(const DeviceOptions& device, bool readOnly, std::ostream& notices);

  FileUsage disk() const;
  FileUsage attachments() const;
  std::string attachmentsFolder() const;
  std::string path() const;
  ZELKExtensionCacheConfig config() const;

  // What the cache's age and size limits no longer allow goes, as the extension trims it.
  void trim();
  // Everything goes from the cache, and the attachment files too when asked.
  void clear(bool attachments);

 private:
  Platform platform_;
  std::shared_ptr<ZELKExtensionCache> cache_;
};

}  // namespace zelk::cli
