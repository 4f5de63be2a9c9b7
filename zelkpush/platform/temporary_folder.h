// A fresh, private folder (mode 0700) under the system's temporary directory, or under a given
// parent: the one helper behind the tool's demo home, the tests' homes, the fuzz targets' home
// and the benchmarks' folders. Any thread; the caller removes the folder.
#pragma once

#include <optional>
#include <string>

namespace zelk {

// "<parent>/<prefix>-XXXXXX" with the X's made unique; none when it cannot be created. An empty
// parent means the temporary directory ($TMPDIR, else /tmp).
std::optional<std::string> makeTemporaryFolder(const std::string& prefix,
                                               const std::string& parent = "");

}  // namespace zelk
