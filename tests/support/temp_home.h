// Test support: a fresh temporary home directory for one test (removed afterwards), and a
// platform built on it with short waits. Use from the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <string>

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

// A GoogleTest fixture owning a TempHome.
class TempHomeTest : public ::testing::Test {
 protected:
  const std::string& home() const { return home_.path(); }
  std::string homePath(const std::string& relative) const { return home_ / relative; }

 private:
  TempHome home_;
};

// The folder of committed test data files (tests/data).
std::string testDataPath(const std::string& relative);

}  // namespace zelk::testing
