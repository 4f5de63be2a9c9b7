/*
 * Turns a payload dictionary into a parsed view, checking each field on its own so that a
 * malformed one is left absent without spoiling the others.
 */
#include "zelkpush/features/payload_model.h"

#include "zelkpush/base/wire.h"
#include "zelkpush/platform/internal/uri_reference.h"

namespace zelk {
namespace {

// A missing key, a non-string value and "" all give none, so callers have one case to test.
std::optional<std::string> nonEmptyText(const Value& dict, const char* key) {
  const auto it = dict.find(key);
  if (it == dict.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

bool isValidURLString(const std::string& text) {
  // RFC 3986 allows an empty relative reference, so emptiness needs its own test.
  return !text.empty() && isURIReference(text);
}

ZELKPushPayloadInfo ZELKPushPayloadInfo::payloadInfoWithDictionary(
    const std::optional<Value>& payload) {
  if (payload && payload->is_object()) return ZELKPushPayloadInfo(*payload);
  return ZELKPushPayloadInfo();
}

ZELKPushPayloadInfo::ZELKPushPayloadInfo(const Value& dictionary) {
  if (!dictionary.is_object()) return;
  const auto alert = dictionary.find(wire::kNewAlert);
  if (alert != dictionary.end() && alert->is_object()) {
    ZELKPushNewAlertInfo info;
    info.title = nonEmptyText(*alert, "title");
    info.content = nonEmptyText(*alert, "content");
    // Set even when both texts are absent: an alert of {"title": ""} still gives an alertInfo,
    // unlike a payload without an alert dictionary.
    alertInfo_ = std::move(info);
  }
  if (auto attachment = nonEmptyText(dictionary, wire::kAttachment)) {
    // Any URI reference counts, relative ones included, and keeps the text exactly as sent;
    // whether it can be fetched is the download's decision.
    if (isValidURLString(*attachment)) attachmentURL_ = std::move(attachment);
  }
}

}  // namespace zelk
