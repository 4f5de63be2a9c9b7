#include "cli/mock/module_file.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "mock_server/mock_module.h"

namespace zelk::cli {

namespace {

namespace fs = std::filesystem;

// Bounds of what is read from a module before it is trusted: real libraries have a dozen
// segments and notes of a few dozen bytes.
constexpr std::size_t kMaxSegments = 256;
constexpr std::uint64_t kMaxNoteSegmentBytes = 64 * 1024;
constexpr std::size_t kMaxShownStampBytes = 120;

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char kNativeClass = ELFCLASS64;
#else
constexpr unsigned char kNativeClass = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kNativeData = ELFDATA2LSB;
#else
constexpr unsigned char kNativeData = ELFDATA2MSB;
#endif

// Reads exactly size bytes at offset; false on a short read or an error.
bool readAt(int fd, void* into, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// True when [offset, offset + size) lies within the file.
bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

std::uint64_t alignedUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The description of the wanted note within one note segment's bytes, if there.
std::optional<std::string> noteIn(const std::vector<char>& notes, std::uint64_t alignment,
                                  const std::string& owner, std::uint32_t type) {
  std::uint64_t at = 0;
  const std::uint64_t size = notes.size();
  while (size - at >= 3 * sizeof(std::uint32_t)) {
    std::uint32_t header[3];
    std::memcpy(header, notes.data() + at, sizeof header);
    const std::uint64_t nameAt = at + sizeof header;
    const std::uint64_t descriptionAt = nameAt + alignedUp(header[0], alignment);
    const std::uint64_t next = descriptionAt + alignedUp(header[1], alignment);
    if (descriptionAt > size || next > size || header[1] > size - descriptionAt) {
      return std::nullopt;  // a note that runs past its segment ends the walk
    }
    const bool ownerMatches = header[0] == owner.size() + 1 &&
                              std::memcmp(notes.data() + nameAt, owner.c_str(), header[0]) == 0;
    if (ownerMatches && header[2] == type) {
      std::string text(notes.data() + descriptionAt, header[1]);
      while (!text.empty() && text.back() == '\0') text.pop_back();
      return text;
    }
    if (next <= at) return std::nullopt;
    at = next;
  }
  return std::nullopt;
}

// A stamp from a file that may be anything, fit for one line of text.
std::string shownStamp(const std::string& stamp) {
  std::string shown;
  for (const char c : stamp.substr(0, kMaxShownStampBytes)) {
    shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  return stamp.size() > kMaxShownStampBytes ? shown + "..." : shown;
}

// Why a file with this status may not be loaded by the user; none when it may.
std::optional<std::string> fileProblem(const struct stat& status, unsigned effectiveUser) {
  if (!S_ISREG(status.st_mode)) return "it is not a regular file";
  if (status.st_uid != 0 && status.st_uid != effectiveUser) {
    return "it belongs to another user (uid " + std::to_string(status.st_uid) + ")";
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users may write it";
  return std::nullopt;
}

}  // namespace

CheckedModule::~CheckedModule() {
  if (fd_ >= 0) ::close(fd_);
}

std::string CheckedModule::loadPath() const {
  return "/proc/self/fd/" + std::to_string(fd_);
}

std::optional<std::string> folderProblem(const fs::path& folder, unsigned effectiveUser) {
  for (fs::path at = folder;; at = at.parent_path()) {
    struct stat status {};
    if (::stat(at.c_str(), &status) != 0) {
      return "the folder " + at.string() + " cannot be examined: " + std::strerror(errno);
    }
    if (status.st_uid != 0 && status.st_uid != effectiveUser) {
      return "the folder " + at.string() + " belongs to another user (uid " +
             std::to_string(status.st_uid) + ")";
    }
    // In a sticky folder (/tmp) others may add entries but not replace or rename this one's.
    const bool othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersMayWrite && (status.st_mode & S_ISVTX) == 0) {
      return "other users may write the folder " + at.string();
    }
    if (at == at.root_path() || !at.has_parent_path() || at.parent_path() == at) break;
  }
  return std::nullopt;
}

std::optional<std::string> elfNoteText(int fd, std::uint64_t fileSize, const std::string& owner,
                                       std::uint32_t type, std::string* problem) {
  auto fail = [problem](const char* why) -> std::optional<std::string> {
    if (problem != nullptr) *problem = why;
    return std::nullopt;
  };
  ElfW(Ehdr) header{};
  if (fileSize < sizeof header || !readAt(fd, &header, sizeof header, 0) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return fail("it is not an ELF file");
  }
  if (header.e_ident[EI_CLASS] != kNativeClass || header.e_ident[EI_DATA] != kNativeData ||
      header.e_type != ET_DYN) {
    return fail("it is not a shared library for this machine");
  }
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum > kMaxSegments ||
      !within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), fileSize)) {
    return fail("its segment table is malformed");
  }
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!segments.empty() &&
      !readAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), header.e_phoff)) {
    return fail("its segment table cannot be read");
  }
  for (const auto& segment : segments) {
    if (segment.p_type != PT_NOTE) continue;
    if (segment.p_filesz > kMaxNoteSegmentBytes ||
        !within(segment.p_offset, segment.p_filesz, fileSize)) {
      continue;
    }
    std::vector<char> notes(segment.p_filesz);
    if (!notes.empty() && !readAt(fd, notes.data(), notes.size(), segment.p_offset)) continue;
    const std::uint64_t alignment = segment.p_align == 8 ? 8 : 4;
    if (auto text = noteIn(notes, alignment, owner, type)) return text;
  }
  return fail("it carries no build stamp of zelkpush");
}

ModuleCheck checkModuleFile(const fs::path& path, unsigned effectiveUser,
                            const std::string& stamp) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return {std::nullopt, "not there"};
  // The file a link leads to is the one checked and loaded, in its own folder.
  const fs::path real = fs::canonical(path, error);
  if (error) return {std::nullopt, "refused: it cannot be resolved: " + error.message()};
  if (auto problem = folderProblem(real.parent_path(), effectiveUser)) {
    return {std::nullopt, "refused: " + *problem};
  }
  struct stat before {};
  if (::stat(real.c_str(), &before) != 0) {
    return {std::nullopt, std::string("refused: it cannot be examined: ") + std::strerror(errno)};
  }
  if (auto problem = fileProblem(before, effectiveUser)) {
    return {std::nullopt, "refused: " + *problem};
  }
  // Opened only now, without following a link or waiting on a special file; the open file must
  // be the one just examined.
  const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {std::nullopt, std::string("cannot be opened: ") + std::strerror(errno)};
  CheckedModule module(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != before.st_dev ||
      opened.st_ino != before.st_ino) {
    return {std::nullopt, "refused: it changed while it was checked"};
  }
  if (auto problem = fileProblem(opened, effectiveUser)) {
    return {std::nullopt, "refused: " + *problem};
  }
  std::string problem;
  const auto found = elfNoteText(fd, static_cast<std::uint64_t>(opened.st_size),
                                 mock::kModuleNoteOwner, mock::kModuleNoteType, &problem);
  if (!found) return {std::nullopt, "refused: " + problem};
  if (*found != stamp) {
    return {std::nullopt, "refused: made by another build of zelkpush (" + shownStamp(*found) +
                              ", this tool is " + stamp + ")"};
  }
  return {std::move(module), {}};
}

}  // namespace zelk::cli
