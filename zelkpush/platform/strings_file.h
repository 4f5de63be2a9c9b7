// An app's strings table read from a file through a FileSystem, refused when the file is larger
// than a limit (the table itself and its parsing are base/strings_table.h). Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "zelkpush/base/strings_table.h"
#include "zelkpush/platform/file_system.h"

namespace zelk {

// The table in the file at the path; none, with a one-line reason in *error, when the file is
// missing, unreadable, larger than maxBytes or not a strings table.
std::optional<StringsTable> readStringsFile(const FileSystem& files, const std::string& path,
                                            std::size_t maxBytes, std::string* error);

}  // namespace zelk
