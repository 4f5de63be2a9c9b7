// The small value classes the pipeline takes from a payload: the replacement alert text, the
// parsed payload view and the host's replace model. Plain values: copy freely between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "zelkpush/base/value.h"

namespace zelk {

struct ZELKPushNewAlertInfo {
  std::optional<std::string> title;
  std::optional<std::string> content;
};

class ZELKPushPayloadInfo {
 public:
  // Parses a dictionary; any other value (or none) gives a model with both properties absent.
  static ZELKPushPayloadInfo payloadInfoWithDictionary(const std::optional<Value>& payload);
  ZELKPushPayloadInfo() = default;
  explicit ZELKPushPayloadInfo(const Value& dictionary);  // initWithDictionary:

  const std::optional<ZELKPushNewAlertInfo>& alertInfo() const { return alertInfo_; }
  void setAlertInfo(std::optional<ZELKPushNewAlertInfo> info) { alertInfo_ = std::move(info); }
  const std::optional<std::string>& attachmentURL() const { return attachmentURL_; }
  void setAttachmentURL(std::optional<std::string> url) { attachmentURL_ = std::move(url); }

 private:
  std::optional<ZELKPushNewAlertInfo> alertInfo_;
  std::optional<std::string> attachmentURL_;  // a URI reference, exactly as sent
};

// How a host wants a replaced push to look, and the fallback sound.
struct ZELKPushReplaceModel {
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> imageURLString;
  std::optional<std::string> openURLString;
  std::optional<std::string> soundName;  // "default": the default sound; other text: a file name
};

// A non-empty RFC 3986 URI reference, absolute or relative, checked as written (no trimming, no
// percent-encoding).
bool isValidURLString(const std::string& text);

}  // namespace zelk
