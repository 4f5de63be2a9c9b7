// The avatar loader and its downloader. ZELKExtensionCacheManager answers a URL text from the
// extension cache or downloads it, decodes it through its weakly held delegate and stores both;
// ZELKExtensionCacheDownload fetches one URL with a deadline and reports the metrics. Both block
// the calling thread (never call them on the main queue); the download's completion runs on a
// transfer thread and, once the caller stopped waiting, changes nothing.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zelkpush/cache/cache_monitor.h"
#include "zelkpush/cache/extension_cache.h"
#include "zelkpush/base/error.h"
#include "zelkpush/platform/guarded.h"
#include "zelkpush/base/object.h"
#include "zelkpush/platform/platform.h"

namespace zelk {

// The description of the error made for an HTTP status other than 200 and 304.
inline constexpr const char* kDownloadCacheDataErrorMessage = "download cache data error";

class ZELKExtensionCacheDownload {
 public:
  // GETs the URL through platform.transfer with the given request timeout and waits at most
  // timeout + platform.timeouts.avatarWaitMargin seconds. Answers the body of a 200 or 304
  // response; otherwise none, with the transfer's error or ("NSURLErrorDomain", 0,
  // "download cache data error") stored in *error when given. An absent URL answers none at once
  // and leaves *error alone; so does a wait that runs out. The monitor (may be null) gets the
  // duration and the failure, unless the completion arrives after the wait ended.
  static std::optional<Bytes> downloadDataWithURL(
      const Platform& platform, const std::optional<std::string>& url, double timeout,
      NSError* error, const std::shared_ptr<ZELKExtensionCacheMonitor>& monitor);
  static std::optional<Bytes> downloadDataWithURL(
      const Platform& platform, const std::optional<std::string>& url, double timeout,
      const std::shared_ptr<ZELKExtensionCacheMonitor>& monitor);
};

class ZELKExtensionCacheManager {
 public:
  // The process-wide loader on defaultPlatform(), the shared front and the shared monitor.
  static std::shared_ptr<ZELKExtensionCacheManager> sharedManager();

  ZELKExtensionCacheManager(Platform platform, std::shared_ptr<ZELKExtensionCache> cache,
                            std::shared_ptr<ZELKExtensionCacheMonitor> monitor);

  std::weak_ptr<ZELKExtensionCacheDelegate> delegate() const;
  void setDelegate(std::weak_ptr<ZELKExtensionCacheDelegate> delegate);

  // Clears the monitor, then answers from the cache (memory, then disk through the delegate) or
  // downloads the URL (request timeout platform.timeouts.avatarRequest), decodes the bytes with
  // the delegate and stores object and bytes under the URL text. None on every failure; *error
  // (when given) holds the download's error when there was one. An absent URL finds nothing in
  // the cache (reported as "download") and downloads nothing.
  ObjectPtr loadCacheObjectWithURLString(const std::optional<std::string>& urlString,
                                         NSError* error = nullptr);

 private:
  Platform platform_;
  std::shared_ptr<ZELKExtensionCache> cache_;
  std::shared_ptr<ZELKExtensionCacheMonitor> monitor_;
  Guarded<std::weak_ptr<ZELKExtensionCacheDelegate>> delegate_;
};

}  // namespace zelk
