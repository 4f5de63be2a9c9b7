// MIME type and suggested file name derived from an HTTP answer.
#include "zelkpush/platform/linux/internal/http_response_parts.h"

#include <gtest/gtest.h>

namespace zelk::http_response {
namespace {

// The value is cut at the first semicolon and trimmed on both sides, so "  text/HTML
// ;charset=utf-8" gives "text/HTML" with its case untouched. A value without a slash, such as
// "png", still passes. When nothing is left after cutting and trimming, the result is nullopt, the
// same as for an absent header, and not an empty string.
TEST(MimeTypeFromContentType, DropsParametersAndKeepsTheTypeAsSent) {
  const std::pair<std::optional<std::string_view>, std::optional<std::string>> cases[] = {
      {"image/png", "image/png"},
      {"image/jpeg; charset=binary", "image/jpeg"},
      {"  text/HTML ;charset=utf-8", "text/HTML"},
      {"application/octet-stream;", "application/octet-stream"},
      {"png", "png"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"; charset=utf-8", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(mimeTypeFromContentType(header), expected) << header.value_or("(absent)");
  }
}

TEST(FilenameFromContentDisposition, ReadsPlainQuotedAndExtendedForms) {
  // A readable filename* wins over a plain filename, and a malformed one ("broken") gives way to
  // it. Percent escapes are decoded before the path is cut: "..%2F..%2Fescape.sh" becomes
  // "../../escape.sh" and then "escape.sh". In the other order the escaped slashes would survive
  // into the name. A NUL or a line break rejects the whole name instead of being stripped out.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"attachment; filename=photo.jpg", "photo.jpg"},
      {"attachment; filename=\"my photo.jpg\"", "my photo.jpg"},
      {"inline; FILENAME=\"a\\\"b.png\"", "a\"b.png"},
      {"attachment; filename=\"semi;colon.txt\"; size=3", "semi;colon.txt"},
      {"attachment; filename*=UTF-8''na%C3%AFve%20file.txt", "na\xC3\xAFve file.txt"},
      {"attachment; filename=\"fallback.txt\"; filename*=UTF-8''better.txt", "better.txt"},
      {"attachment; filename*=broken; filename=\"plain.txt\"", "plain.txt"},
      // Only the last path component is kept, whatever separators the server used.
      {"attachment; filename=\"../../etc/passwd\"", "passwd"},
      {"attachment; filename=\"C:\\\\temp\\\\evil.exe\"", "evil.exe"},
      {"attachment; filename*=UTF-8''..%2F..%2Fescape.sh", "escape.sh"},
      {"attachment; filename=\"dir/\"", "dir"},
      // Nothing usable.
      {"attachment", std::nullopt},
      {"attachment; filename=\"\"", std::nullopt},
      {"attachment; filename=\"..\"", std::nullopt},
      {"attachment; filename=\"/\"", std::nullopt},
      {"attachment; filename*=UTF-8''bad%00name.txt", std::nullopt},
      {"attachment; filename=\"line\nbreak\"", std::nullopt},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(filenameFromContentDisposition(header), expected) << header;
  }
}

TEST(SuggestedFilename, FallsBackFromDispositionToPathToHostToUnknown) {
  struct Case {
    std::optional<std::string_view> disposition;
    std::string_view url;
    std::string expected;
  };
  // The query and fragment are dropped before the last path component is taken, and a trailing
  // slash is skipped, so "/a/dir/" gives "dir". A component that decodes to ".." or holds a NUL is
  // unusable and the host takes its place. The host comes without its port, and an IPv6 host keeps
  // its brackets. Text that has no host gives "unknown".
  const Case cases[] = {
      {"attachment; filename=\"report.pdf\"", "http://example.com/download?id=3", "report.pdf"},
      {"attachment", "http://example.com/media/clip.mp4", "clip.mp4"},
      {std::nullopt, "http://example.com/media/clip.mp4?size=large#t=3", "clip.mp4"},
      {std::nullopt, "http://example.com/a/b%20c.png", "b c.png"},
      {std::nullopt, "http://example.com/a/dir/", "dir"},
      {std::nullopt, "http://example.com/a/%2e%2e", "example.com"},
      {std::nullopt, "http://example.com/", "example.com"},
      {std::nullopt, "http://example.com", "example.com"},
      {std::nullopt, "http://example.com/x%00y", "example.com"},
      {std::nullopt, "http://[::1]:8080/", "[::1]"},
      {std::nullopt, "not a url", "unknown"},
      {std::nullopt, "", "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suggestedFilename(c.disposition, c.url), c.expected) << c.url;
  }
}

}  // namespace
}  // namespace zelk::http_response
