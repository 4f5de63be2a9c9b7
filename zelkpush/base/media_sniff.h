// What a file's first bytes say it is: the common image, audio and video containers by their
// signatures, and text (a markup page, JSON, plain text) by its look. The attachment check and
// the tool's report use it to tell a picture from an error page served under a picture's name.
// Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

enum class MediaFamily { kImage, kAudio, kVideo, kText, kUnknown };

struct SniffedMedia {
  // "png", "jpeg", "gif", "heic", "webp", "mp4", "quicktime", "m4a", "wav", "aiff", "caf",
  // "mp3", "avi", "mpeg", "html", "xml", "json", "text", or "" when the bytes say nothing.
  std::string name;
  MediaFamily family = MediaFamily::kUnknown;
  bool operator==(const SniffedMedia&) const = default;
};

// How many leading bytes sniffMedia needs at most.
inline constexpr std::size_t kMediaSniffBytes = 512;

// Reads only the first kMediaSniffBytes of `start`.
SniffedMedia sniffMedia(std::string_view start);

// "image", "audio", "video", "text" or "unknown".
const char* mediaFamilyName(MediaFamily family);

// True for bytes no accepted picture, sound or film begins with: a markup page or JSON (what a
// server sends when it answers with an error page or a captive portal instead of the file).
bool looksLikeTextPage(const SniffedMedia& media);

}  // namespace zelk
