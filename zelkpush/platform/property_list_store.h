// Property-list stores on disk: reading a store file as a dictionary and writing one back
// atomically, through a FileSystem (the bytes <-> values codec is base/property_list.h).
// Stateless: any thread; writers of one store hold its cross-process lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "zelkpush/base/limits.h"
#include "zelkpush/base/property_list.h"
#include "zelkpush/base/status.h"
#include "zelkpush/base/value.h"
#include "zelkpush/platform/file_system.h"

namespace zelk {

// What a store file that does not exist reads as: StatusCode::kNotFound, "it does not exist" (an
// empty store to its owner).
inline Status missingPropertyListStore() {
  return Status::failure(StatusCode::kNotFound, "it does not exist");
}
// A store file: a dictionary, missing (missingPropertyListStore), or unreadable (kUnreadable or
// kTooDeep, and the problem, including "its root is an array, not a dictionary").
Result<Value> readPropertyListStore(const FileSystem& files, const std::string& path,
                                    std::size_t maxDepth = kDefaultMaxValueDepth);
// A missing, unreadable or non-dictionary file reads as none.
std::optional<Value> readPropertyListDictionary(const FileSystem& files, const std::string& path,
                                                std::size_t maxDepth = kDefaultMaxValueDepth);
// Atomic write in the given form, or, without one, in the form the file has now (XML for a new
// file): a store another program owns keeps its form. A failure (the value cannot be held, or the
// file system's reason for a failed write) leaves the old file untouched.
Status writePropertyListDictionary(FileSystem& files, const std::string& path, const Value& dict,
                                   std::size_t maxDepth = kDefaultMaxValueDepth,
                                   std::optional<PropertyListFormat> format = std::nullopt);

}  // namespace zelk
