// MIME types of the media the mock push server serves (images, sounds, video), chosen by file
// extension. Pure functions: any thread.
#pragma once

#include <string>

namespace zelk::mock {

// The MIME type for a file name's extension (case-insensitive), "application/octet-stream" for
// one it does not know.
std::string mimeTypeForFileName(const std::string& fileName);

}  // namespace zelk::mock
