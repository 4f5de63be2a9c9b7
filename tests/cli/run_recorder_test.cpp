// The run recorder keeps each push's records apart: what an earlier push left (its transfers,
// centre calls, file failures, written files, listed notifications) is gone once the next push
// begins, and a transfer or centre call of the earlier push that ends afterwards is counted for
// neither, nor does it disturb the records of the push under way.
#include <gtest/gtest.h>

#include <memory>

#include "cli/observe/run_recorder.h"

namespace zelk::cli {
namespace {

TransferRecord transfer(const std::string& url) {
  TransferRecord record;
  record.url = url;
  record.method = "POST";
  return record;
}

TEST(RunRecorderTest, EachPushKeepsOnlyItsOwnRecords) {
  auto recorder = std::make_shared<RunRecorder>();
  const std::size_t lateTransfer = recorder->transferStarted(transfer("http://first.test/a"));
  const std::size_t lateCall = recorder->centerCallStarted("list");
  recorder->fileFailed({"write", "/home/first", "disk full"});
  recorder->fileWritten("/home/first-written");

  recorder->beginPush();
  EXPECT_TRUE(recorder->transfers().empty());
  EXPECT_TRUE(recorder->centerCalls().empty());
  EXPECT_TRUE(recorder->fileFailures().empty());
  EXPECT_TRUE(recorder->writtenFiles().empty());
  EXPECT_TRUE(recorder->listedNotifications().empty());

  const std::size_t own = recorder->transferStarted(transfer("http://second.test/b"));
  const std::size_t ownCall = recorder->centerCallStarted("remove");
  recorder->transferEnded(own, URLResponse{}, std::nullopt, 2, "ok");
  recorder->centerCallEnded(ownCall, std::vector<std::string>{"x"});
  // The first push's transfer and listing end only now: neither lands in the second push's
  // records (the indices they were given are the first push's, not the second's).
  recorder->transferEnded(lateTransfer, URLResponse{}, std::nullopt, 5, "late");
  UNNotification listed;
  listed.request.identifier = "first-push";
  recorder->centerCallEnded(lateCall, std::vector<UNNotification>{listed});

  const auto transfers = recorder->transfers();
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].url, "http://second.test/b");
  EXPECT_EQ(transfers[0].answerBody, "ok");
  EXPECT_EQ(transfers[0].bytes, 2u);
  EXPECT_TRUE(transfers[0].endedAt.has_value());
  const auto calls = recorder->centerCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].call, "remove");
  EXPECT_EQ(calls[0].identifiers, std::vector<std::string>{"x"});
  EXPECT_TRUE(recorder->listedNotifications().empty());
  EXPECT_TRUE(recorder->waitForTransfers(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace zelk::cli
