#include "zelkpush/platform/file_system.h"

#include <string>
#include <string_view>

#include "zelkpush/base/limits.h"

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

std::string keptAsidePath(const std::string& path, std::size_t number) {
  return path + ".corrupt." + std::to_string(number);
}

Status moveUnreadableStoreAside(FileSystem& files, const std::string& path,
                                const std::string& problem) {
  // Only a store that can move is kept aside; otherwise nothing changes, and no copy is lost.
  if (!files.fileExists(path)) return files.moveItem(path, keptAsidePath(path, 1));
  // Make room at number 1: the copy at the bound goes, every other moves up one. Moves never
  // replace, so a copy that cannot move up stays where it is and a later move refuses to cover it.
  // A copy that cannot go or move up stays, and the moves below never cover it.
  files.removeItem(keptAsidePath(path, kKeptAsideCopies)).ignore();
  for (std::size_t number = kKeptAsideCopies - 1; number >= 1; --number) {
    if (files.fileExists(keptAsidePath(path, number))) {
      files.moveItem(keptAsidePath(path, number), keptAsidePath(path, number + 1)).ignore();
    }
  }
  const std::string copy = keptAsidePath(path, 1);
  Status moved = files.moveItem(path, copy);
  if (moved) files.keptAside(path, copy, problem);
  return moved;
}

void putUnreadableStoreBack(FileSystem& files, const std::string& path) {
  if (!files.moveItem(keptAsidePath(path, 1), path)) return;
  for (std::size_t number = 2; number <= kKeptAsideCopies; ++number) {
    // Best effort: a copy that cannot move down keeps its number, nothing is lost.
    files.moveItem(keptAsidePath(path, number), keptAsidePath(path, number - 1)).ignore();
  }
}

}  // namespace zelk
