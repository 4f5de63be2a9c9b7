#include "zelkpush/pipeline/payload_model.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace zelk {
namespace {

bool isHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// RFC 3986 characters: unreserved, reserved and "%" escapes with two hex digits. Anything else
// (space, quotes, angle brackets, backslash, non-ASCII bytes, controls) makes the text no URL.
bool hasOnlyURLCharacters(const std::string& text) {
  static constexpr std::string_view kAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
  std::size_t hashes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
        return false;
      }
      i += 2;
      continue;
    }
    if (c == '#' && ++hashes > 1) return false;  // one fragment at most
    if (kAllowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// libcurl's parser checks the structure: a scheme, an authority where the scheme needs one, a
// valid host and port. It is told not to guess a scheme, not to encode and not to allow spaces.
bool curlAcceptsURL(const std::string& text) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return false;
  return curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
         CURLUE_OK;
}

std::optional<std::string> nonEmptyText(const Value& dict, const char* key) {
  const auto it = dict.find(key);
  if (it == dict.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

bool isValidURLString(const std::string& text) {
  return !text.empty() && hasOnlyURLCharacters(text) && curlAcceptsURL(text);
}

ZELKPushPayloadInfo ZELKPushPayloadInfo::payloadInfoWithDictionary(
    const std::optional<Value>& payload) {
  if (payload && payload->is_object()) return ZELKPushPayloadInfo(*payload);
  return ZELKPushPayloadInfo();
}

ZELKPushPayloadInfo::ZELKPushPayloadInfo(const Value& dictionary) {
  if (!dictionary.is_object()) return;
  const auto alert = dictionary.find("new_alert");
  if (alert != dictionary.end() && alert->is_object()) {
    ZELKPushNewAlertInfo info;
    info.title = nonEmptyText(*alert, "title");
    info.content = nonEmptyText(*alert, "content");
    alertInfo_ = std::move(info);
  }
  if (auto attachment = nonEmptyText(dictionary, "attachment")) {
    // The URL keeps the text exactly as sent; only a text the strict parser accepts counts.
    if (isValidURLString(*attachment)) attachmentURL_ = std::move(attachment);
  }
}

}  // namespace zelk
