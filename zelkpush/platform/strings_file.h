// An app's strings table read from a file through a FileSystem, refused when the file is larger
// than a limit (the table itself and its parsing are base/strings_table.h). Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "zelkpush/base/status.h"
#include "zelkpush/base/strings_table.h"
#include "zelkpush/platform/file_system.h"

namespace zelk {

// The table in the file at the path, or a one-line reason why not: StatusCode::kNotFound (no such
// file), kRefused (larger than maxBytes), kUnreadable (a folder, a failed read, not a table).
Result<StringsTable> readStringsFile(const FileSystem& files, const std::string& path,
                                     std::size_t maxBytes);

}  // namespace zelk
