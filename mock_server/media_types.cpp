#include "mock_server/media_types.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace zelk::mock {

namespace {

// The types common web servers send, so what the extension makes of them (it names a downloaded
// attachment by the subtype) is what it would make of a real server's answer.
const std::map<std::string, std::string>& typesByExtension() {
  static const std::map<std::string, std::string> types = {
      {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"caf", "audio/x-caf"},       {"aif", "audio/aiff"},
      {"aiff", "audio/aiff"},     {"aifc", "audio/aiff"},       {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},      {"m4a", "audio/mp4"},         {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},       {"mpg", "video/mpeg"},        {"mpeg", "video/mpeg"},
      {"avi", "video/x-msvideo"}, {"json", "application/json"}, {"txt", "text/plain"},
      {"html", "text/html"},
  };
  return types;
}

}  // namespace

std::string mimeTypeForFileName(const std::string& fileName) {
  auto dot = fileName.rfind('.');
  auto slash = fileName.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string extension = fileName.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto found = typesByExtension().find(extension);
  return found == typesByExtension().end() ? "application/octet-stream" : found->second;
}

}  // namespace zelk::mock
