#include "zelkpush/platform/internal/confined_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The path without "." and ".." steps or a trailing "/", so it compares with the root as text.
std::string normalPath(const std::string& path) {
  // Most paths are built by appending plain names and are normal already; lexically_normal
  // parses and allocates per component, which costs more than the lstat calls of the check.
  const bool plain = path.find("//") == std::string::npos &&
                     path.find("/./") == std::string::npos &&
                     path.find("/../") == std::string::npos && path.rfind("./", 0) != 0 &&
                     path.rfind("../", 0) != 0 && !path.ends_with("/.") && !path.ends_with("/..") &&
                     path != "." && path != "..";
  std::string text = plain ? path : fs::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// True when path is strictly inside folder (both normal).
bool isBelow(const std::string& path, const std::string& folder) {
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return folder == "/" || path[folder.size()] == '/';
}

std::string parentOf(const std::string& path) {
  return fs::path(path).parent_path().string();
}

// The path with every symbolic link resolved (realpath), or none with errno set.
std::optional<std::string> resolvedPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string text(real);
  std::free(real);
  return text;
}

Status leadsOut(const std::string& root) {
  return Status::failure("a symbolic link on the way leads out of " + root, ELOOP);
}

struct Registry {
  std::mutex mutex;
  std::multiset<std::string> roots;
};

Registry& registry() {
  static Registry* const kRegistry = new Registry();  // never destroyed: used until exit
  return *kRegistry;
}

// The target (below the root) resolved: the deepest part of it that exists must lie inside the
// resolved root.
Status resolvesInside(const std::string& normalRoot, std::string target) {
  while (isBelow(target, normalRoot)) {
    if (const auto resolved = resolvedPath(target)) {
      const auto resolvedRoot = resolvedPath(normalRoot);
      if (resolvedRoot && (*resolved == *resolvedRoot || isBelow(*resolved, *resolvedRoot))) {
        return Status::ok();
      }
      return leadsOut(normalRoot);
    }
    if (errno != ENOENT && errno != ENOTDIR) {
      return Status::fromErrno(errno, "cannot resolve the path");
    }
    struct stat info {};
    // There, but it resolves to nothing: a link leading nowhere, never followed.
    if (::lstat(target.c_str(), &info) == 0) return leadsOut(normalRoot);
    target = parentOf(target);
  }
  return Status::ok();
}

// item, found: as staysInsideFolder's, or none.
Status checkInside(const std::string& root, const std::string& path, bool followLast,
                   struct stat* item, bool* found) {
  if (root.empty() || path.empty()) return Status::ok();
  const std::string normalRoot = normalPath(root);
  std::string target = normalPath(path);
  if (!isBelow(target, normalRoot)) return Status::ok();
  if (!followLast) target = parentOf(target);
  // The last lstat tells of the item as stat would only when the path names it as it stands.
  if (target != path) found = nullptr;
  // Most paths hold no link below the root: one lstat per component tells, and only a path that
  // meets a link is resolved (realpath costs a readlink per component from "/").
  std::size_t end = normalRoot.size();
  while (end < target.size()) {
    end = target.find('/', end + 1);
    if (end == std::string::npos) end = target.size();
    struct stat info {};
    if (::lstat(target.substr(0, end).c_str(), &info) != 0) {
      // Missing from here on: made afresh, which follows no link.
      if (errno == ENOENT || errno == ENOTDIR) return Status::ok();
      return Status::fromErrno(errno, "cannot resolve the path");
    }
    if (S_ISLNK(info.st_mode)) return resolvesInside(normalRoot, target);
    if (found != nullptr && end == target.size()) {
      *item = info;
      *found = true;
    }
  }
  return Status::ok();
}

}  // namespace

Status staysInsideFolder(const std::string& root, const std::string& path, bool followLast) {
  return checkInside(root, path, followLast, nullptr, nullptr);
}

Status staysInsideFolder(const std::string& root, const std::string& path, struct stat* item,
                         bool* found) {
  *found = false;
  return checkInside(root, path, /*followLast=*/true, item, found);
}

Status staysInsideConfinedFolders(const std::string& path, bool followLast) {
  std::vector<std::string> above;
  {
    Registry& known = registry();
    std::lock_guard lock(known.mutex);
    const std::string target = normalPath(path);
    for (const std::string& root : known.roots) {
      if (isBelow(target, root) && (above.empty() || above.back() != root)) above.push_back(root);
    }
  }
  for (const std::string& root : above) {
    if (Status inside = staysInsideFolder(root, path, followLast); !inside) return inside;
  }
  return Status::ok();
}

ConfinedFolder::ConfinedFolder(std::string root) : root_(normalPath(root)) {
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  known.roots.insert(root_);
}

ConfinedFolder::~ConfinedFolder() {
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  if (const auto it = known.roots.find(root_); it != known.roots.end()) known.roots.erase(it);
}

}  // namespace zelk
