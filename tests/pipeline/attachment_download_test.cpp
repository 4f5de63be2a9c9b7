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

// A fixed value lets the naming test compare whole file names. Real downloads get a different one
// each time and are matched by pattern.
const std::string kUUID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

TEST(AttachmentNaming, FileNameAndTypeHintFollowTheResponse) {
  struct Case {
    std::optional<std::string> mimeType;
    std::string suggested;
    std::string fileName;
    std::optional<std::string> hint;
  };
  // With a MIME type the suggested name is ignored, and the text after the last slash becomes the
  // extension: "image/../../x" gives ".x", and "weird" is used whole. Without one, the last path
  // component of the suggested name is appended with no separator, so "../../evil.txt" adds
  // "evil.txt". Names that are empty, start with a dot or end in a slash add nothing, which leaves
  // the bare UUID.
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
    // One subtype feeds both the file name and the hint, so the two cannot disagree. No subtype
    // means no hint.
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

// Holds the three completion arguments as one value for the recorder. A missing file does not
// imply an error: after a failed move both fileURL and error are empty.
struct Download {
  std::optional<std::string> fileURL;
  std::optional<NSError> error;
  std::optional<Value> typeHint;
};

class AttachmentDownloadTest : public testing::TempHomeTest {
 protected:
  Download download(const std::string& url) { return download(extension, url); }
  // The extension is a parameter so that a test can also drive a second graph with other limits.
  // The callback writes into a recorder on this stack frame, and first() supplies the result
  // before the function returns. If there is none, the test fails but continues with an empty
  // Download.
  static Download download(ZELKPushExtension& extension, const std::string& url) {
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
    // The path must start with the directory and a slash; searching from position 0 makes this a
    // prefix test. The extra 1 below then skips that slash.
    EXPECT_EQ(path.rfind(directory() + "/", 0), 0u) << path;
    return path.substr(directory().size() + 1);
  }

  // The order matters: members are destroyed in reverse, so the graph and its extension are gone
  // before the server they talk to. The reference below is bound to the graph, which must
  // therefore come before it.
  HttpTestServer server;
  testing::ExtensionGraph graph{home()};
  ZELKPushExtension& extension = *graph.extension;
};

// The pattern is anchored only at the start because an extension or a suggested name follows. It
// covers 36 characters, 32 upper-case hex digits and 4 hyphens, which is why the tests cut names
// at 36.
const std::regex kUUIDPrefix("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

TEST_F(AttachmentDownloadTest, AJpegIsNamedBySubtypeAndHinted) {
  server.route("GET", "/a", Answer{.body = "jpeg bytes", .contentType = "image/jpeg"});
  // This stands for a result left by an earlier request. The download has to remove it, which the
  // last check of the test confirms.
  extension.setExtraEventParam("attachment_errno", Value("left over"));
  const Download result = download(server.url("/a"));

  ASSERT_TRUE(result.fileURL);
  EXPECT_FALSE(result.error);
  const std::string name = nameInDirectory(*result.fileURL);
  EXPECT_TRUE(std::regex_search(name, kUUIDPrefix)) << name;
  // The name is the 36 characters of the UUID plus the five of ".jpeg".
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
  // The name follows the UUID directly, and the leading "../../" is gone.
  EXPECT_EQ(name.substr(36), "evil.txt");
  // The caches directory holds the attachment directory, so it is where one step up would have
  // landed. The home directory is checked as well.
  EXPECT_FALSE(graph.platform.files->fileExists(
      appendPathComponent(graph.platform.device->cachesDirectory(), "evil.txt")));
  EXPECT_FALSE(graph.platform.files->fileExists(appendPathComponent(home(), "evil.txt")));
}

TEST_F(AttachmentDownloadTest, An404PageStillYieldsAFile) {
  server.route("GET", "/c",
               Answer{.status = 404, .body = "<html>no</html>", .contentType = "text/html"});
  const Download result = download(server.url("/c"));
  // An HTTP error status is not a transfer error here: the page is stored and named by its own
  // type. Whether it can serve as an attachment is decided later, by the caller.
  ASSERT_TRUE(result.fileURL);
  EXPECT_EQ(nameInDirectory(*result.fileURL).substr(36), ".html");
  EXPECT_EQ(result.typeHint, (Value{{UNNotificationAttachmentOptionsTypeHintKey, "public.html"}}));
}

TEST_F(AttachmentDownloadTest, TwoDownloadsOfOneUrlGiveTwoFiles) {
  server.route("GET", "/d", Answer{.body = "x", .contentType = "image/gif"});
  const Download first = download(server.url("/d"));
  const Download second = download(server.url("/d"));
  ASSERT_TRUE(first.fileURL && second.fileURL);
  // The name comes from a new UUID and not from the URL, so a second download does not overwrite
  // the first.
  EXPECT_NE(*first.fileURL, *second.fileURL);
  EXPECT_TRUE(graph.platform.files->fileExists(*first.fileURL));
  EXPECT_TRUE(graph.platform.files->fileExists(*second.fileURL));
}

TEST_F(AttachmentDownloadTest, ATransferWithoutFileRecordsTheDownloadError) {
  // The server accepts the request and closes the connection without a response, so the transfer
  // ends with neither a file nor a status.
  server.fault("GET", "/e", Fault::kCloseWithoutAnswer);
  const Download result = download(server.url("/e"));
  EXPECT_FALSE(result.fileURL);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->domain, NSURLErrorDomain);
  EXPECT_FALSE(result.typeHint);
  // The number is stored in the shared event parameters, so it can go out with the show event.
  EXPECT_EQ(extension.extraEventParams()["attachment_download_errno"], Value(1));
}

TEST_F(AttachmentDownloadTest, AFailedMoveRecordsTheMoveError) {
  // A plain file where the directory belongs: neither creating it nor moving into it works.
  ASSERT_TRUE(
      graph.platform.files->writeFileAtomically(directory(), bytesFromString("in the way")));
  server.route("GET", "/f", Answer{.body = "png", .contentType = "image/png"});
  const Download result = download(server.url("/f"));
  EXPECT_FALSE(result.fileURL);
  // The transfer itself succeeded, so there is no error even though there is no file. A caller has
  // to test the file and not the error.
  EXPECT_FALSE(result.error);
  // The hint comes from the response and is passed on even when the move fails.
  EXPECT_EQ(result.typeHint, (Value{{UNNotificationAttachmentOptionsTypeHintKey, "public.png"}}));
  // A failed move has its own key, and the download key stays unset, so a report can tell the two
  // failures apart.
  EXPECT_EQ(extension.extraEventParams()["attachment_move_errno"], Value(2));
  EXPECT_FALSE(extension.extraEventParams().contains("attachment_download_errno"));
}

// A file past the attachment limit fails like any download that delivered no file, and leaves
// nothing behind: not in the attachment directory, not among the transfer's temporary files.
TEST_F(AttachmentDownloadTest, AFilePastTheLimitIsAFailedDownloadThatLeavesNoFile) {
  // At the real limit, announced: refused before the first byte (the body would take an hour).
  server.route("GET", "/announced.mp4",
               Answer{.contentType = "video/mp4",
                      .dripInterval = std::chrono::hours(1),
                      .generatedBodySize = Limits{}.maxAttachmentBytes + 1});
  // At a lowered limit, compressed: only the decoded bytes tell.
  server.route("GET", "/packed.txt",
               Answer{.body = std::string(5000, 'p'), .contentType = "text/plain"});
  // The second platform gets a home of its own, so its caches and temporary files can be checked
  // apart from those of the main graph.
  LinuxPlatformOptions options{homePath("small"), DeviceFacts{}, testing::shortTimeouts(), {}};
  // The limit lies below the 5000 bytes of the packed body. A run of one repeated letter
  // compresses to far less than 4096, so the size on the wire would pass.
  options.limits.maxAttachmentBytes = 4096;
  testing::ExtensionGraph small{makeLinuxPlatform(options)};

  const struct {
    testing::ExtensionGraph& graph;
    std::string url;
    std::string home;
  } cases[] = {{graph, server.url("/announced.mp4"), home()},
               {small, server.url("/packed.txt"), homePath("small")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Download result = download(*c.graph.extension, c.url);
    EXPECT_FALSE(result.fileURL);
    ASSERT_TRUE(result.error);
    // Both ways of finding the excess, the announced size and the decoded count, end in the same
    // error code.
    EXPECT_EQ(result.error->code, url_error::kDataLengthExceedsMaximum);
    EXPECT_FALSE(result.typeHint);
    EXPECT_EQ(c.graph.extension->extraEventParams()["attachment_download_errno"], Value(1));
    const std::string attachments =
        appendPathComponent(c.graph.platform.device->cachesDirectory(), kAttachmentDirectoryName);
    // The directory is not even created, so it has to be made only once there is a file to move
    // into it.
    EXPECT_FALSE(c.graph.platform.files->fileExists(attachments));
    // The listing is an optional, and one without a value does not equal an empty vector. The
    // check therefore needs a temporary directory that exists and is empty.
    EXPECT_EQ(c.graph.platform.files->contentsOfDirectory(appendPathComponent(c.home, "tmp")),
              std::vector<std::string>{});
  }
  // Up to the limit the file arrives.
  server.route("GET", "/fits.txt",
               Answer{.body = std::string(4096, 'f'), .contentType = "text/plain"});
  // The body is exactly 4096 bytes, the same as the limit, so the limit is inclusive. The refused
  // file before it must not block this one either.
  const Download fits = download(*small.extension, server.url("/fits.txt"));
  ASSERT_TRUE(fits.fileURL);
  EXPECT_EQ(small.platform.files->readFile(*fits.fileURL), bytesFromString(std::string(4096, 'f')));
}

TEST_F(AttachmentDownloadTest, OtherSchemesAreFailedDownloads) {
  for (const char* url : {"file:///etc/hosts", "ftp://127.0.0.1/x", "data:text/plain,hello"}) {
    SCOPED_TRACE(url);
    const Download result = download(url);
    EXPECT_FALSE(result.fileURL);
    ASSERT_TRUE(result.error);
    // These URLs fail with an error of their own and are not treated as a missing attachment.
    EXPECT_EQ(result.error->code, url_error::kUnsupportedURL);
  }
  EXPECT_EQ(extension.extraEventParams()["attachment_download_errno"], Value(1));
  // The refusal comes before anything is written, so the attachment directory does not exist.
  EXPECT_FALSE(graph.platform.files->fileExists(directory()));
}

}  // namespace
}  // namespace zelk
