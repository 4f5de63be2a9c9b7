#include "zelkpush/cache/cache_manager.h"

#include <string>
#include <utility>

#include "zelkpush/platform/bounded_wait.h"

namespace zelk {
namespace {

// What the completion hands over to the waiting caller. Shared, so that a completion arriving
// after the caller left still has somewhere valid to look - and the wait makes it write nothing.
struct DownloadHandOver {
  BoundedWait wait;
  std::optional<Bytes> bytes;
  std::optional<NSError> error;
};

NSError rejectedStatusError() {
  return NSError{NSURLErrorDomain, 0, kDownloadCacheDataErrorMessage};
}

}  // namespace

std::optional<Bytes> ZELKExtensionCacheDownload::downloadDataWithURL(
    const Platform& platform, const std::optional<std::string>& url, double timeout,
    const std::shared_ptr<ZELKExtensionCacheMonitor>& monitor) {
  return downloadDataWithURL(platform, url, timeout, nullptr, monitor);
}

std::optional<Bytes> ZELKExtensionCacheDownload::downloadDataWithURL(
    const Platform& platform, const std::optional<std::string>& url, double timeout, NSError* error,
    const std::shared_ptr<ZELKExtensionCacheMonitor>& monitor) {
  if (!url || !platform.transfer || !platform.device) return std::nullopt;

  auto device = platform.device;
  const double start = device->now();
  URLRequest request;
  request.url = *url;
  request.timeoutInterval = timeout;
  request.maxBodyBytes = platform.limits.maxAvatarBytes;

  auto handOver = std::make_shared<DownloadHandOver>();
  auto task = platform.transfer->dataTask(
      std::move(request), [handOver, device, monitor, start](std::optional<Bytes> body,
                                                             std::optional<URLResponse> response,
                                                             std::optional<NSError> transferError) {
        const double end = device->now();
        std::optional<Bytes> bytes;
        std::optional<NSError> failure;
        if (transferError) {
          failure = std::move(transferError);
        } else if (response && (response->statusCode == 200 || response->statusCode == 304)) {
          bytes = body ? std::move(*body) : Bytes{};
        } else {
          // Also a response without an HTTP status: nothing says its body is the resource.
          failure = rejectedStatusError();
        }
        handOver->wait.complete([&] {
          handOver->bytes = std::move(bytes);
          handOver->error = failure;
          if (!monitor) return;
          std::optional<std::string> code;
          std::optional<std::string> message;
          if (failure) {
            code = std::to_string(failure->code);
            message = failure->localizedDescription;
          }
          monitor->trackDownloadMetric(end - start, code, message);
        });
      });

  const bool completed = handOver->wait.waitAndClose(announcedWait(
      platform, WaitKind::kAvatarDownload, timeout + platform.timeouts.avatarWaitMargin));
  // Nobody waits for the answer any more: free the connection instead of letting it run on.
  if (!completed && task) task->cancel();
  if (handOver->error && error) *error = *handOver->error;
  return std::move(handOver->bytes);
}

ZELKExtensionCacheManager::ZELKExtensionCacheManager(
    Platform platform, std::shared_ptr<ZELKExtensionCache> cache,
    std::shared_ptr<ZELKExtensionCacheMonitor> monitor)
    : platform_(std::move(platform)), cache_(std::move(cache)), monitor_(std::move(monitor)) {}

std::weak_ptr<ZELKExtensionCacheDelegate> ZELKExtensionCacheManager::delegate() const {
  return delegate_.get();
}

void ZELKExtensionCacheManager::setDelegate(std::weak_ptr<ZELKExtensionCacheDelegate> delegate) {
  delegate_.set(std::move(delegate));
}

ObjectPtr ZELKExtensionCacheManager::loadCacheObjectWithURLString(
    const std::optional<std::string>& urlString, NSError* error) {
  if (monitor_) monitor_->clearMonitor();
  if (!cache_) return nullptr;
  // Disk hits are decoded by the same delegate as downloads; the last setter wins.
  cache_->setDelegate(delegate());
  if (ObjectPtr cached = cache_->objectForKey(urlString)) return cached;

  // Only absolute http(s) URLs are fetched: the text comes from a push payload.
  if (!urlString || !isFetchableURL(*urlString)) return nullptr;
  std::optional<Bytes> data = ZELKExtensionCacheDownload::downloadDataWithURL(
      platform_, urlString, platform_.timeouts.avatarRequest, error, monitor_);
  if (!data) return nullptr;

  auto currentDelegate = delegate().lock();
  if (!currentDelegate) return nullptr;
  ObjectPtr object = currentDelegate->zelk_cacheObjectFromData(*data);
  // Stored even without an object: the bytes still go to disk for a later decode.
  cache_->setObject(object, *data, *urlString);
  return object;
}

}  // namespace zelk
