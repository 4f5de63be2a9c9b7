// The preview page: a self-contained lock-screen view of the delivered notification, with the
// title, the body and every picture embedded as a data: URI; outside text is escaped.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/demo_media.h"
#include "cli/preview_page.h"
#include "tests/support/temp_home.h"

namespace zelk::cli {
namespace {

class ToolPreviewTest : public zelk::testing::TempHomeTest {
 protected:
  void SetUp() override { ASSERT_TRUE(writeDemoMedia(homePath("media"), nullptr)); }
  std::string media(const std::string& name) const { return homePath("media/" + name); }
  static std::string base64Of(const std::string& path) {
    auto uri = dataURIForFile(path);
    return uri ? uri->substr(uri->find(',') + 1) : "";
  }
};

TEST_F(ToolPreviewTest, ShowsTitleBodyAndEmbedsTheAttachmentAndTheAvatar) {
  ServiceHostResult result;
  result.requestIdentifier = "req-1";
  result.delivered = true;
  UNNotificationContent content;
  content.title = "Photos <from> the hike";
  content.body = "Ann shared a picture & a note";
  content.sound = UNNotificationSound::soundNamed("chime.wav");
  content.attachments.push_back({"identifier", media("hills.png"), "public.png", false});
  UNCommunicationData communication;
  communication.senderDisplayName = "Ann Lee";
  communication.senderAvatarPath = media("avatar-ann.png");
  content.communication = communication;
  result.content = content;

  const std::string page = previewPage({result, "Zelk", homePath("media"), 0});
  EXPECT_NE(page.find("Photos &lt;from&gt; the hike"), std::string::npos);
  EXPECT_NE(page.find("Ann shared a picture &amp; a note"), std::string::npos);
  EXPECT_EQ(page.find("<from>"), std::string::npos);
  EXPECT_NE(page.find("Ann Lee"), std::string::npos);
  EXPECT_NE(page.find("chime.wav"), std::string::npos);
  // The picture, the avatar and the sound, all inside the page.
  EXPECT_NE(page.find("data:image/png;base64," + base64Of(media("hills.png"))), std::string::npos);
  EXPECT_NE(page.find("data:image/png;base64," + base64Of(media("avatar-ann.png"))),
            std::string::npos);
  EXPECT_NE(page.find("data:audio/wav;base64,"), std::string::npos);
  EXPECT_EQ(page.find("src=\"file:"), std::string::npos);
  EXPECT_EQ(page.find(homePath("media/hills.png") + "\""), std::string::npos);

  const std::string file = homePath("preview.html");
  ASSERT_TRUE(writePreviewPage(file, page, nullptr));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), page);
}

TEST_F(ToolPreviewTest, SaysSoWhenNothingWasDeliveredOrAFileIsGone) {
  ServiceHostResult nothing;
  nothing.requestIdentifier = "req-2";
  EXPECT_NE(previewPage({nothing, "Zelk", "", 0}).find("No notification was delivered"),
            std::string::npos);

  ServiceHostResult gone;
  gone.delivered = true;
  UNNotificationContent content;
  content.title = "T";
  content.attachments.push_back({"identifier", homePath("missing.png"), std::nullopt, true});
  gone.content = content;
  const std::string page = previewPage({gone, "Zelk", "", 0});
  EXPECT_NE(page.find("cannot embed"), std::string::npos);
  EXPECT_FALSE(dataURIForFile(homePath("missing.png")));
  EXPECT_FALSE(writePreviewPage(homePath("no/such/dir/p.html"), page, nullptr));
}

}  // namespace
}  // namespace zelk::cli
