/*
 * TempHome owns the folder, while makeTestPlatform() takes only its path, so the TempHome has to
 * outlive the platform that works in it. The text helpers read and write files directly, without
 * going through a platform.
 */
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "zelkpush/platform/temporary_folder.h"

namespace zelk::testing {

TempHome::TempHome() {
  auto folder = makeTemporaryFolder("zelkpush-test");
  if (!folder) throw std::runtime_error("cannot create a temporary home");
  path_ = *folder;
}

TempHome::~TempHome() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(path_, ec);
}

std::string TempHome::operator/(const std::string& relative) const {
  return path_ + "/" + relative;
}

Timeouts shortTimeouts() {
  Timeouts timeouts;
  timeouts.deduplicationWait = 2;
  timeouts.removeOldReplaceWait = 2;
  // Each request limit stays a second below the wait for its result (4 under 5), so a stalled
  // request can fail before the wait runs out.
  timeouts.replaceWait = 5;
  timeouts.replaceRequest = 4;
  timeouts.soundWait = 5;
  timeouts.showEventWait = 5;
  timeouts.showEventRequest = 4;
  timeouts.avatarRequest = 4;
  timeouts.avatarWaitMargin = 1;
  timeouts.serviceTimeBudget = 30;
  return timeouts;
}

Platform makeTestPlatform(const std::string& home, DeviceFacts facts) {
  LinuxPlatformOptions options;
  options.home = home;
  options.facts = std::move(facts);
  options.timeouts = shortTimeouts();
  return makeLinuxPlatform(options);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) {
  // An output stream does not create missing folders; folders that exist already are no error.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string testDataPath(const std::string& relative) {
  return std::string(ZELKPUSH_TEST_DATA_DIR) + "/" + relative;
}

}  // namespace zelk::testing
