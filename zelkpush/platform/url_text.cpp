#include "zelkpush/platform/url_text.h"

#include <curl/curl.h>

#include <memory>

namespace zelk {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> taken(char* text) {
  if (!text) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

}  // namespace

std::string percentEncoded(std::string_view value) {
  // libcurl ignores the handle argument since 7.82: encoding needs no session.
  return taken(curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())))
      .value_or("");
}

std::optional<std::string> percentDecoded(std::string_view text) {
  // libcurl takes a length of 0 as "up to the terminating NUL": an empty view (an empty form
  // value in the middle of a body, or one with no data at all) would decode the rest of the
  // text, or read through a null pointer.
  if (text.empty()) return std::string();
  int length = 0;
  std::unique_ptr<char, decltype(&curl_free)> decoded(
      curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length), curl_free);
  if (!decoded) return std::nullopt;
  return std::string(decoded.get(), static_cast<std::size_t>(length));
}

std::vector<std::pair<std::string, std::string>> formFields(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!text.empty()) {
    const auto end = text.find('&');
    const std::string_view part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (part.empty()) continue;
    const auto equals = part.find('=');
    const std::string_view name = part.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1);
    fields.emplace_back(percentDecoded(name).value_or(""), percentDecoded(value).value_or(""));
  }
  return fields;
}

std::optional<std::string> urlPart(const std::string& url, UrlPart part, bool decoded) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const CURLUPart which = part == UrlPart::kHost ? CURLUPART_HOST : CURLUPART_PATH;
  char* text = nullptr;
  if (curl_url_get(parsed.get(), which, &text, decoded ? CURLU_URLDECODE : 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return taken(text);
}

}  // namespace zelk
