/*
 * Checks a strings file from the cheapest test to the dearest: its attributes, then its bytes,
 * then the parse. The first failure is returned, so the parser never gets more than maxBytes.
 */
#include "zelkpush/platform/strings_file.h"

namespace zelk {
namespace {

Status tooLarge(const std::string& path, std::size_t maxBytes) {
  return Status::failure(StatusCode::kRefused, "the strings file '" + path + "' is larger than " +
                                                   std::to_string(maxBytes) + " bytes");
}

}  // namespace

Result<StringsTable> readStringsFile(const FileSystem& files, const std::string& path,
                                     std::size_t maxBytes) {
  // The size is looked at first, so a huge file is refused without being read.
  const std::optional<FileEntry> entry = files.attributes(path);
  // One branch serves two cases: no entry gives kNotFound, a folder kUnreadable.
  if (!entry || entry->isDirectory) {
    return Status::failure(entry ? StatusCode::kUnreadable : StatusCode::kNotFound,
                           "cannot read the strings file '" + path +
                               "': " + (entry ? "it is a folder" : "no such file"));
  }
  // The limit itself is allowed: with maxBytes 100, a file of 100 bytes passes and one of 101 is
  // refused.
  if (entry->logicalSize > maxBytes) return tooLarge(path, maxBytes);
  const std::optional<Bytes> bytes = files.readFile(path);
  if (!bytes) {
    return Status::failure(StatusCode::kUnreadable, "cannot read the strings file '" + path + "'");
  }
  if (bytes->size() > maxBytes) return tooLarge(path, maxBytes);  // grew between the two looks
  Result<StringsTable> table = StringsTable::fromBytes(*bytes);
  // The parser is given only bytes, so the path is added to its reason here.
  if (!table) return table.status().within("'" + path + "'");
  return table;
}

}  // namespace zelk
