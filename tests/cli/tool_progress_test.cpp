// Progress on standard error: a transfer that runs longer than the threshold is announced once,
// with the step it belongs to and its longest wait, and its end is reported; quick ones stay
// silent, and nothing is written once the reporter is stopped.
#include <gtest/gtest.h>

#include <mutex>
#include <streambuf>
#include <thread>

#include "cli/observe/progress.h"
#include "tests/support/scripted_transfer.h"

namespace zelk::cli {
namespace {

// A stream buffer several threads may write to while the test reads it.
class LockedBuffer : public std::streambuf {
 public:
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    std::lock_guard lock(mutex_);
    text_.push_back(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Holds every task until the test finishes it.
std::shared_ptr<testing::ScriptedTransfer> heldTransfer() {
  return std::make_shared<testing::ScriptedTransfer>(nullptr, testing::ScriptedDelivery::kHeld);
}

URLRequest post(const std::string& url) {
  URLRequest request;
  request.url = url;
  request.method = "POST";
  return request;
}

bool waitFor(const LockedBuffer& buffer, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (buffer.text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ToolProgressTest, AnnouncesSlowStepsWithTheirLongestWaitAndTheirEnd) {
  LockedBuffer buffer;
  std::ostream err(&buffer);
  auto reporter = std::make_shared<ProgressReporter>(err, /*threshold=*/0.05);
  auto held = heldTransfer();
  ProgressTransfer transfer(held, reporter);
  Timeouts timeouts;
  timeouts.serviceTimeBudget = 3;
  reporter->expectPush(
      Value{{"attachment", "http://127.0.0.1:9/stall/a.png"}, {"sound_url", "http://h/s.caf"}},
      timeouts);

  transfer.dataTask(post("http://127.0.0.1:9/cloudpush/user_push_replace/?aid=1"), nullptr);
  transfer.downloadTask("http://127.0.0.1:9/stall/a.png", nullptr);
  transfer.downloadTask("http://h/s.caf", nullptr);
  ASSERT_TRUE(waitFor(buffer, "waiting for the push server's replacement answer")) << buffer.text();
  ASSERT_TRUE(waitFor(buffer, "at most 10 s"));
  ASSERT_TRUE(waitFor(buffer,
                      "waiting for the attachment (http://127.0.0.1:9/stall/a.png), at "
                      "most 3 s"))
      << buffer.text();
  ASSERT_TRUE(waitFor(buffer, "waiting for the custom sound (http://h/s.caf), at most 6 s"));

  held->heldData(0)(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_TRUE(waitFor(buffer, "the push server's replacement answer arrived after"));
  held->heldDownload(0)(std::nullopt, std::nullopt,
                        NSError{NSURLErrorDomain, url_error::kCancelled, "cancelled"});
  EXPECT_TRUE(waitFor(buffer, "the attachment was cancelled (the request is over) after"));

  reporter->stop();
  const std::string before = buffer.text();
  held->heldDownload(1)(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(buffer.text(), before);
}

TEST(ToolProgressTest, QuickStepsStaySilent) {
  LockedBuffer buffer;
  std::ostream err(&buffer);
  auto reporter = std::make_shared<ProgressReporter>(err, /*threshold=*/60);
  auto held = heldTransfer();
  ProgressTransfer transfer(held, reporter);
  transfer.dataTask(post("http://127.0.0.1:9/cloudpush/callback/ios/"), nullptr);
  held->heldData(0)(std::nullopt, std::nullopt, std::nullopt);
  reporter.reset();
  EXPECT_EQ(buffer.text(), "");
}

}  // namespace
}  // namespace zelk::cli
