/*
 * Writes the media files built into the tool to a folder, replacing files of the same name.
 */
#include "cli/mock/demo_media.h"

#include <filesystem>
#include <fstream>

namespace zelk::cli {

bool writeDemoMedia(const std::string& folder, std::string* error) {
  std::error_code code;
  // The code is not read: without the folder, the first file fails to open and is reported below.
  std::filesystem::create_directories(folder, code);
  for (const EmbeddedFile& file : demoMediaFiles()) {
    const auto path = std::filesystem::path(folder) / file.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data), static_cast<std::streamsize>(file.size));
    if (!out) {
      if (error) *error = "cannot write " + path.string();
      return false;
    }
  }
  return true;
}

}  // namespace zelk::cli
