#include "zelkpush/platform/file_system.h"

#include <string_view>

namespace zelk {

std::string appendPathComponent(const std::string& base, const std::string& component) {
  if (base.empty()) return component;
  std::string result = base;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  std::size_t skip = 0;
  while (skip < component.size() && component[skip] == '/') ++skip;
  if (result.back() != '/') result += '/';
  result.append(component, skip);
  return result;
}

std::string lastPathComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  if (slash == std::string::npos || trimmed.size() == 1) return trimmed;
  return trimmed.substr(slash + 1);
}

bool isAtomicWriteTemporaryName(const std::string& name, const std::string& fileName) {
  static constexpr std::string_view kMarker = ".tmp-";
  static constexpr std::size_t kUniqueLength = 6;  // the XXXXXX that mkstemp fills in
  if (name.size() < 1 + 1 + kMarker.size() + kUniqueLength || name.front() != '.') return false;
  const std::size_t markerAt = name.size() - kUniqueLength - kMarker.size();
  if (name.compare(markerAt, kMarker.size(), kMarker) != 0) return false;
  const std::string_view target(name.data() + 1, markerAt - 1);
  return fileName.empty() ? !target.empty() : target == fileName;
}

namespace {
std::string asideOf(const std::string& path) {
  return path + ".corrupt";
}
}  // namespace

Status moveUnreadableStoreAside(FileSystem& files, const std::string& path) {
  files.removeItem(asideOf(path));
  return files.moveItem(path, asideOf(path));
}

void putUnreadableStoreBack(FileSystem& files, const std::string& path) {
  files.moveItem(asideOf(path), path);
}

}  // namespace zelk
