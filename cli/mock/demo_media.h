// The demo's media (a picture, a sender avatar, a chime), compiled into the tool from
// examples/media/ so `zelkpush demo` needs no files beside the binary. Read-only: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zelk::cli {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};

const std::vector<EmbeddedFile>& demoMediaFiles();

// Writes every demo media file into the folder (created when missing); false on a write error.
bool writeDemoMedia(const std::string& folder, std::string* error);

}  // namespace zelk::cli
