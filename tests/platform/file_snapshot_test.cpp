// FileSnapshot: a store file is parsed again only when it changed; a file written in the last
// few seconds, and every read-modify-write, compare bytes, so a change that leaves the identity
// looking the same is still seen.
#include "zelkpush/platform/file_snapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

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

// The same frozen identity with times of now: a file just written.
class RecentFrozenIdentityFileSystem : public testing::ReadCountingFileSystem {
 public:
  std::optional<FileIdentity> identity(const std::string& path) const override {
    if (!fileExists(path)) return std::nullopt;
    return FileIdentity{1, 2, 3, now_, now_};
  }

 private:
  std::int64_t now_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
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
  EXPECT_EQ(read(), "one");  // just written: read again, but the same bytes are not parsed
  EXPECT_EQ(parses, 1);
  EXPECT_EQ(files->readsOf(path), 2);

  text("two");  // replaced by rename, as every writer does
  EXPECT_EQ(read(), "two");
  EXPECT_EQ(parses, 2);

  ASSERT_TRUE(files->removeItem(path));
  EXPECT_EQ(read(), "<none>");
  EXPECT_EQ(read(), "<none>");  // a missing file is looked for every time
  text("three");
  EXPECT_EQ(read(), "three");
}

// An older file's identity is trusted: no read at all while it stays the same. (Its change
// time is the time of the ageing itself, so the identity settles a few seconds later; a fake
// identity stands in for the real one here.)

TEST_F(FileSnapshotTest, ASettledFileIsNotReadAgain) {
  files = std::make_shared<testing::AgeableFileSystem>();
  text("old");
  testing::ageFiles(path);
  EXPECT_EQ(read(), "old");
  EXPECT_EQ(read(), "old");
  EXPECT_EQ(files->readsOf(path), 1);
  text("new");  // a rewrite now is recent again, whatever the identity looks like
  EXPECT_EQ(read(), "new");
  EXPECT_EQ(parses, 2);
}

// The same file rewritten in place within one clock tick, with the same size: what two quick
// writers can leave behind. Plain reads must not answer from the kept form.
TEST_F(FileSnapshotTest, AQuickRewriteWithTheSameIdentityIsSeen) {
  files = std::make_shared<RecentFrozenIdentityFileSystem>();
  text("first");
  EXPECT_EQ(read(), "first");
  text("other");
  EXPECT_EQ(read(), "other");
}

TEST_F(FileSnapshotTest, WhatTheOwnerWroteIsNotParsedBack) {
  const std::string written = text("mine");
  snapshot.remember(*files, path, written, bytesFromString(written));
  EXPECT_EQ(read(), "mine");
  EXPECT_EQ(read(/*exactly=*/true), "mine");
  EXPECT_EQ(parses, 0);
}

// A form handed out for a change comes back unchanged when no change is made (no parse next
// time); one that never comes back is parsed again.
TEST_F(FileSnapshotTest, ATakenFormIsParsedAgainUnlessGivenBack) {
  text("stored");
  EXPECT_EQ(read(/*exactly=*/true), "stored");
  snapshot.giveBack(snapshot.take());
  EXPECT_EQ(read(/*exactly=*/true), "stored");
  EXPECT_EQ(parses, 1);
  EXPECT_EQ(snapshot.take(), "stored");
  EXPECT_EQ(read(/*exactly=*/true), "stored");
  EXPECT_EQ(read(), "stored");
  EXPECT_EQ(parses, 2);
}

TEST_F(FileSnapshotTest, ExactReadsSeeChangesAnIdentityCannotTell) {
  files = std::make_shared<FrozenIdentityFileSystem>();
  text("first");
  EXPECT_EQ(read(), "first");
  text("other");
  EXPECT_EQ(read(), "first");  // an old identity that did not change is trusted
  EXPECT_EQ(read(/*exactly=*/true), "other");
  // The same bytes again are not parsed again.
  text("other");
  EXPECT_EQ(read(/*exactly=*/true), "other");
  EXPECT_EQ(parses, 2);
}

}  // namespace
}  // namespace zelk
