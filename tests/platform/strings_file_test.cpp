// A strings table read from a file: the size bound is applied before the bytes are parsed, and a
// missing file says so (parsing the bytes themselves: tests/base/strings_table_test.cpp).
#include "zelkpush/platform/strings_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"

namespace zelk {
namespace {

TEST(StringsFileRead, FilesAreBoundedBySize) {
  testing::TempHome home;
  const std::string path = home / "Localizable.strings";
  testing::writeText(path, "\"A\" = \"" + std::string(100, 'x') + "\";");
  const LinuxFileSystem files;
  const Result<StringsTable> fits = readStringsFile(files, path, 1000);
  EXPECT_TRUE(fits) << fits.status().reason();
  const Result<StringsTable> large = readStringsFile(files, path, 50);
  EXPECT_EQ(large.status().code(), StatusCode::kRefused);
  EXPECT_NE(large.status().reason().find("larger than 50 bytes"), std::string::npos)
      << large.status().reason();
  const Result<StringsTable> missing = readStringsFile(files, home / "missing.strings", 1000);
  EXPECT_EQ(missing.status().code(), StatusCode::kNotFound);
  EXPECT_NE(missing.status().reason().find("cannot read the strings file"), std::string::npos)
      << missing.status().reason();
}

}  // namespace
}  // namespace zelk
