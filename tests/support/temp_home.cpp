#include "tests/support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace zelk::testing {

TempHome::TempHome() {
  const std::string base = std::filesystem::temp_directory_path().string();
  std::string pattern = base + "/zelkpush-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary home");
  path_ = pattern;
}

TempHome::~TempHome() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempHome::operator/(const std::string& relative) const {
  return path_ + "/" + relative;
}

std::string testDataPath(const std::string& relative) {
  return std::string(ZELKPUSH_TEST_DATA_DIR) + "/" + relative;
}

}  // namespace zelk::testing
