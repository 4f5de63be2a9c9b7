// The attachment download: file naming by MIME subtype or sanitised suggested name, the type hint,
// and the error numbers, against a loopback server.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/call_recorder.h"
#include "tests/support/extension_graph.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "zelkpush/pipeline/attachment_download.h"

namespace zelk {
namespace {

using test::Answer;
using test::Fault;
using test::HttpTestServer;

const std::string kUUID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

TEST(AttachmentNaming, FileNameAndTypeHintFollowTheResponse) {
  struct Case {
    std::optional<std::string> mimeType;
    std::string suggested;
    std::string fileName;
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {"image/jpeg", "photo.png", kUUID + ".jpeg", "public.jpeg"},
      {"image/png", "", kUUID + ".png", "public.png"},
      {"text/html", "missing", kUUID + ".html", "public.html"},
      {"weird", "x", kUUID + ".weird", "public.weird"},
      {"image/../../x", "y", kUUID + ".x", "public.x"},
      {std::nullopt, "clip.mp4", kUUID + "clip.mp4", std::nullopt},
      {std::nullopt, "../../evil.txt", kUUID + "evil.txt", std::nullopt},
      {std::nullopt, "/etc/passwd", kUUID + "passwd", std::nullopt},
      {std::nullopt, "..", kUUID, std::nullopt},
      {std::nullopt, ".", kUUID, std::nullopt},
      {std::nullopt, ".hidden", kUUID, std::nullopt},
      {std::nullopt, "dir/", kUUID, std::nullopt},
      {std::nullopt, "", kUUID, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mimeType.value_or("(none)") + " / " + c.suggested);
    const auto subtype = mimeSubtype(c.mimeType);
    EXPECT_EQ(attachmentFileName(kUUID, subtype, c.suggested), c.fileName);
    const auto hint = attachmentTypeHint(subtype);
    if (c.hint) {
      ASSERT_TRUE(hint);
      EXPECT_EQ(*hint, (Value{{UNNotificationAttachmentOptionsTypeHintKey, *c.hint}}));
    } else {
      EXPECT_FALSE(hint);
    }
  }
}

struct Download {
  std::optional<std::string> fileURL;
  std::optional<NSError> error;
  std::optional<Value> typeHint;
};

class AttachmentDownloadTest : public testing::TempHomeTest {
 protected:
  Download download(const std::string& url) {
    testing::CallRecorder<Download> recorder;
    extension.downloadAttachmentWithURL(
        url, [&recorder](std::optional<std::string> file, std::optional<NSError> error,
                         std::optional<Value> hint) {
          recorder.record(Download{std::move(file), std::move(error), std::move(hint)});
        });
    std::optional<Download> result = recorder.first();
    EXPECT_TRUE(result) << "the completion never ran";
    return result.value_or(Download{});
  }

  std::string directory() {
    return appendPathComponent(graph.platform.device->cachesDirectory(), kAttachmentDirectoryName);
  }

  // The name of a downloaded file inside the attachment directory.
  std::string nameInDirectory(const std::string& path) {
    EXPECT_EQ(path.rfind(directory() + "/", 0), 0u) << path;
    return path.substr(directory().size() + 1);
  }

