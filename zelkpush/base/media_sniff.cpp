/*
 * Recognises a file's format from its first bytes, and names a media family for printing.
 * sniffMedia cuts the input to the sniffing window and tries binary signatures in order; the first
 * match wins, with isoMedia settling the "ftyp" family by brand. Only when none matches does
 * textOf look for markup, JSON or plain text, and an empty name with the unknown family is the
 * final answer. looksLikeTextPage works on the names textOf hands out, so the two must change
 * together.
 */
#include "zelkpush/base/media_sniff.h"

#include <algorithm>
#include <array>

namespace zelk {

namespace {

// The length test comes first, so a short input gives false and substr is never asked to start
// past the end. "WEBP" at 8 needs 12 bytes.
bool startsWith(std::string_view bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
}

// ISO base media files ("....ftyp<brand>"): the major brand tells a still image, a sound and a
// film apart.
SniffedMedia isoMedia(std::string_view brand) {
  static constexpr std::array<std::string_view, 6> kStill = {"heic", "heix", "hevc",
                                                             "hevx", "mif1", "msf1"};
  if (std::find(kStill.begin(), kStill.end(), brand) != kStill.end()) {
    return {"heic", MediaFamily::kImage};
  }
  // Brands are four bytes padded with spaces, so the trailing blanks are part of the match.
  if (brand == "M4A " || brand == "M4B ") return {"m4a", MediaFamily::kAudio};
  if (brand == "qt  ") return {"quicktime", MediaFamily::kVideo};
  // Any brand not matched above ends here, "isom" for one.
  return {"mp4", MediaFamily::kVideo};
}

std::string_view withoutLeadingSpace(std::string_view text) {
  if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 byte order mark
  const auto first = text.find_first_not_of(" \t\r\n");
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Only `text` is folded, so `prefix` must be given in lower case.
bool lowerStartsWith(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c) != prefix[i]) return false;
  }
  return true;
}

// Printable ASCII, whitespace and whole UTF-8 sequences (one cut by the end of the window
// counts); no NUL, DEL or other control byte.
bool readsAsText(std::string_view bytes) {
  if (bytes.empty()) return false;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) {
        return false;
      }
      ++i;
      continue;
    }
    // Continuation bytes and the leads 0xC0 and 0xC1 get 0. Leads above 0xF4 fall into the 3-byte
    // case, which is why the next test rejects them separately.
    const std::size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                               : byte >= 0xE0                 ? 3
                               : byte >= 0xC2 && byte <= 0xDF ? 2
                                                              : 0;
    if (length == 0 || byte > 0xF4) return false;
    // Stops at the window's end: with E2 82 as the last two bytes, only 82 is checked and the
    // sequence passes.
    for (std::size_t k = 1; k < length && i + k < bytes.size(); ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

SniffedMedia textOf(std::string_view bytes) {
  const std::string_view text = withoutLeadingSpace(bytes);
  if (lowerStartsWith(text, "<?xml")) {
    return {text.find("<svg") != std::string_view::npos ? "svg" : "xml", MediaFamily::kText};
  }
  if (lowerStartsWith(text, "<svg")) return {"svg", MediaFamily::kText};
  if (startsWith(text, "<")) return {"html", MediaFamily::kText};
  if (startsWith(text, "{") || startsWith(text, "[")) return {"json", MediaFamily::kText};
  // Tests the untrimmed bytes, so a file of nothing but blanks is still "text", while an empty one
  // is unknown.
  if (readsAsText(bytes)) return {"text", MediaFamily::kText};
  return {};
}

}  // namespace

SniffedMedia sniffMedia(std::string_view start) {
  const std::string_view bytes = start.substr(0, std::min(start.size(), kMediaSniffBytes));
  if (startsWith(bytes, "\x89PNG\r\n\x1a\n")) return {"png", MediaFamily::kImage};
  if (startsWith(bytes, "\xFF\xD8\xFF")) return {"jpeg", MediaFamily::kImage};
  if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a"))
    return {"gif", MediaFamily::kImage};
  if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8))
    return {"webp", MediaFamily::kImage};
  if (startsWith(bytes, "RIFF") && startsWith(bytes, "WAVE", 8))
    return {"wav", MediaFamily::kAudio};
  if (startsWith(bytes, "RIFF") && startsWith(bytes, "AVI ", 8))
    return {"avi", MediaFamily::kVideo};
  if (startsWith(bytes, "FORM") && (startsWith(bytes, "AIFF", 8) || startsWith(bytes, "AIFC", 8))) {
    return {"aiff", MediaFamily::kAudio};
  }
  // Bytes 0 to 3 hold the box size. The length test guarantees a whole brand; a shorter one would
  // match nothing and come out as mp4.
  if (startsWith(bytes, "ftyp", 4) && bytes.size() >= 12) return isoMedia(bytes.substr(8, 4));
  if (startsWith(bytes, "caff")) return {"caf", MediaFamily::kAudio};
  if (startsWith(bytes, "ID3")) return {"mp3", MediaFamily::kAudio};
  // An MPEG audio frame starts with eleven set bits (a JPEG's FF D8 was ruled out above).
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0) {
    return {"mp3", MediaFamily::kAudio};
  }
  // The explicit length is needed because the literal starts with NUL: without it the prefix would
  // be empty and match every input.
  if (startsWith(bytes, std::string_view("\x00\x00\x01\xBA", 4)) ||
      startsWith(bytes, std::string_view("\x00\x00\x01\xB3", 4))) {
    return {"mpeg", MediaFamily::kVideo};
  }
  return textOf(bytes);
}

const char* mediaFamilyName(MediaFamily family) {
  switch (family) {
    case MediaFamily::kImage:
      return "image";
    case MediaFamily::kAudio:
      return "audio";
    case MediaFamily::kVideo:
      return "video";
    case MediaFamily::kText:
      return "text";
    case MediaFamily::kUnknown:
      break;
  }
  return "unknown";
}

// Goes by name because the text family also includes plain "text", which gives false here.
bool looksLikeTextPage(const SniffedMedia& media) {
  return media.name == "html" || media.name == "xml" || media.name == "svg" || media.name == "json";
}

}  // namespace zelk
