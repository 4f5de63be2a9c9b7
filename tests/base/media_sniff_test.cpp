// The first bytes of a file name its kind: every signature the attachment check and the run
// report rely on, and text told apart from binary data so an error page is never taken for a
// picture.
#include "zelkpush/base/media_sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

struct SniffCase {
  std::string bytes;
  const char* name;
  MediaFamily family;
};

std::string bin(std::initializer_list<int> bytes) {
  std::string text;
  for (int byte : bytes) text.push_back(static_cast<char>(byte));
  return text;
}

TEST(MediaSniffTest, SignaturesAndTextAreToldApart) {
  const SniffCase cases[] = {
      {"\x89PNG\r\n\x1a\n" + bin({0, 0, 0, 13}) + "IHDR", "png", MediaFamily::kImage},
      {bin({0xFF, 0xD8, 0xFF, 0xE0}) + "JFIF", "jpeg", MediaFamily::kImage},
      {"GIF89a" + bin({1, 0, 1, 0}), "gif", MediaFamily::kImage},
      {"GIF87a", "gif", MediaFamily::kImage},
      {"RIFF" + bin({0, 0, 0, 0}) + "WEBPVP8 ", "webp", MediaFamily::kImage},
      {bin({0, 0, 0, 24}) + "ftypheic" + bin({0, 0, 0, 0}), "heic", MediaFamily::kImage},
      {bin({0, 0, 0, 24}) + "ftypmif1", "heic", MediaFamily::kImage},
      {bin({0, 0, 0, 32}) + "ftypisom", "mp4", MediaFamily::kVideo},
      {bin({0, 0, 0, 32}) + "ftypqt  ", "quicktime", MediaFamily::kVideo},
      {bin({0, 0, 0, 32}) + "ftypM4A ", "m4a", MediaFamily::kAudio},
      {"RIFF" + bin({0x24, 0, 0, 0}) + "WAVEfmt ", "wav", MediaFamily::kAudio},
      {"RIFF" + bin({0x24, 0, 0, 0}) + "AVI LIST", "avi", MediaFamily::kVideo},
      {"FORM" + bin({0, 0, 0, 0}) + "AIFFCOMM", "aiff", MediaFamily::kAudio},
      {"FORM" + bin({0, 0, 0, 0}) + "AIFC", "aiff", MediaFamily::kAudio},
      {"caff" + bin({0, 1, 0, 0}), "caf", MediaFamily::kAudio},
      {"ID3" + bin({4, 0, 0}), "mp3", MediaFamily::kAudio},
      {bin({0xFF, 0xFB, 0x90, 0x64}), "mp3", MediaFamily::kAudio},
      {bin({0, 0, 1, 0xBA, 0x44}), "mpeg", MediaFamily::kVideo},
      {"<!DOCTYPE html><p>x</p>", "html", MediaFamily::kText},
      {"\xEF\xBB\xBF \r\n<html>", "html", MediaFamily::kText},
      {"<?xml version=\"1.0\"?><svg xmlns=\"x\"/>", "svg", MediaFamily::kText},
      {"<?xml version=\"1.0\"?><rss/>", "xml", MediaFamily::kText},
      {"  {\"error\": \"not found\"}", "json", MediaFamily::kText},
      {"[1]", "json", MediaFamily::kText},
      {"Not Found", "text", MediaFamily::kText},
      {"caf\xc3\xa9 au lait\n", "text", MediaFamily::kText},
      {bin({0, 1, 2, 3, 4}), "", MediaFamily::kUnknown},
      {"RIFF" + bin({0, 0, 0, 0}) + "XXXX", "", MediaFamily::kUnknown},
      {"", "", MediaFamily::kUnknown},
      {bin({0xFF, 0xD8}), "", MediaFamily::kUnknown},  // too short for a JPEG
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SniffedMedia sniffed = sniffMedia(c.bytes);
    EXPECT_EQ(sniffed.name, c.name);
    EXPECT_EQ(sniffed.family, c.family);
  }
}

TEST(MediaSniffTest, OnlyMarkupAndJsonCountAsATextPage) {
  EXPECT_TRUE(looksLikeTextPage(sniffMedia("<html><body>404</body></html>")));
  EXPECT_TRUE(looksLikeTextPage(sniffMedia("{\"message\": \"denied\"}")));
  // Plain text could still be the start of a badly made file the name vouches for.
  EXPECT_FALSE(looksLikeTextPage(sniffMedia("xxxxxxxx")));
  EXPECT_FALSE(looksLikeTextPage(sniffMedia("\x89PNG\r\n\x1a\n")));
}

TEST(MediaSniffTest, OnlyTheFirstBytesAreRead) {
  const std::string late = std::string(kMediaSniffBytes, 'a') + std::string(1, '\0');
  EXPECT_EQ(sniffMedia(late).name, "text");  // the NUL after the window is not seen
}

}  // namespace
}  // namespace zelk
