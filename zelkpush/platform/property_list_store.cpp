/*
 * Loads a dictionary from a store file and saves one back through the caller's FileSystem, with
 * separate status codes for a missing file, a failed read and a value that cannot be stored.
 */
#include "zelkpush/platform/property_list_store.h"

#include <optional>
#include <string>

namespace zelk {

Result<Value> readPropertyListStore(const FileSystem& files, const std::string& path,
                                    std::size_t maxDepth) {
  // Tested before the read because readFile gives only none on failure, which could not tell a
  // missing store from an unreadable one.
  if (!files.fileExists(path)) return missingPropertyListStore();
  const auto bytes = files.readFile(path);
  if (!bytes) return Status::failure(StatusCode::kUnreadable, "it cannot be read");
  return propertyListStoreFromBytes(*bytes, maxDepth);
}

std::optional<Value> readPropertyListDictionary(const FileSystem& files, const std::string& path,
                                                std::size_t maxDepth) {
  return readPropertyListStore(files, path, maxDepth).optional();
}

Status writePropertyListDictionary(FileSystem& files, const std::string& path, const Value& dict,
                                   std::size_t maxDepth, std::optional<PropertyListFormat> format) {
  if (!dict.is_object()) {
    return Status::failure(StatusCode::kUnstorable, "only a dictionary is stored");
  }
  if (!format) {
    // A file that exists but cannot be read leaves this empty too, so XML is chosen for it.
    const auto existing = files.fileExists(path) ? files.readFile(path) : std::nullopt;
    format = existing ? propertyListFormatOf(*existing) : PropertyListFormat::Xml;
  }
  // Encoding finishes before the file system is asked to write, so a refused value never reaches
  // the file.
  const PropertyListWrite written = propertyListBytes(dict, *format, maxDepth);
  if (!written.bytes) return Status::failure(StatusCode::kUnstorable, written.problem);
  return files.writeFileAtomically(path, *written.bytes);
}

}  // namespace zelk
