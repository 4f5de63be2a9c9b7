// Pure helpers that turn parts of an HTTP answer into what a URLResponse reports: the MIME type
// without parameters and the suggested file name. No state; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::http_response {

// "image/png; charset=x" gives "image/png", as sent (case kept); blank or absent gives none.
std::optional<std::string> mimeTypeFromContentType(std::optional<std::string_view> contentType);

// The file name a Content-Disposition header names (filename* preferred over filename), reduced
// to its last path component; none when the header names no usable file name.
std::optional<std::string> filenameFromContentDisposition(std::string_view header);

// The name a downloaded answer suggests for itself: the Content-Disposition file name, else the
// URL's last path component (percent-decoded), else the URL's host, else "unknown". The result
// never contains a path separator, so it is safe to use as one file name.
std::string suggestedFilename(std::optional<std::string_view> contentDisposition,
                              std::string_view url);

}  // namespace zelk::http_response
