/*
 * Chooses a base folder, then has mkdtemp pick the unique name and create the folder in one step.
 */
#include "zelkpush/platform/temporary_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace zelk {

std::optional<std::string> makeTemporaryFolder(const std::string& prefix,
                                               const std::string& parent) {
  std::string base = parent;
  if (base.empty()) {
    std::error_code error;
    base = std::filesystem::temp_directory_path(error).string();
    if (error || base.empty()) base = "/tmp";
  }
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  // mkdtemp overwrites the X's in place, so pattern then holds the created path.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return pattern;
}

}  // namespace zelk
