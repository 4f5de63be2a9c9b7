// FileSnapshot: a store file is parsed again only when it changed; a read-modify-write compares
// bytes, so a change that leaves the identity looking the same is still seen.
#include "zelkpush/platform/file_snapshot.h"

#include <gtest/gtest.h>

#include "tests/support/read_counting_file_system.h"
#include "tests/support/temp_home.h"

namespace zelk {
namespace {

// Two quick writes that reuse an inode within one clock tick and keep the size look unchanged
// to a time-stamp check; this file system reports such a constant identity.
class FrozenIdentityFileSystem : public testing::ReadCountingFileSystem {
 public:
  std::optional<FileIdentity> identity(const std::string& path) const override {
    if (!fileExists(path)) return std::nullopt;
    return FileIdentity{1, 2, 3, 4, 5};
  }
};

class FileSnapshotTest : public testing::TempHomeTest {
 protected:
  std::string text(const std::string& contents) {
    EXPECT_TRUE(files->writeFileAtomically(path, bytesFromString(contents)));
    return contents;
  }
  const std::string& read(bool exactly = false) {
    auto parse = [this](const std::optional<Bytes>& bytes) {
      ++parses;
      return bytes ? stringFromBytes(*bytes) : std::string("<none>");
    };
    return exactly ? snapshot.readExactly(*files, path, parse) : snapshot.read(*files, path, parse);
  }

  std::shared_ptr<testing::ReadCountingFileSystem> files =
      std::make_shared<testing::ReadCountingFileSystem>();
  std::string path = homePath("store.json");
  FileSnapshot<std::string> snapshot;
  int parses = 0;
};

TEST_F(FileSnapshotTest, ParsesAgainOnlyWhenTheFileChanged) {
  text("one");
  EXPECT_EQ(read(), "one");
  EXPECT_EQ(read(), "one");
  EXPECT_EQ(parses, 1);
  EXPECT_EQ(files->readsOf(path), 1);

  text("two");  // replaced by rename, as every writer does
  EXPECT_EQ(read(), "two");
  EXPECT_EQ(parses, 2);

  ASSERT_TRUE(files->removeItem(path));
  EXPECT_EQ(read(), "<none>");
  EXPECT_EQ(read(), "<none>");  // a missing file is looked for every time
  text("three");
  EXPECT_EQ(read(), "three");
}

TEST_F(FileSnapshotTest, WhatTheOwnerWroteIsNotParsedBack) {
  const std::string written = text("mine");
  snapshot.remember(*files, path, written, bytesFromString(written));
  EXPECT_EQ(read(), "mine");
  EXPECT_EQ(read(/*exactly=*/true), "mine");
  EXPECT_EQ(parses, 0);
}

TEST_F(FileSnapshotTest, ExactReadsSeeChangesAnIdentityCannotTell) {
  files = std::make_shared<FrozenIdentityFileSystem>();
  text("first");
  EXPECT_EQ(read(), "first");
  text("other");
  EXPECT_EQ(read(), "first");  // what a time-stamp check alone would answer
  EXPECT_EQ(read(/*exactly=*/true), "other");
  // The same bytes again are not parsed again.
  text("other");
  EXPECT_EQ(read(/*exactly=*/true), "other");
  EXPECT_EQ(parses, 2);
}

}  // namespace
}  // namespace zelk
