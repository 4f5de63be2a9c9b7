// The checks a module file passes before the tool maps it into the process: it sits in folders
// only its owner or root may change (the sticky bit excepted), belongs to the tool's user or root
// and is writable by nobody else, and carries the tool's build stamp in an ELF note, read from the
// file without running any of it. Pure functions over the file system; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zelk::cli {

// An open module file that passed every check; the descriptor is closed with the object.
class CheckedModule {
 public:
  explicit CheckedModule(int fd) : fd_(fd) {}
  ~CheckedModule();
  CheckedModule(CheckedModule&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  CheckedModule& operator=(CheckedModule&&) = delete;
  CheckedModule(const CheckedModule&) = delete;
  CheckedModule& operator=(const CheckedModule&) = delete;

  // The path that opens this very file (/proc/self/fd/N): what is loaded is what was checked.
  std::string loadPath() const;

 private:
  int fd_;
};

struct ModuleCheck {
  std::optional<CheckedModule> module;  // none: refused
  std::string problem;                  // why it was refused ("not there" when missing)
};

// Checks the module at path for a tool of the given effective user, expecting the stamp in the
// mock server module's note (mock_server/mock_module.h).
ModuleCheck checkModuleFile(const std::filesystem::path& path, unsigned effectiveUser,
                            const std::string& stamp);

// Why the folder (or one above it) may be changed by someone other than its owner, root or the
// user; none when it may not.
std::optional<std::string> folderProblem(const std::filesystem::path& folder,
                                         unsigned effectiveUser);

// The description of the note of the given owner and type in the loaded note segments of the
// ELF file open at fd (of fileSize bytes), read with bounded reads; none when there is none, with
// problem saying why when the file is no ELF file for this machine.
std::optional<std::string> elfNoteText(int fd, std::uint64_t fileSize, const std::string& owner,
                                       std::uint32_t type, std::string* problem);

}  // namespace zelk::cli
