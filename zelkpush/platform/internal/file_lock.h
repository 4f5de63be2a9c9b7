// FileLock: an flock held on a lock file beside a shared store (or folder) for one read-modify-
// write, so processes sharing a home never lose each other's changes. The store itself is
// replaced by rename and cannot carry the lock. Separate FileLocks also exclude each other across
// threads of one process; a thread that already holds the lock on a path takes it again at no
// cost (a clean-up run inside a write, a callback that writes). Any thread; not shareable.
#pragma once

#include <string>

#include "zelkpush/base/status.h"

namespace zelk {

class FileLock {
 public:
  enum class Mode { kShared, kExclusive };

  // Locks the file at lockPath, creating it (and its folder) when missing. Waits as long as
  // another holder keeps it. When the file cannot be opened nothing is held: a writer that could
  // undo another process's change without the lock does not go on (held() and status() say so).
  explicit FileLock(std::string lockPath, Mode mode = Mode::kExclusive);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // The lock of a store: "<storePath>.lock", in the store's own folder.
  static std::string pathBeside(const std::string& storePath);

  // True when this object (or an enclosing one on this thread) holds the lock.
  bool held() const { return held_; }
  // Done when held; else why the lock could not be taken ("cannot open the lock file: ...").
  const Status& status() const { return status_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool nested_ = false;
  bool held_ = false;
  Status status_;
};

}  // namespace zelk
