// The run report's words for a transfer come from what the transfer recorded, never from the
// payload: the show event is "sent" only when its request went out, and a download's cause names
// its status, host and bytes. Built from observations made by hand, no tool run.
#include "cli/report/run_report.h"

#include <gtest/gtest.h>

#include <string>

#include "zelkpush/base/wire.h"

namespace zelk::cli {
namespace {

// The host here is spelled again in showEvent() and in the phrases the first test expects, so a
// change has to be made in all three places.
const std::string kEventURL = std::string("https://push.example") + wire::kShowEventPath;

// The baseline each test starts from: a push that was delivered, with no attachment, no error and
// no transfers. A test changes only the fields its case is about, so a difference in the report
// can be traced to them.
RunObservation delivered() {
  RunObservation run;
  run.payload = Value{{"aps", {{"alert", "hi"}, {"mutable-content", 1}}}};
  run.result.delivered = true;
  run.result.presentation = PushPresentation::kAlert;
  run.result.ranExtension = true;
  UNNotificationContent content;
  content.body = "hi";
  content.userInfo = run.payload;
  run.result.content = content;
  return run;
}

// Describes only the request. endedAt, status, error and requestSent are left for the test to fill
// in, because they decide how the step is reported.
TransferRecord showEvent() {
  TransferRecord record;
  record.url = kEventURL;
  record.host = "push.example";
  record.method = "POST";
  // The id is 2^64 - 1, the largest unsigned 64-bit value. A double would round it to
  // 18446744073709551616, so the check on id_strings fails if the number passes through one.
  record.requestBody = R"([{"event": "real_show", "rid64": 18446744073709551615}])";
  record.request = Value::parse(record.requestBody);  // as the recorder parses it
  return record;
}

// The description is the same for every code, so expected words such as "does not resolve" cannot
// have been copied from the error; they have to be worked out from the code and the record.
NSError urlError(std::int64_t code) {
  return NSError{NSURLErrorDomain, code, "the transfer's own words"};
}

// Runs one show event through each way it can end and checks the step's fields and its summary
// together.
TEST(RunReportTest, TheShowEventIsSentOnlyWhenTheTransferSaidSo) {
  struct Case {
    // After the name, the next four fields are copied into the record and the last four are what
    // the report must say. status is the HTTP status going in; status_ is the step's status coming
    // out.
    const char* name;
    std::optional<double> endedAt;
    std::optional<long> status;
    std::optional<NSError> error;
    std::optional<bool> requestSent;
    bool sent;
    const char* reached;
    const char* status_;
    const char* says;
  };
  // The two timeouts differ only in requestSent: true gives "sent_no_answer", false gives
  // "not_reached". An HTTP 500 still counts as sent although the step failed, and a transfer with
  // no end and no requestSent is "unknown", with sent false.
  const Case cases[] = {
      {"answered", 0.1, 200, std::nullopt, true, true, "answered", "done",
       "and answered: HTTP 200"},
      {"answered 500", 0.1, 500, std::nullopt, true, true, "answered", "failed", "HTTP 500"},
      {"no such host", 0.1, std::nullopt, urlError(url_error::kCannotFindHost), false, false,
       "not_reached", "failed", "never reached the server: the name push.example does not resolve"},
      {"refused", 0.1, std::nullopt, urlError(url_error::kCannotConnectToHost), false, false,
       "not_reached", "failed", "nothing accepted a connection at push.example"},
      {"timed out after sending", 5.0, std::nullopt, urlError(url_error::kTimedOut), true, true,
       "sent_no_answer", "failed", "no answer: no answer from push.example"},
      {"timed out connecting", 5.0, std::nullopt, urlError(url_error::kTimedOut), false, false,
       "not_reached", "failed", "never reached the server"},
      {"cancelled after sending", 3.0, std::nullopt, urlError(url_error::kCancelled), true, true,
       "sent_no_answer", "failed", "given up when the request ended"},
      {"still under way", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, "unknown",
       "failed", "whether it was sent is unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunObservation run = delivered();
    TransferRecord record = showEvent();
    record.endedAt = c.endedAt;
    record.status = c.status;
    record.error = c.error;
    record.requestSent = c.requestSent;
    // A content type comes with an answer, so rows without a status leave it unset.
    if (c.status) record.mimeType = "application/json";
    run.transfers = {record};
    const Value step = runStepsJson(run)["show_event"];
    EXPECT_EQ(step["sent"], c.sent) << step;
    EXPECT_EQ(step["reached"], c.reached);
    EXPECT_EQ(step["status"], c.status_);
    const std::string summary = step["summary"];
    EXPECT_NE(summary.find(c.says), std::string::npos) << summary;
    // The sent field alone is not enough: the wording must not claim a sending either.
    if (!c.sent) {
      EXPECT_EQ(summary.find("sent to"), std::string::npos) << summary;
    }
    // A 64-bit id the event carried is also its exact decimal text.
    EXPECT_EQ(step["id_strings"][wire::kRid64], "18446744073709551615");
  }
}

// Each row fails with the same library error, so the differing explanations can only come from the
// download's record.
TEST(RunReportTest, AnAttachmentDownloadIsExplainedByItsStatusAndItsBytes) {
  struct Case {
    const char* name;
    long status;
    const char* mimeType;
    std::string bytes;
    const char* says;
  };
  // In the second row the status, the content type and the URL's ending all suggest a JPEG; only
  // the leading bytes show an HTML page.
  const Case cases[] = {
      {"404", 404, "text/plain", "gone",
       "the server answered HTTP 404 text/plain, 4 bytes from "
       "media.example, not the file"},
      {"page", 200, "image/jpeg", "<html>x</html>",
       "the bytes from media.example are an HTML page "
       "(the server said image/jpeg, the URL's name "
       "ends in .jpg)"},
      {"gif", 200, "application/octet-stream", "GIF89a....",
       "are GIF data (the server said "
       "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunObservation run = delivered();
    // The payload has to name an attachment, otherwise the step is reported as skipped, as the
    // last test shows.
    run.payload[wire::kAttachment] = "https://media.example/y.jpg";
    run.result.error = NSError{"UNErrorDomain", 101, "Unrecognized attachment file type"};
    TransferRecord record;
    record.download = true;
    record.url = "https://media.example/y.jpg";
    record.host = "media.example";
    record.endedAt = 0.1;
    record.status = c.status;
    record.mimeType = c.mimeType;
    // The count is taken from the sample body, which is how "gone" becomes the "4 bytes" expected
    // in the first row.
    record.bytes = c.bytes.size();
    record.firstBytes = c.bytes;
    record.requestSent = true;
    run.transfers = {record};
    const Value step = runStepsJson(run)["attachment"];
    EXPECT_EQ(step["status"], "failed");
    EXPECT_EQ(step["attached"], false);
    const std::string summary = step["summary"];
    EXPECT_NE(summary.find(c.says), std::string::npos) << summary;
    // The HTTP status is reported as received, so a failed step can carry 200.
    EXPECT_EQ(step["http_status"], c.status);
  }
}

// An error about a missing attachment URL is set on purpose: with no attachment in the payload the
// step must stay "skipped" and must not show that error as its own.
TEST(RunReportTest, APushWithoutAttachmentHasNoAttachmentFailure) {
  RunObservation run = delivered();
  run.result.error = NSError{NSURLErrorDomain, 0, "attachmentURL is nil"};
  const Value step = runStepsJson(run)["attachment"];
  EXPECT_EQ(step["status"], "skipped");
  EXPECT_EQ(step["summary"], "no attachment in this push");
  EXPECT_FALSE(step.contains("library_error"));
}

}  // namespace
}  // namespace zelk::cli
