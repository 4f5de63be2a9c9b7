// The preview page: a self-contained lock-screen view of the delivered notification, with the
// title, the body and every picture embedded as a data: URI; outside text is escaped.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/mock/demo_media.h"
#include "cli/report/preview_page.h"
#include "tests/support/temp_home.h"

namespace zelk::cli {
namespace {

// Fills ServiceHostResult values by hand, renders them with previewPage and searches the returned
// HTML for text that must or must not be there, so no push is run. The demo media is written into
// the temporary home before the test body starts, and the helpers turn those files into the paths
// and encoded bytes a page is compared with. A test that changes its content assigns it to the
// result again before it renders the next page.
class ToolPreviewTest : public zelk::testing::TempHomeTest {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no page is compared with media
  // that was not written.
  void SetUp() override { ASSERT_TRUE(writeDemoMedia(homePath("media"), nullptr)); }
  std::string media(const std::string& name) const { return homePath("media/" + name); }
  // Keeps what follows the first comma of the data URI, which is the encoded bytes; the caller
  // spells out the media type before it. The encoding comes from dataURIForFile, so a match shows
  // which file was embedded and does not test the encoder by itself.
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
  // The escaped title being present does not rule out a second, raw copy elsewhere in the page, so
  // the raw form is searched for too.
  EXPECT_EQ(page.find("<from>"), std::string::npos);
  EXPECT_NE(page.find("Ann Lee"), std::string::npos);
  EXPECT_NE(page.find("chime.wav"), std::string::npos);
  // The picture, the avatar and the sound, all inside the page.
  EXPECT_NE(page.find("data:image/png;base64," + base64Of(media("hills.png"))), std::string::npos);
  EXPECT_NE(page.find("data:image/png;base64," + base64Of(media("avatar-ann.png"))),
            std::string::npos);
  // For the sound only the media type is checked, not its bytes.
  EXPECT_NE(page.find("data:audio/wav;base64,"), std::string::npos);
  EXPECT_EQ(page.find("src=\"file:"), std::string::npos);
  // The closing quote limits the search to the path as the end of an attribute value; the path
  // shown as plain text would not fail here.
  EXPECT_EQ(page.find(homePath("media/hills.png") + "\""), std::string::npos);

  const std::string file = homePath("preview.html");
  ASSERT_TRUE(writePreviewPage(file, page, nullptr));
  // The file is opened only after writePreviewPage has returned, so the whole page must have
  // reached it by then.
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), page);
}

// How often a text appears in the page.
std::size_t occurrences(const std::string& page, const std::string& text) {
  std::size_t count = 0;
  // The search restarts one character after the last match, so overlapping matches count: "aa" is
  // found twice in "aaa".
  for (auto at = page.find(text); at != std::string::npos; at = page.find(text, at + 1)) ++count;
  return count;
}

// The markup of one form's card ("collapsed" or "expanded"), empty when the page has none.
std::string cardOf(const std::string& page, const std::string& form) {
  const auto start = page.find("<div class=\"card " + form);
  if (start == std::string::npos) return "";
  return page.substr(start, page.find("</section>", start) - start);
}

TEST_F(ToolPreviewTest, AMessageNamesItsSenderOnceAndTheSoundNeedsNoEmojiFont) {
  ServiceHostResult result;
  result.delivered = true;
  UNNotificationContent content;
  content.title = "Alice";  // a message push's title is usually the sender's name
  content.body = "Are we still on for lunch?";
  content.sound = UNNotificationSound::defaultSound();
  UNCommunicationData communication;
  communication.senderDisplayName = "Alice";
  content.communication = communication;
  result.content = content;
  std::string page = previewPage({result, "Zelk", "", 0});
  for (const char* form : {"collapsed", "expanded"}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(occurrences(cardOf(page, form), ">Alice<"), 1u) << page;
  }
  EXPECT_EQ(page.find("&#128276;"), std::string::npos);
  EXPECT_NE(page.find("<svg"), std::string::npos);

  // A group: the group's name heads the card, the sender is named unless the body starts with
  // the name, and a title that says something else is kept.
  communication.groupName = "Lunch crew";
  content.communication = communication;
  content.title = "Lunch crew";
  content.body = "Alice: table for four";
  result.content = content;
  page = previewPage({result, "Zelk", "", 0});
  EXPECT_EQ(occurrences(cardOf(page, "collapsed"), ">Lunch crew<"), 1u) << page;
  EXPECT_EQ(occurrences(page, ">Alice<"), 0u) << page;
  content.body = "table for four";
  content.title = "Reminder";
  result.content = content;
  page = previewPage({result, "Zelk", "", 0});
  for (const char* form : {"collapsed", "expanded"}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(occurrences(cardOf(page, form), ">Alice<"), 1u) << page;
    EXPECT_EQ(occurrences(cardOf(page, form), ">Reminder<"), 1u) << page;
  }
}

