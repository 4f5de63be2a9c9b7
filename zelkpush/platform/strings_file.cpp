#include "zelkpush/platform/strings_file.h"

namespace zelk {

std::optional<StringsTable> readStringsFile(const FileSystem& files, const std::string& path,
                                            std::size_t maxBytes, std::string* error) {
  // The size is looked at first, so a huge file is refused without being read.
  const std::optional<FileEntry> entry = files.attributes(path);
  if (!entry || entry->isDirectory) {
    if (error) {
      *error = "cannot read the strings file '" + path +
               "': " + (entry ? "it is a folder" : "no such file");
    }
    return std::nullopt;
  }
  if (entry->logicalSize > maxBytes) {
    if (error) {
      *error =
          "the strings file '" + path + "' is larger than " + std::to_string(maxBytes) + " bytes";
    }
    return std::nullopt;
  }
  const std::optional<Bytes> bytes = files.readFile(path);
  if (!bytes) {
    if (error) *error = "cannot read the strings file '" + path + "'";
    return std::nullopt;
  }
  if (bytes->size() > maxBytes) {  // grew between the two looks
    if (error) {
      *error =
          "the strings file '" + path + "' is larger than " + std::to_string(maxBytes) + " bytes";
    }
    return std::nullopt;
  }
  std::string reason;
  auto table = StringsTable::fromBytes(*bytes, &reason);
  if (!table && error) *error = "'" + path + "': " + reason;
  return table;
}

}  // namespace zelk
