// The attachment download: fetches the payload's media into Library/Caches/attachments and names
// it so the attachment check can tell its type (by MIME subtype, else by the server's suggested
// name, reduced to a safe last path component).
#include "zelkpush/pipeline/attachment_download.h"

#include <utility>

#include "zelkpush/base/file_name.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/pipeline/push_extension.h"

namespace zelk {

std::optional<std::string> mimeSubtype(const std::optional<std::string>& mimeType) {
  if (!mimeType) return std::nullopt;
  const auto slash = mimeType->rfind('/');
  return slash == std::string::npos ? *mimeType : mimeType->substr(slash + 1);
}

std::string safeFileNameSuffix(const std::string& suggestedName) {
  const auto slash = suggestedName.rfind('/');
  std::string name = slash == std::string::npos ? suggestedName : suggestedName.substr(slash + 1);
  // Also rules out "." and "..", control characters and backslashes.
  return isPlainFileName(name) ? name : "";
}

std::string attachmentFileName(const std::string& uuid, const std::optional<std::string>& subtype,
                               const std::string& suggestedName) {
  if (subtype && !subtype->empty()) return uuid + "." + *subtype;
  return uuid + safeFileNameSuffix(suggestedName);
}

std::optional<Value> attachmentTypeHint(const std::optional<std::string>& subtype) {
  if (!subtype || subtype->empty()) return std::nullopt;
  Value hint = Value::object();
  hint[UNNotificationAttachmentOptionsTypeHintKey] = "public." + *subtype;
  return hint;
}

namespace {

// Runs on the transfer service's callback thread while the temporary file still exists.
void finishAttachmentDownload(ZELKPushExtension& extension,
                              const std::optional<std::string>& location,
                              const std::optional<URLResponse>& response,
                              const std::optional<NSError>& error,
                              const ZELKPushExtension::AttachmentCompletion& completion) {
  if (!location) {
    extension.setExtraEventParam(wire::kAttachmentDownloadErrno, Value(1));
    if (completion) completion(std::nullopt, error, std::nullopt);
    return;
  }

  const Platform& platform = extension.platform();
  FileSystem& files = *platform.files;
  const std::string directory =
      appendPathComponent(platform.device->cachesDirectory(), kAttachmentDirectoryName);
  // Without the folder the move below fails, and that failure is the one reported.
  if (!files.fileExists(directory)) files.createDirectory(directory).ignore();

  const std::optional<std::string> subtype =
      mimeSubtype(response ? response->mimeType : std::nullopt);
  const std::string suggested = response ? response->suggestedFilename : std::string();
  const std::string destination = appendPathComponent(
      directory, attachmentFileName(platform.device->uuidString(), subtype, suggested));
  std::optional<Value> typeHint = attachmentTypeHint(subtype);

  const Status moved = files.moveItem(*location, destination);
  if (!moved) extension.setExtraEventParam(wire::kAttachmentMoveErrno, Value(2));
  if (completion) {
    completion(moved ? std::optional<std::string>(destination) : std::nullopt, error,
               std::move(typeHint));
  }
}

}  // namespace

void ZELKPushExtension::downloadAttachmentWithURL(const std::string& url,
                                                  AttachmentCompletion completion) {
  removeExtraEventParam(wire::kAttachmentErrno);

  // Only absolute web URLs with a host are fetched: a payload must not make the extension read
  // local files or speak other protocols, and a relative reference names nothing to fetch. Such a
  // URL fails like a transfer that delivered no file, with the transfer service's refusal.
  if (auto refusal = fetchRefusal(url)) {
    setExtraEventParam(wire::kAttachmentDownloadErrno, Value(1));
    if (completion) completion(std::nullopt, std::move(refusal), std::nullopt);
    return;
  }

  auto self = shared_from_this();
  // A larger file would be refused by the attachment check anyway: it is never fetched whole.
  platform().transfer->downloadTask(
      DownloadRequest(url, platform().limits.maxAttachmentBytes),
      [self, completion = std::move(completion)](std::optional<std::string> location,
                                                 std::optional<URLResponse> response,
                                                 std::optional<NSError> error) {
        finishAttachmentDownload(*self, location, response, error, completion);
      });
}

}  // namespace zelk
