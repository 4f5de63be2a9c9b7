// Hostile file names suggested by a server for a downloaded attachment (an answer without a MIME
// type is stored under the suggested name) and a downloaded sound (always stored under it): names
// that climb out of the folder, hide, hold separators or control characters, or are too long.
// Every push is delivered, and files land directly in their folder or nowhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hostile/hostile_fixture.h"

namespace zelk::testing {
namespace {

struct NameCase {
  std::string name;
  std::string disposition;  // the Content-Disposition header sent with the download
};

std::vector<NameCase> hostileNames() {
  return {
      {"parent", "attachment; filename=\"..\""},
      {"dot", "attachment; filename=\".\""},
      {"climbing", "attachment; filename=\"../../../escaped.caf\""},
      {"absolute", "attachment; filename=\"/tmp/escaped.caf\""},
      {"backslashes", "attachment; filename=\"..\\\\..\\\\escaped.caf\""},
      {"hidden", "attachment; filename=\".hidden.caf\""},
      {"encoded climbing", "attachment; filename*=UTF-8''..%2F..%2Fescaped.caf"},
      {"encoded parent only", "attachment; filename*=UTF-8''..%2F.."},
      {"encoded nul", "attachment; filename*=UTF-8''bell%00.caf"},
      {"encoded line break", "attachment; filename*=UTF-8''bell%0A.caf"},
      {"trailing slash", "attachment; filename=\"folder/\""},
      {"very long", "attachment; filename=\"" + std::string(400, 'n') + ".caf\""},
      {"empty", "attachment; filename=\"\""},
      {"only separators", "attachment; filename=\"///\""},
      {"unicode", "attachment; filename*=UTF-8''%E2%80%AEfac.exe"},
      {"no file name", "inline"},
  };
}

class HostileNamesTest : public HostileTest {
 protected:
  void serve(const std::string& path, const std::string& disposition) {
    server.route("GET", path,
                 test::Answer{.body = "downloaded bytes",
                              .contentType = "",  // no MIME type: the suggested name is used
                              .headers = {{"Content-Disposition", disposition}}});
  }

  // Files may only sit directly in the folder, under plain names.
  void expectOnlyPlainFilesIn(const std::string& folder) {
    for (const std::string& name : filesIn(folder)) {
      EXPECT_FALSE(name.empty() || name.front() == '.') << folder << ": " << name;
      EXPECT_EQ(name.find_first_of("\\\n\r"), std::string::npos) << folder << ": " << name;
    }
  }
};

TEST_F(HostileNamesTest, SuggestedNamesOfSoundsAndAttachmentsStayInTheirFolders) {
  const TreeSnapshot before = snapshot();
  int index = 0;
  for (const NameCase& c : hostileNames()) {
    SCOPED_TRACE(c.name + ": " + c.disposition);
    const std::string soundPath = "/sounds/bell" + std::to_string(index) + ".caf";
    const std::string picturePath = "/media/picture" + std::to_string(index) + ".png";
    ++index;
    serve(soundPath, c.disposition);
    serve(picturePath, c.disposition);
    const ServiceHostResult result =
        deliver(mutablePayload({{"rid64", "names"},
                                {"sound_url", server.url(soundPath)},
                                {"attachment", server.url(picturePath)}}));
    expectDelivered(result);
  }
  // The usable names were stored, so the downloads really happened.
  EXPECT_FALSE(filesIn(soundsFolder()).empty());
  EXPECT_FALSE(filesIn(attachmentFolder()).empty());
  expectOnlyPlainFilesIn(soundsFolder());
  expectOnlyPlainFilesIn(attachmentFolder());
  expectSameTree(before, snapshot());
}

// A sound URL whose last component is itself hostile (or decodes to something hostile) stores
// nothing outside the sounds folder and nothing under a name that is not plain.
TEST_F(HostileNamesTest, HostileSoundNamesFromTheUrlStayPlain) {
  const std::vector<std::string> paths = {"/sounds/", "/sounds/..", "/sounds/.hidden",
                                          "/sounds/%2e%2e", "/sounds/a%2Fb"};
  for (const std::string& path : paths) serve(path, "inline");
  const TreeSnapshot before = snapshot();
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    expectDelivered(deliver(mutablePayload({{"rid64", "sound"}, {"sound_url", server.url(path)}})));
  }
  expectOnlyPlainFilesIn(soundsFolder());
  expectSameTree(before, snapshot());
}

}  // namespace
}  // namespace zelk::testing
