#include "zelkpush/platform/transfer.h"

#include <curl/curl.h>

#include <memory>

namespace zelk {

bool isFetchableURL(const std::string& url) {
  if (url.find('\0') != std::string::npos) return false;  // libcurl would see a shorter URL
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return false;
  // No lenient flags: the URL must be absolute, well formed and free of spaces and control
  // characters, and its scheme one that libcurl supports.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;

  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string schemeText(scheme);
  curl_free(scheme);
  if (schemeText != "http" && schemeText != "https") return false;  // libcurl lower-cases it

  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  const bool hasHost = host != nullptr && host[0] != '\0';
  curl_free(host);
  return hasHost;
}

}  // namespace zelk