  HttpTestServer server;
  testing::ExtensionGraph graph{home()};
  ZELKPushExtension& extension = *graph.extension;
};

const std::regex kUUIDPrefix("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

TEST_F(AttachmentDownloadTest, AJpegIsNamedBySubtypeAndHinted) {
  server.route("GET", "/a", Answer{.body = "jpeg bytes", .contentType = "image/jpeg"});
  extension.setExtraEventParam("attachment_errno", Value("left over"));
  const Download result = download(server.url("/a"));

  ASSERT_TRUE(result.fileURL);
  EXPECT_FALSE(result.error);
  const std::string name = nameInDirectory(*result.fileURL);
  EXPECT_TRUE(std::regex_search(name, kUUIDPrefix)) << name;
  EXPECT_EQ(name.size(), 36u + 5u);
  EXPECT_EQ(name.substr(36), ".jpeg");
  EXPECT_EQ(result.typeHint, (Value{{UNNotificationAttachmentOptionsTypeHintKey, "public.jpeg"}}));
  EXPECT_EQ(graph.platform.files->readFile(*result.fileURL), bytesFromString("jpeg bytes"));
  EXPECT_FALSE(extension.extraEventParams().contains("attachment_errno"));
}

TEST_F(AttachmentDownloadTest, WithoutMimeTypeTheSafeSuggestedNameIsAppended) {
  server.route(
      "GET", "/b",
      Answer{.body = "data",
             .contentType = "",
             .headers = {{"Content-Disposition", "attachment; filename=\"../../evil.txt\""}}});
  const Download result = download(server.url("/b"));

  ASSERT_TRUE(result.fileURL);
  EXPECT_FALSE(result.typeHint);
  const std::string name = nameInDirectory(*result.fileURL);
  EXPECT_TRUE(std::regex_search(name, kUUIDPrefix)) << name;
  EXPECT_EQ(name.substr(36), "evil.txt");
  EXPECT_FALSE(graph.platform.files->fileExists(
      appendPathComponent(graph.platform.device->cachesDirectory(), "evil.txt")));
  EXPECT_FALSE(graph.platform.files->fileExists(appendPathComponent(home(), "evil.txt")));
}

TEST_F(AttachmentDownloadTest, An404PageStillYieldsAFile) {
  server.route("GET", "/c",
               Answer{.status = 404, .body = "<html>no</html>", .contentType = "text/html"});
  const Download result = download(server.url("/c"));
  ASSERT_TRUE(result.fileURL);
  EXPECT_EQ(nameInDirectory(*result.fileURL).substr(36), ".html");
  EXPECT_EQ(result.typeHint, (Value{{UNNotificationAttachmentOptionsTypeHintKey, "public.html"}}));
}

TEST_F(AttachmentDownloadTest, TwoDownloadsOfOneUrlGiveTwoFiles) {
  server.route("GET", "/d", Answer{.body = "x", .contentType = "image/gif"});
  const Download first = download(server.url("/d"));
  const Download second = download(server.url("/d"));
  ASSERT_TRUE(first.fileURL && second.fileURL);
  EXPECT_NE(*first.fileURL, *second.fileURL);
  EXPECT_TRUE(graph.platform.files->fileExists(*first.fileURL));
  EXPECT_TRUE(graph.platform.files->fileExists(*second.fileURL));
}

TEST_F(AttachmentDownloadTest, ATransferWithoutFileRecordsTheDownloadError) {
  server.fault("GET", "/e", Fault::kCloseWithoutAnswer);
  const Download result = download(server.url("/e"));
  EXPECT_FALSE(result.fileURL);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->domain, NSURLErrorDomain);
  EXPECT_FALSE(result.typeHint);
  EXPECT_EQ(extension.extraEventParams()["attachment_download_errno"], Value(1));
}

TEST_F(AttachmentDownloadTest, AFailedMoveRecordsTheMoveError) {
  // A plain file where the directory belongs: neither creating it nor moving into it works.
  ASSERT_TRUE(
      graph.platform.files->writeFileAtomically(directory(), bytesFromString("in the way")));
  server.route("GET", "/f", Answer{.body = "png", .contentType = "image/png"});
  const Download result = download(server.url("/f"));
  EXPECT_FALSE(result.fileURL);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.typeHint, (Value{{UNNotificationAttachmentOptionsTypeHintKey, "public.png"}}));
  EXPECT_EQ(extension.extraEventParams()["attachment_move_errno"], Value(2));
  EXPECT_FALSE(extension.extraEventParams().contains("attachment_download_errno"));
}

TEST_F(AttachmentDownloadTest, OtherSchemesAreFailedDownloads) {
  for (const char* url : {"file:///etc/hosts", "ftp://127.0.0.1/x", "data:text/plain,hello"}) {
    SCOPED_TRACE(url);
    const Download result = download(url);
    EXPECT_FALSE(result.fileURL);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, url_error::kUnsupportedURL);
  }
  EXPECT_EQ(extension.extraEventParams()["attachment_download_errno"], Value(1));
  EXPECT_FALSE(graph.platform.files->fileExists(directory()));
}

}  // namespace
}  // namespace zelk
