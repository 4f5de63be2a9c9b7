// FileSnapshot: the parsed form of one store file, with the identity and the bytes of the file it
// was parsed from, so a store that is read many times per push is parsed again only when the file
// changed. Not locked: the owning store calls it under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "zelkpush/platform/file_system.h"

namespace zelk {

template <class Parsed>
class FileSnapshot {
 public:
  // The parsed file as it is now. Unchanged identity (inode, size, modification and change
  // times) of a settled file: the kept form, without reading. Otherwise the file is read, and
  // parsed when its bytes differ from the kept ones. A file whose identity cannot be told
  // (missing, or a file system without identities) is read every time. parse gets the bytes, or
  // none for a file that cannot be read. The reference stays valid until the next call.
  template <class Parse>
  const Parsed& read(const FileSystem& files, const std::string& path, Parse&& parse) {
    // The identity is taken before the read: a file replaced in between is then kept under the
    // older identity and read again next time, never the other way round.
    const std::optional<FileIdentity> now = files.identity(path);
    if (!taken_ && now && identity_ && settled_ && *identity_ == *now && path_ == path) {
      return parsed_;
    }
    return readAndParse(files, path, now, std::forward<Parse>(parse));
  }

  // For a read-modify-write, where a stale list would lose another writer's change: the file is
  // always read, but parsed only when its bytes differ from the kept ones. This does not depend
  // on time stamps, which two quick writes reusing one inode could leave looking unchanged.
  template <class Parse>
  const Parsed& readExactly(const FileSystem& files, const std::string& path, Parse&& parse) {
    return readAndParse(files, path, files.identity(path), std::forward<Parse>(parse));
  }

  // After the owner wrote the file itself, still holding the lock every writer takes: keep what
  // it wrote, so the next read does not parse it again.
  void remember(const FileSystem& files, const std::string& path, Parsed written, Bytes bytes) {
    parsed_ = std::move(written);
    taken_ = false;
    bytes_ = std::move(bytes);
    identity_ = files.identity(path);
    settled_ = isSettled(identity_);
    path_ = path;
  }

  // Hands the kept parsed form to a caller that changes it in place of copying it. The caller
  // then remembers what it wrote, or gives the form back as it was (a change not made); until
  // either, the next read parses the file again.
  Parsed take() {
    Parsed taken = std::move(parsed_);
    parsed_ = Parsed{};
    taken_ = true;
    return taken;
  }
  void giveBack(Parsed parsed) {
    parsed_ = std::move(parsed);
    taken_ = false;
  }

  // The next read parses the file whatever its identity or bytes.
  void forget() {
    taken_ = false;
    identity_.reset();
    settled_ = false;
    bytes_.reset();
  }

 private:
  template <class Parse>
  const Parsed& readAndParse(const FileSystem& files, const std::string& path,
                             const std::optional<FileIdentity>& now, Parse&& parse) {
    std::optional<Bytes> bytes = files.readFile(path);
    const bool same = !taken_ && bytes && bytes_ && *bytes == *bytes_ && path_ == path;
    if (!same) parsed_ = parse(bytes);
    taken_ = false;
    bytes_ = std::move(bytes);
    identity_ = now;
    settled_ = isSettled(identity_);
    path_ = path;
    return parsed_;
  }

  // Time stamps only tell two writes apart when they fall in different clock ticks (the kernel's
  // file times advance a few milliseconds at a time, some file systems' a second or two), and a
  // quick rewrite may reuse the inode and keep the size. So an identity taken while its file was
  // younger than this is not trusted: the next read compares bytes instead.
  static constexpr std::int64_t kSettledNanoseconds = 3'000'000'000;

  static bool isSettled(const std::optional<FileIdentity>& identity) {
    if (!identity) return false;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return now - identity->modifiedNanoseconds > kSettledNanoseconds &&
           now - identity->changedNanoseconds > kSettledNanoseconds;
  }

  Parsed parsed_{};
  std::optional<Bytes> bytes_;  // what parsed_ was parsed from
  std::optional<FileIdentity> identity_;
  bool settled_ = false;  // identity_ was taken when its file was old enough to trust it
  bool taken_ = false;    // parsed_ is out with a caller (take): not valid until given back
  std::string path_;
};

}  // namespace zelk
