// The request pipeline of ZELKPushExtension end to end on a temporary home, with a loopback push
// server that records the show event and serves attachments.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/call_recorder.h"
#include "tests/support/extension_graph.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/pipeline/attachment_download.h"

namespace zelk {
namespace {

using test::Answer;
using test::Fault;
using test::HttpTestServer;

using wire::kShowEventPath;

// A 1x1 PNG image.
constexpr char kPngBytes[] =
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\r"
    "IDATx\x9c\x63\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42\x60\x82";
// The length is given because the image contains zero bytes, and building the string from a plain
// pointer would stop at the first. Subtracting 1 drops the terminator that the literal adds.
const std::string kPng(kPngBytes, sizeof kPngBytes - 1);

struct Outcome {
  std::optional<UNNotificationContent> content;
  std::optional<NSError> error;
  bool reportedFirst = false;  // the show event had reached the server when the completion ran
};

// Each test gets its own home, server and extension, so event parameters start fresh and carry
// over only between requests of the same test.
class PushExtensionTest : public testing::TempHomeTest {
 protected:
  PushExtensionTest() {
    // The counter goes up before the answer is returned, so by the time the extension sees the
    // response the report is already counted.
    server.route("POST", kShowEventPath, [this](const test::RecordedRequest&) {
      showEvents++;
      return Answer{.body = "{}", .contentType = "application/json"};
    });
    server.route("GET", "/media/photo.png", Answer{.body = kPng, .contentType = "image/png"});
    extension.setHostURLString(server.url(""));
    extension.setAppGroupKey("group.com.zelk.push");
    // This option should reach the attachment next to the type hint from the download, and a test
    // below checks both.
    extension.setAttachmentOptions(
        Value{{UNNotificationAttachmentOptionsThumbnailHiddenKey, false}});
  }

  // Builds a request with fixed texts and a sound, so a test can see what the pipeline changed.
  // Only the payload varies; the identifier is the same for each call.
  static UNNotificationRequest requestWith(Value payload) {
    UNNotificationRequest request;
    request.identifier = "request-1";
    request.content.title = "Title";
    request.content.body = "Body";
    request.content.sound = UNNotificationSound::defaultSound();
    request.content.userInfo = std::move(payload);
    return request;
  }

  // The callback samples the counter at the moment the completion runs, because reading it later
  // could not show whether the report came first. It refers to the fixture and the recorder, so
  // both must outlive the request.
  ZELKPushExtension::RequestCompletion recordInto(testing::CallRecorder<Outcome>& recorder) {
    return [this, &recorder](std::optional<UNNotificationContent> content,
                             std::optional<NSError> error) {
      recorder.record(Outcome{std::move(content), std::move(error), showEvents.load() > 0});
    };
  }

  // Sends one request and waits for its completion. The recorder lives on this stack frame, so the
  // result is taken from it before the return. If no completion came, the test fails and an empty
  // Outcome lets the checks go on.
  Outcome run(const UNNotificationRequest& request) {
    testing::CallRecorder<Outcome> recorder;
    extension.handleNotificationServiceRequest(request, recordInto(recorder));
    std::optional<Outcome> outcome = recorder.first();
    EXPECT_TRUE(outcome) << "the completion never ran";
    EXPECT_TRUE(recorder.waitFor(1));
    return outcome.value_or(Outcome{});
  }

  // The one show event body the server received last.
  Value lastShowEvent() {
    const auto requests = server.requests(kShowEventPath);
    if (requests.empty()) return nullptr;
    // The last argument turns off exceptions: a malformed body gives a discarded value, which is
    // not an array and so ends as null in the next line.
    const Value body = Value::parse(requests.back().body, nullptr, false);
    return body.is_array() && !body.empty() ? body.back() : Value(nullptr);
  }

  std::string attachmentDirectory() {
    return appendPathComponent(graph.platform.device->cachesDirectory(), kAttachmentDirectoryName);
  }

