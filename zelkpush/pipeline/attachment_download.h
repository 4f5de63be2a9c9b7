// Naming rules of the attachment download (ZELKPushExtension::downloadAttachmentWithURL, in
// attachment_download.cpp): the file name and type hint made from a download's response. Pure
// functions: any thread.
#pragma once

#include <optional>
#include <string>

#include "zelkpush/base/value.h"

namespace zelk {

// The directory under the caches directory that holds downloaded attachments.
inline constexpr const char* kAttachmentDirectoryName = "attachments";

// The last "/"-separated piece of a MIME type (image/png gives png); none without a MIME type.
std::optional<std::string> mimeSubtype(const std::optional<std::string>& mimeType);
// The server's suggested name reduced to a safe last path component: "" when nothing safe is left
// (empty, ".", "..", a leading dot, a backslash or control character, over 255 bytes), so the file
// always stays inside the attachment directory.
std::string safeFileNameSuffix(const std::string& suggestedName);
// uuid + "." + subtype, or uuid + the safe suggested name when there is no subtype.
std::string attachmentFileName(const std::string& uuid, const std::optional<std::string>& subtype,
                               const std::string& suggestedName);
// {UNNotificationAttachmentOptionsTypeHintKey: "public." + subtype}; none for an empty subtype.
std::optional<Value> attachmentTypeHint(const std::optional<std::string>& subtype);

}  // namespace zelk
