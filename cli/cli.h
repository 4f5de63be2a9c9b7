// The zelkpush command-line tool as a library function, so tests can drive every command without
// a process. Call from one thread; it returns the process exit status.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zelk::cli {

// Exit statuses of the tool.
inline constexpr int kExitDelivered = 0;
inline constexpr int kExitNotDelivered = 1;
inline constexpr int kExitUsage = 2;

int runMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err);

}  // namespace zelk::cli