  // Members are destroyed in reverse order, so the extension and its graph are gone before the
  // server. The constructor body can use all of them, since it runs after they are built.
  HttpTestServer server;
  std::atomic<int> showEvents{0};
  testing::ExtensionGraph graph{home()};
  ZELKPushExtension& extension = *graph.extension;
};

TEST_F(PushExtensionTest, WithoutAttachmentTheCompletionGetsAttachmentUrlIsNilAfterTheReport) {
  const Value before = extension.extraEventParams();
  const Outcome outcome = run(requestWith({{"rid64", "100"}}));

  ASSERT_TRUE(outcome.content);
  EXPECT_EQ(outcome.content->title, "Title");
  EXPECT_EQ(outcome.content->body, "Body");
  EXPECT_EQ(outcome.content->sound, UNNotificationSound::defaultSound());
  EXPECT_TRUE(outcome.content->attachments.empty());
  // A push without an attachment is an ordinary case, yet the completion still gets an error. The
  // content arrives intact beside it, so an error does not mean that there is nothing to show.
  EXPECT_EQ(outcome.error, (NSError{NSURLErrorDomain, 0, "attachmentURL is nil"}));
  EXPECT_TRUE(outcome.reportedFirst);
  EXPECT_EQ(server.requests(kShowEventPath).size(), 1u);
  Value after = extension.extraEventParams();
  after.erase("ring_errno");  // the sound step owns it
  Value expected = before;
  expected.erase("ring_errno");
  // Apart from the sound step's number, the request must leave the parameters as they were. In
  // particular no attachment number appears when there was nothing to download.
  EXPECT_EQ(after, expected);
}

TEST_F(PushExtensionTest, NewAlertReplacesTitleAndBodyIndependently) {
  struct Case {
    Value newAlert;
    std::string title;
    std::string body;
  };
  // A field counts only when it is a string with text in it: an empty title and the number 5 both
  // leave "Title" in place. A new_alert that is not a dictionary is ignored as a whole, and the
  // push is still shown.
  const Case cases[] = {
      {{{"title", "New title"}}, "New title", "Body"},
      {{{"content", "New body"}}, "Title", "New body"},
      {{{"title", "T2"}, {"content", "B2"}}, "T2", "B2"},
      {{{"title", ""}, {"content", "B3"}}, "Title", "B3"},
      {"not a dictionary", "Title", "Body"},
      {{{"title", 5}}, "Title", "Body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newAlert.dump());
    const Outcome outcome = run(requestWith({{"rid64", "101"}, {"new_alert", c.newAlert}}));
    ASSERT_TRUE(outcome.content);
    EXPECT_EQ(outcome.content->title, c.title);
    EXPECT_EQ(outcome.content->body, c.body);
  }
}

TEST_F(PushExtensionTest, AnAttachmentReplacesEarlierOnesAndIsReportedAsSuccess) {
  UNNotificationRequest request =
      requestWith({{"rid64", "102"}, {"attachment", server.url("/media/photo.png")}});
  // This attachment was on the content before the pipeline ran. The size check below shows that
  // the new one replaces it and is not added to it.
  request.content.attachments.push_back({"earlier", "/nowhere.png", std::nullopt, std::nullopt});
  const Outcome outcome = run(request);

  ASSERT_TRUE(outcome.content);
  EXPECT_FALSE(outcome.error);
  EXPECT_TRUE(outcome.reportedFirst);
  ASSERT_EQ(outcome.content->attachments.size(), 1u);
  const UNNotificationAttachment& attachment = outcome.content->attachments.front();
  EXPECT_EQ(attachment.identifier, "identifier");
  // The hint comes from the image/png response, and the thumbnail setting below comes from the
  // options set in the constructor, so the two sources are merged.
  EXPECT_EQ(attachment.typeHint, "public.png");
  EXPECT_EQ(attachment.thumbnailHidden, false);
  EXPECT_NE(attachment.path.find(attachmentDirectory()), std::string::npos);
  // Zero means success and is written explicitly, so a report can tell a shown attachment from a
  // push that had none.
  EXPECT_EQ(extension.extraEventParams()["attachment_errno"], Value(0));
  // The report went out after the completion wrote its result.
  EXPECT_EQ(lastShowEvent()["attachment_errno"], Value(0));
}

TEST_F(PushExtensionTest, ConfiguredOptionsWinOverTheTypeHint) {
  // The configured hint says JPEG while the server sends image/png, so the value found on the
  // attachment shows which side won.
  extension.setAttachmentOptions(Value{{UNNotificationAttachmentOptionsTypeHintKey, "public.jpeg"},
                                       {UNNotificationAttachmentOptionsThumbnailHiddenKey, true}});
  const Outcome outcome =
      run(requestWith({{"rid64", "103"}, {"attachment", server.url("/media/photo.png")}}));
  ASSERT_TRUE(outcome.content);
  ASSERT_EQ(outcome.content->attachments.size(), 1u);
  EXPECT_EQ(outcome.content->attachments[0].typeHint, "public.jpeg");
  EXPECT_EQ(outcome.content->attachments[0].thumbnailHidden, true);
}

TEST_F(PushExtensionTest, AFailedDownloadPassesItsDescriptionOn) {
  // The connection closes without a response, so the download delivers an error and no file.
  server.fault("GET", "/media/broken.png", Fault::kCloseWithoutAnswer);
  const Outcome outcome =
      run(requestWith({{"rid64", "104"}, {"attachment", server.url("/media/broken.png")}}));

  ASSERT_TRUE(outcome.content);
  EXPECT_TRUE(outcome.content->attachments.empty());
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain, NSURLErrorDomain);
  // The completion gets an error with code 0 that carries the description of the failure, so
  // callers cannot tell causes apart by the code.
  EXPECT_EQ(outcome.error->code, 0);
  EXPECT_FALSE(outcome.error->localizedDescription.empty());
  EXPECT_TRUE(outcome.reportedFirst);
  const Value params = extension.extraEventParams();
  // The parameter stores the full description of the same error that the completion got, so the
  // report and the caller agree.
  EXPECT_EQ(params["attachment_errno"], Value(outcome.error->description()));
  EXPECT_EQ(params["attachment_download_errno"], Value(1));
  EXPECT_EQ(lastShowEvent()["attachment_download_errno"], Value(1));
}

// The file arrived but could not be moved into place, and the transfer itself reported no error:
// the completion gets the pipeline's own fallback text, after the report.
TEST_F(PushExtensionTest, AFailedMoveWithoutTransferErrorGetsTheFallbackText) {
  // A plain file takes the place of the directory, so the image downloads without trouble but
  // cannot be moved to where it belongs.
  ASSERT_TRUE(graph.platform.files->writeFileAtomically(attachmentDirectory(),
                                                        bytesFromString("in the way")));
  const Outcome outcome =
      run(requestWith({{"rid64", "111"}, {"attachment", server.url("/media/photo.png")}}));

  ASSERT_TRUE(outcome.content);
  EXPECT_TRUE(outcome.content->attachments.empty());
  // The transfer had no error whose description could be used, so this fixed text takes its place.
  // Without it the completion would have neither an attachment nor a reason.
  EXPECT_EQ(outcome.error, (NSError{NSURLErrorDomain, 0, "download attachment error"}));
  EXPECT_TRUE(outcome.reportedFirst);
  const Value params = extension.extraEventParams();
  EXPECT_EQ(params["attachment_errno"], Value(outcome.error->description()));
  EXPECT_EQ(params["attachment_move_errno"], Value(2));
  EXPECT_EQ(lastShowEvent()["attachment_errno"], Value(outcome.error->description()));
}

TEST_F(PushExtensionTest, ARejectedAttachmentPassesThePlatformsError) {
  // The download itself succeeds, since an HTTP status is no transfer error. The HTML page is
  // refused only afterwards, when an attachment is made from it.
  server.route("GET", "/media/missing",
               Answer{.status = 404, .body = "<html>gone</html>", .contentType = "text/html"});
  UNNotificationRequest request =
      requestWith({{"rid64", "105"}, {"attachment", server.url("/media/missing")}});
  request.content.attachments.push_back({"earlier", "/nowhere.png", std::nullopt, std::nullopt});
  const Outcome outcome = run(request);

  ASSERT_TRUE(outcome.content);
  // A refused file leaves the existing attachments alone. They are replaced only when a new
  // attachment was really created.
  ASSERT_EQ(outcome.content->attachments.size(), 1u);
  EXPECT_EQ(outcome.content->attachments[0].identifier, "earlier");
  ASSERT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.error->domain.empty());
  EXPECT_EQ(extension.extraEventParams()["attachment_errno"], Value(outcome.error->description()));
}

// Nothing refers to a file the attachment check refused, so it is removed at once; the file of
// an attachment that was shown stays.
TEST_F(PushExtensionTest, ARefusedAttachmentFileIsRemovedAndAnAttachedOneKept) {
  server.route("GET", "/media/page",
               Answer{.status = 404, .body = "<html>gone</html>", .contentType = "text/html"});
  server.route("GET", "/media/empty.png", Answer{.body = "", .contentType = "image/png"});
  // The body is 10 * 1024 * 1024 + 1 = 10485761 bytes, one more than 10 MiB. It is generated by
  // the server, so the test does not hold it as a literal body.
  server.route("GET", "/media/huge.png",
               Answer{.contentType = "image/png", .generatedBodySize = 10 * 1024 * 1024 + 1});
  // The good attachment comes first, so its file is in the directory while the refused ones come
  // and go.
  const Outcome shown =
      run(requestWith({{"rid64", "110"}, {"attachment", server.url("/media/photo.png")}}));
  ASSERT_TRUE(shown.content);
  ASSERT_EQ(shown.content->attachments.size(), 1u);
  const std::string attached = shown.content->attachments[0].path;

  // The requests below use 111, 112 and 113, so none repeats the 110 of the push above.
  int rid = 111;
  for (const char* path : {"/media/page", "/media/empty.png", "/media/huge.png"}) {
    SCOPED_TRACE(path);
    const Outcome refused =
        run(requestWith({{"rid64", std::to_string(rid++)}, {"attachment", server.url(path)}}));
    ASSERT_TRUE(refused.content);
    EXPECT_TRUE(refused.content->attachments.empty());
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(extension.extraEventParams()["attachment_errno"],
              Value(refused.error->description()));
    const auto files = graph.platform.files->contentsOfDirectory(attachmentDirectory());
    ASSERT_TRUE(files);
    // The listing must hold exactly the file of the shown attachment. A refused file left behind
    // would add a name, and too broad a cleanup would remove this one.
    EXPECT_EQ(*files, std::vector<std::string>{lastPathComponent(attached)});
  }
  EXPECT_EQ(graph.platform.files->readFile(attached), bytesFromString(kPng));
}

TEST_F(PushExtensionTest, OnlyWebAttachmentUrlsAreFetched) {
  for (const char* url : {"file:///etc/hosts", "ftp://127.0.0.1/x.png", "gopher://127.0.0.1/x"}) {
    SCOPED_TRACE(url);
    const Outcome outcome = run(requestWith({{"rid64", "106"}, {"attachment", url}}));
    ASSERT_TRUE(outcome.content);
    EXPECT_TRUE(outcome.content->attachments.empty());
    ASSERT_TRUE(outcome.error);
    // For a file URL the download reports an unsupported URL with a code of its own. The pipeline
    // passes on code 0 here too.
    EXPECT_EQ(outcome.error->code, 0);
    EXPECT_EQ(extension.extraEventParams()["attachment_download_errno"], Value(1));
  }
  EXPECT_FALSE(graph.platform.files->fileExists(attachmentDirectory()));
}

// Any URI reference is an attachment URL; one that is not an absolute web URL with a host is a
// failed download (its own numbers and error), never "attachmentURL is nil", and nothing is
// fetched even where a lenient parser would find a host.
TEST_F(PushExtensionTest, AReferenceThatCannotBeFetchedIsAFailedDownload) {
  const std::string fetchable = server.url("/media/photo.png");  // http://127.0.0.1:<port>/...
  const std::string afterScheme = fetchable.substr(std::string("http://").size());
  const std::vector<std::string> urls = {
      "cdn.example.com/a.jpg",   // relative path
      "//" + afterScheme,        // relative, with an authority but no scheme
      "http:/" + afterScheme,    // no authority
      "http:///" + afterScheme,  // empty host
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    // A good request first sets attachment_errno to 0. An error text found after the next request
    // can then only come from the URL under test and not from the previous round.
    run(requestWith({{"rid64", "120"}, {"attachment", fetchable}}));
    ASSERT_EQ(extension.extraEventParams()["attachment_errno"], Value(0));
    const Outcome outcome = run(requestWith({{"rid64", "121"}, {"attachment", url}}));
    ASSERT_TRUE(outcome.content);
    EXPECT_TRUE(outcome.content->attachments.empty());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, 0);
    // The reference was present but could not be fetched, and that has to stay distinct from a
    // push that has no attachment.
    EXPECT_NE(outcome.error->localizedDescription, "attachmentURL is nil");
    EXPECT_TRUE(outcome.reportedFirst);
    const Value params = extension.extraEventParams();
    EXPECT_EQ(params["attachment_errno"], Value(outcome.error->description()));
    EXPECT_EQ(params["attachment_download_errno"], Value(1));
    EXPECT_EQ(lastShowEvent()["attachment_errno"], Value(outcome.error->description()));
  }
  // Four rounds make four good fetches. A higher count would mean that one of the malformed
  // references had been fetched as well.
  EXPECT_EQ(server.requests("/media/photo.png").size(), urls.size());  // only the good ones
}

