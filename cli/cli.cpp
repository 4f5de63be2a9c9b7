#include "cli/cli.h"

#include <ostream>

namespace zelk::cli {

int runMain(const std::vector<std::string>& /*args*/, std::istream& /*in*/, std::ostream& /*out*/,
            std::ostream& err) {
  err << "zelkpush: not built yet\n";
  return kExitUsage;
}

}  // namespace zelk::cli
