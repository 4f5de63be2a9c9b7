#include "zelkpush/platform/file_system.h"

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

}  // namespace zelk