TEST_F(PushExtensionTest, WithoutCompletionThePipelineStillReports) {
  extension.handleNotificationServiceRequest(
      requestWith({{"rid64", "107"}, {"attachment", server.url("/media/photo.png")}}), nullptr);
  // Without a completion nothing tells the test that the work is done, so it polls the server
  // until the report arrives.
  EXPECT_TRUE(testing::eventually([&] { return server.requests(kShowEventPath).size() == 1u; }));
  EXPECT_EQ(server.requests("/media/photo.png").size(), 1u);
}

TEST_F(PushExtensionTest, ALaterRequestKeepsTheParametersItDoesNotOwn) {
  server.fault("GET", "/media/broken.png", Fault::kCloseWithoutAnswer);
  run(requestWith({{"rid64", "108"}, {"attachment", server.url("/media/broken.png")}}));
  run(requestWith({{"rid64", "109"}, {"attachment", server.url("/media/photo.png")}}));
  const Value params = extension.extraEventParams();
  EXPECT_EQ(params["attachment_errno"], Value(0));
  // The second request succeeds and sets attachment_errno to 0, but it does not reset the download
  // number of the first. A 1 here can therefore belong to an earlier request, and attachment_errno
  // tells how the latest one went.
  EXPECT_EQ(params["attachment_download_errno"], Value(1));
}

