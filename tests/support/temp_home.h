// Test support: a fresh temporary home directory for one test (removed afterwards), and a
// platform built on it with short waits. Use from the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zelkpush/platform/platform.h"

namespace zelk::testing {

// Makes a new directory under the system's temporary directory and removes the whole tree when
// it goes out of scope.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative path.
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// Waits for tests whose servers answer: shorter than a device's, yet long enough for a machine
// busy with other builds to answer a loopback request well within them (seconds, not fractions).
// A test that needs a wait to run out sets that wait itself, far below these.
Timeouts shortTimeouts();

// The real Linux platform (files, libcurl, device, on-disk notification centre, main queue) on
// the given home, with shortTimeouts().
Platform makeTestPlatform(const std::string& home, DeviceFacts facts = {});

// A GoogleTest fixture owning a TempHome.
class TempHomeTest : public ::testing::Test {
 protected:
  const std::string& home() const { return home_.path(); }
  std::string homePath(const std::string& relative) const { return home_ / relative; }
  Platform makePlatform(DeviceFacts facts = {}) const {
    return makeTestPlatform(home(), std::move(facts));
  }

 private:
  TempHome home_;
};

// The folder of committed test data files (tests/data).
std::string testDataPath(const std::string& relative);

// A whole file as text (empty when it cannot be read), and a file written with its folders.
std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);

}  // namespace zelk::testing
