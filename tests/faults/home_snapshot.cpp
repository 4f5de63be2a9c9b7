/*
 * Walks a directory tree into a sorted map from relative path to kind, size and digest, then
 * compares two such maps. A test takes one snapshot before an action and one after, passes both to
 * the comparison, and filters the resulting paths through its allowed patterns. The functions
 * share no state, so separate trees can be recorded from parallel threads.
 */
#include "tests/faults/home_snapshot.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "zelkpush/base/encoding.h"

namespace zelk::faults {

namespace fs = std::filesystem;

namespace {

// Streams the file through the digest, so large downloads are never held in memory.
std::string fileDigest(const fs::path& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return "?";
  std::ifstream in(path, std::ios::binary);
  // This marker can't equal a hexadecimal digest, so a file that becomes unreadable between two
  // snapshots counts as changed.
  if (!in) return "unreadable";
  char buffer[1 << 16];
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last read usually fills only part of the buffer and sets the fail bit, yet its bytes
    // still count: a 70,000-byte file arrives as 65,536 and then 4,464.
    if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hexText(digest, length);
}

}  // namespace

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hexText(digest, length);
}

TreeSnapshot snapshotTree(const std::string& root) {
  TreeSnapshot snapshot;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    TreeEntry entry;
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_regular_file(status)) {
      entry.kind = TreeEntry::Kind::kFile;
      entry.size = fs::file_size(path, error);
      entry.digest = fileDigest(path);
    } else if (fs::is_directory(status)) {
      // Size stays 0 and the digest empty, so a directory differs only when it is added, removed
      // or replaced by another kind.
      entry.kind = TreeEntry::Kind::kDirectory;
    }
    snapshot[fs::relative(path, root, error).generic_string()] = entry;
  }
  return snapshot;
}

std::vector<std::string> changedPaths(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::vector<std::string> changed;
  for (const auto& [path, entry] : after) {
    const auto old = before.find(path);
    if (old == before.end() || !(old->second == entry)) changed.push_back(path);
  }
  // Only removals are left to find here, so no path is listed twice.
  for (const auto& [path, entry] : before) {
    if (!after.count(path)) changed.push_back(path);
  }
  // Removed paths were appended last: before {a, c} and after {b, c modified} gives b, c, a until
  // sorted.
  std::sort(changed.begin(), changed.end());
  return changed;
}

std::vector<std::string> unexpectedChanges(const std::vector<std::string>& changed,
                                           const std::vector<std::regex>& allowed) {
  std::vector<std::string> unexpected;
  for (const std::string& path : changed) {
    bool matched = false;
    for (const std::regex& pattern : allowed) {
      // A pattern for a folder alone doesn't cover the files inside it.
      if (std::regex_match(path, pattern)) {
        matched = true;
        break;
      }
    }
    if (!matched) unexpected.push_back(path);
  }
  return unexpected;
}

}  // namespace zelk::faults
