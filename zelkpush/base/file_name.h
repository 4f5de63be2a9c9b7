// The one check for a file name that comes from outside (a URL's last path component, a
// server's suggested name): it must name a plain file inside the folder it is joined to.
// Pure function: any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelk {

inline constexpr std::size_t kMaxFileNameBytes = 255;

// Not empty, at most 255 bytes, not starting with "." (so not ".", ".." or a hidden file), no "/"
// or "\\", no control character.
bool isPlainFileName(std::string_view name);

}  // namespace zelk
