// Property-list conversion (libplist) in one place: XML and binary in, XML out. A value a property
// list cannot hold (null) makes a write fail without touching the old file. Stateless: any thread.
#pragma once

#include <optional>
#include <string>

#include "zelkpush/platform/file_system.h"
#include "zelkpush/platform/value.h"

namespace zelk {

// Parses XML or binary property-list bytes; none when they are not a property list.
std::optional<Value> propertyListFromBytes(const Bytes& bytes);
// XML form; none when the value holds something a property list cannot (null).
std::optional<Bytes> xmlPropertyListFromValue(const Value& value);

// A missing, unreadable or non-dictionary file reads as none.
std::optional<Value> readPropertyListDictionary(const FileSystem& files, const std::string& path);
// Atomic XML write; false (old file untouched) when the value cannot be held or the write fails.
bool writePropertyListDictionary(FileSystem& files, const std::string& path, const Value& dict);

}  // namespace zelk
