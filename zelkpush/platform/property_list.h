// Property-list conversion (libplist) in one place: XML and binary in, XML out. A value a property
// list cannot hold (null, non-finite numbers) or one nested deeper than the depth limit makes a
// write fail without touching the old file; bytes nested deeper than the limit read as no
// property list, and libplist never sees them. Stateless: any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "zelkpush/platform/file_system.h"
#include "zelkpush/platform/limits.h"
#include "zelkpush/platform/value.h"

namespace zelk {

inline constexpr std::size_t kDefaultMaxValueDepth = Limits{}.maxValueDepth;

// What reading a property list gave: the value, or none and what is wrong, in words that follow
// the file's name ("it is not a property list", "it nests deeper than 512 levels", ...). A store
// file that does not exist reads as none with no problem.
struct PropertyListRead {
  std::optional<Value> value;
  std::string problem;
};

// Parses XML or binary property-list bytes.
PropertyListRead readPropertyList(const Bytes& bytes, std::size_t maxDepth = kDefaultMaxValueDepth);
std::optional<Value> propertyListFromBytes(const Bytes& bytes,
                                           std::size_t maxDepth = kDefaultMaxValueDepth);
// XML form; none when the value holds something a property list cannot or nests too deep.
// A date must fit the writer's range (whole seconds since 2001 in 32 bits: 1901 to 2069).
bool isWritablePropertyListDate(double secondsSince1970);
std::optional<Bytes> xmlPropertyListFromValue(const Value& value,
                                              std::size_t maxDepth = kDefaultMaxValueDepth);

// A store file: missing (no value, no problem), a dictionary, or unreadable (no value, and the
// problem, including "its root is an array, not a dictionary").
PropertyListRead readPropertyListStore(const FileSystem& files, const std::string& path,
                                       std::size_t maxDepth = kDefaultMaxValueDepth);
// The same for a store file's bytes already read (a dictionary, or unreadable and why).
PropertyListRead propertyListStoreFromBytes(const Bytes& bytes,
                                            std::size_t maxDepth = kDefaultMaxValueDepth);
// A missing, unreadable or non-dictionary file reads as none.
std::optional<Value> readPropertyListDictionary(const FileSystem& files, const std::string& path,
                                                std::size_t maxDepth = kDefaultMaxValueDepth);
// Atomic XML write; a failure (the value cannot be held, or the file system's reason for a failed
// write) leaves the old file untouched.
Status writePropertyListDictionary(FileSystem& files, const std::string& path, const Value& dict,
                                   std::size_t maxDepth = kDefaultMaxValueDepth);

}  // namespace zelk