TEST_F(PushExtensionTest, ARepeatedPushIsShownWithoutSoundAndSkipsTheSoundStep) {
  UNNotificationRequest earlier = requestWith({{"rid64", "110"}});
  // The identifiers differ while rid64 is the same, so the push is recognised as repeated by its
  // payload and not by the request's identifier.
  earlier.identifier = "earlier";
  EXPECT_TRUE(graph.platform.notificationCenter->addDeliveredNotification(earlier));
  // The value 7 is a marker: the sound step would overwrite it, so finding it unchanged afterwards
  // shows that the step did not run.
  extension.setExtraEventParam("ring_errno", Value(7));

  const Outcome outcome = run(requestWith({{"rid64", "110"}}));
  ASSERT_TRUE(outcome.content);
  EXPECT_TRUE(extension.isDeleted());
  // The push is still delivered with its content, and only the sound is taken away.
  EXPECT_FALSE(outcome.content->sound);
  EXPECT_EQ(extension.extraEventParams()["ring_errno"], Value(7));
}

TEST_F(PushExtensionTest, TwoRequestsInFlightAreServedOneAfterTheOther) {
  // The first request's attachment is slow; the second request arrives while it downloads and
  // must not start until the first request has reported, or it would share its flags.
  server.route(
      "GET", "/media/slow.png",
      Answer{.body = kPng, .contentType = "image/png", .delay = std::chrono::milliseconds(300)});
  testing::CallRecorder<Outcome> first, second;
  // Each request has its own thread, so the test still works if the call blocks its caller until
  // the request is done.
  std::thread firstCaller([&] {
    extension.handleNotificationServiceRequest(
        requestWith({{"rid64", "201"}, {"attachment", server.url("/media/slow.png")}}),
        recordInto(first));
  });
  // The second request may start only once the server has seen the first one's download. Otherwise
  // the second could get in first, and the order checked below would mean nothing.
  ASSERT_TRUE(testing::eventually([&] { return !server.requests("/media/slow.png").empty(); }));
  std::thread secondCaller([&] {
    extension.handleNotificationServiceRequest(requestWith({{"rid64", "202"}}), recordInto(second));
  });
  EXPECT_TRUE(first.waitFor(1));
  EXPECT_TRUE(second.waitFor(1));
  firstCaller.join();
  secondCaller.join();

  std::vector<std::int64_t> reportedRids;
  for (const auto& request : server.requests(kShowEventPath)) {
    const Value body = Value::parse(request.body, nullptr, false);
    ASSERT_TRUE(body.is_array() && body.size() == 1u) << request.body;
    // The payload carries rid64 as the string "201", and the report is read here as holding a
    // number. A missing key gives 0, which the comparison below would show.
    reportedRids.push_back(body[0].value("rid64", std::int64_t{0}));
  }
  // The second request has nothing to download, so if it did not wait it would report during the
  // 300 milliseconds that the first is held up, and the order would be 202, 201.
  EXPECT_EQ(reportedRids, (std::vector<std::int64_t>{201, 202}));
  ASSERT_TRUE(first.first() && first.first()->content);
  // The first request still gets its own attachment, so the second did not disturb its state.
  EXPECT_EQ(first.first()->content->attachments.size(), 1u);
}

}  // namespace
}  // namespace zelk
