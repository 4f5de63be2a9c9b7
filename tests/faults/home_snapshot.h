// Test support for the fault tests: a record of everything under a directory (kind, size and a
// SHA-256 digest of each file) and the paths that differ between two records, so a test can show
// that a push changed no file beyond those its steps legitimately write. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace zelk::faults {

struct TreeEntry {
  enum class Kind { kFile, kDirectory, kOther };
  Kind kind = Kind::kOther;
  std::uint64_t size = 0;
  std::string digest;  // SHA-256 of a file's bytes, hexadecimal
  bool operator==(const TreeEntry&) const = default;
};

// Relative path (no leading "/") -> entry, for every entry below the root (symbolic links are
// recorded as kOther, never followed).
using TreeSnapshot = std::map<std::string, TreeEntry>;

TreeSnapshot snapshotTree(const std::string& root);

// Paths added, removed or changed (kind, size or content) between the two records, sorted.
std::vector<std::string> changedPaths(const TreeSnapshot& before, const TreeSnapshot& after);

// The changed paths that match none of the allowed patterns (each matched against the whole
// relative path).
std::vector<std::string> unexpectedChanges(const std::vector<std::string>& changed,
                                           const std::vector<std::regex>& allowed);

// SHA-256 of the bytes, hexadecimal.
std::string sha256Hex(const std::string& bytes);

}  // namespace zelk::faults