TEST_F(ToolPreviewTest, TheLockScreenFormCutsTheTextsAndTheExpandedFormShowsThemAll) {
  ServiceHostResult result;
  result.delivered = true;
  UNNotificationContent content;
  content.title = "Weekly digest";
  content.body = "Line one\nLine two";
  content.attachments.push_back({"identifier", media("hills.png"), "public.png", false});
  result.content = content;
  const std::string page = previewPage({result, "Zelk", "", 0});

  const std::string collapsed = cardOf(page, "collapsed");
  const std::string expanded = cardOf(page, "expanded");
  ASSERT_FALSE(collapsed.empty()) << page;
  ASSERT_FALSE(expanded.empty()) << page;
  // The browser cuts by the lines it lays out; the page says how many the lock screen shows.
  EXPECT_NE(collapsed.find("data-body-lines=\"4\""), std::string::npos);
  EXPECT_NE(page.find(".collapsed .body{display:-webkit-box;-webkit-box-orient:vertical;"
                      "-webkit-line-clamp:4;"),
            std::string::npos);
  EXPECT_NE(page.find("text-overflow:ellipsis"), std::string::npos);
  for (const std::string& card : {collapsed, expanded}) {
    EXPECT_NE(card.find(">Weekly digest<"), std::string::npos);
    EXPECT_NE(card.find(">Line one\nLine two<"), std::string::npos);
  }
  // The lock screen shows the picture as a thumbnail, the expanded form at full width.
  EXPECT_NE(collapsed.find("class=\"thumb\""), std::string::npos);
  EXPECT_EQ(collapsed.find("class=\"media\""), std::string::npos);
  EXPECT_NE(expanded.find("class=\"media\""), std::string::npos);
  EXPECT_EQ(expanded.find("class=\"thumb\""), std::string::npos);
}

TEST_F(ToolPreviewTest, NamesAnErrorOnlyWhenTheAttachmentStepFailed) {
  ServiceHostResult result;
  result.delivered = true;
  UNNotificationContent content;
  content.title = "T";
  content.body = "B";
  result.content = content;
  // The pipeline passes this with every push that carries no attachment.
  result.error = NSError{"NSURLErrorDomain", 0, "attachmentURL is nil"};
  std::string page = previewPage({result, "Zelk", "", 0});
  EXPECT_EQ(page.find("attachmentURL is nil"), std::string::npos) << page;
  EXPECT_EQ(page.find("<th>error"), std::string::npos) << page;
  EXPECT_EQ(page.find("attachment failed"), std::string::npos) << page;

  result.error = NSError{"NSURLErrorDomain", -1011, "the server answered HTTP 404"};
  page = previewPage({result, "Zelk", "", 0});
  EXPECT_NE(page.find("<th>attachment failed</th><td>the server answered HTTP 404</td>"),
            std::string::npos)
      << page;

  // The run's report knows the cause better than the pipeline's error, and says when the step
  // did not fail at all.
  result.error = NSError{"NSURLErrorDomain", 0, "Unrecognized attachment file type"};
  const Value failed{{"attachment",  // not a wire key: the report's step
                      {{"status", "failed"},
                       {"why", "not attached: the server answered HTTP 404 from media.example"}}}};
  page = previewPage({result, "Zelk", "", 0}, failed);
  EXPECT_NE(page.find("<td>not attached: the server answered HTTP 404 from media.example</td>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("Unrecognized"), std::string::npos) << page;
  const Value skipped{{"attachment", {{"status", "skipped"}}}};  // not a wire key: the step
  page = previewPage({result, "Zelk", "", 0}, skipped);
  EXPECT_EQ(page.find("attachment failed"), std::string::npos) << page;
}

TEST_F(ToolPreviewTest, TimeSensitiveAndCriticalPushesLookDifferent) {
  ServiceHostResult result;
  result.delivered = true;
  UNNotificationContent content;
  content.title = "Door";
  content.body = "Someone is at the door";
  const struct {
    UNNotificationInterruptionLevel level;
    const char* cardClass;
    const char* label;
  } cases[] = {
      {UNNotificationInterruptionLevel::Active, "", nullptr},
      {UNNotificationInterruptionLevel::Passive, " passive", nullptr},
      {UNNotificationInterruptionLevel::TimeSensitive, " time-sensitive", ">Time sensitive<"},
      {UNNotificationInterruptionLevel::Critical, " critical", ">Critical<"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cardClass);
    content.interruptionLevel = c.level;
    result.content = content;
    const std::string page = previewPage({result, "Zelk", "", 0});
    for (const std::string form : {"collapsed", "expanded"}) {
      EXPECT_NE(page.find("class=\"card " + form + c.cardClass + "\""), std::string::npos) << form;
    }
    if (c.label) {
      EXPECT_NE(page.find(c.label), std::string::npos);
    }
    EXPECT_EQ(page.find("class=\"level\"") != std::string::npos, c.label != nullptr);
  }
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

  // The bytes decide the type: an error page saved under a picture's name is no picture.
  std::ofstream(homePath("page.jpg")) << "<html><body>Not found</body></html>";
  EXPECT_EQ(dataURIForFile(homePath("page.jpg"))->rfind("data:text/html;base64,", 0), 0u);
  content.attachments = {{"identifier", homePath("page.jpg"), "public.jpeg", false}};
  gone.content = content;
  const std::string pagePreview = previewPage({gone, "Zelk", "", 0});
  EXPECT_EQ(pagePreview.find("<img class=\"media\""), std::string::npos);
  EXPECT_NE(pagePreview.find("(text/html file "), std::string::npos);
  EXPECT_FALSE(writePreviewPage(homePath("no/such/dir/p.html"), page, nullptr));
}

}  // namespace
}  // namespace zelk::cli
