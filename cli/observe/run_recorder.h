// What one `zelkpush run` saw of the extension from outside: every transfer (request, answer and
// how long it took), every call to the notification centre, every file the extension wrote and
// every one it could not write (a store whose lock could not be taken and a delivery the centre
// could not keep among them). Decorators over the platform's
// services record into one RunRecorder; they call it from any thread (transfer and centre
// threads included), and it guards its lists with a mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "zelkpush/platform/platform.h"

namespace zelk::cli {

struct TransferRecord {
  bool download = false;
  std::string url;
  std::string host;  // as libcurl reads the URL; empty when it names none
  std::string method;
  std::string requestBody;  // data tasks
  // Data tasks: the body as JSON, parsed once here (the report reads the show event's fields
  // from it); none for a body that is no JSON, such as a form.
  std::optional<Value> request;
  double startedAt = 0;  // seconds since the recorder was made
  std::optional<double> endedAt;
  std::optional<long> status;
  std::optional<std::string> mimeType;
  std::optional<std::uint64_t> bytes;  // of the answer's body or the downloaded file
  std::string answerBody;              // data tasks, cut at kAnswerBodyLimit bytes
  // Data tasks: the whole answer as the extension parses it (JSON within the depth limit), none
  // when it is no JSON. The report explains a step from this, never from the cut text.
  std::optional<Value> answer;
  std::optional<NSError> error;
  // Downloads: the file's first bytes (at most kMediaSniffBytes), to tell what it really is.
  std::string firstBytes;
  // Whether the request went out to a server, as the transfer service told once it ended; none
  // when it did not end before the report was made, or the service cannot tell.
  std::optional<bool> requestSent;
};

struct CenterRecord {
  std::string call;  // "list" or "remove"
  double startedAt = 0;
  std::optional<double> endedAt;
  // Asked to be removed; a listing keeps none here (what it listed goes to the listed
  // notifications, each once).
  std::vector<std::string> identifiers;
  std::vector<std::string> kept;  // asked to be removed, but still listed afterwards
};

// A notification the extension found delivered when it listed them, as the report shows one it
// then removed: its identifier, title and the user-info keys that tell why ("rid64" and the
// replacement marker). Kept small: a list can hold a hundred full payloads.
struct ListedNotification {
  std::string identifier;
  std::string title;
  Value userInfo = Value::object();
};

struct FileFailure {
  // "write", "move", "create folder", "remove" (delivered notifications still listed after
  // their removal), "lock" (a store's lock could not be taken, so it was not
  // changed), "append" (a record not added), "keep aside" (an unreadable store moved aside; the
  // reason names the copy), or "deliver" (the notification centre could not keep one)
  std::string operation;
  std::string path;
  std::string reason;
};

class RunRecorder : public std::enable_shared_from_this<RunRecorder> {
 public:
  static constexpr std::size_t kAnswerBodyLimit = 64 * 1024;

  // Starts the records of the next push: what earlier pushes left is dropped, and a transfer of
  // theirs that ends later is not counted for this one, so each push is reported alone and a
  // long batch keeps the memory of one push.
  void beginPush();

  // The platform with its transfer and notification centre watched by this recorder (held
  // weakly by the decorators). Answers are parsed within the platform's depth limit.
  Platform watch(Platform platform);
  // For LinuxPlatformHooks::wrapFiles: records every file written, and every write, move, folder
  // creation or store lock that fails, with the file system's reason.
  std::function<std::shared_ptr<FileSystem>(std::shared_ptr<FileSystem>)> fileWatcher();

  // Each with what its task told about its request (requestSent) at the time of the call.
  std::vector<TransferRecord> transfers() const;
  // Waits until every transfer started so far ended (a cancelled one ends soon after the
  // cancel), at most `limit`; false when one is still under way then.
  bool waitForTransfers(std::chrono::milliseconds limit) const;
  std::vector<CenterRecord> centerCalls() const;
  std::vector<FileFailure> fileFailures() const;
  // The paths written whole (atomically), in the order of the writes.
  std::vector<std::string> writtenFiles() const;
  // Every notification the extension was given by a listing, each once (as first listed).
  std::vector<ListedNotification> listedNotifications() const;
  double elapsed() const;

  // For the decorators.
  std::size_t transferStarted(TransferRecord record);
  void transferTask(std::size_t index, std::shared_ptr<URLSessionTask> task);
  void transferEnded(std::size_t index, const std::optional<URLResponse>& response,
                     const std::optional<NSError>& error, std::optional<std::uint64_t> bytes,
                     std::string answerBody, std::optional<Value> answer = std::nullopt,
                     std::string firstBytes = {});
  std::size_t centerCallStarted(const std::string& call);
  void centerCallEnded(std::size_t index, const std::vector<UNNotification>& listed);
  void centerCallEnded(std::size_t index, std::vector<std::string> identifiers,
                       std::vector<std::string> kept = {});
  void fileFailed(FileFailure failure);
  void fileWritten(const std::string& path);

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  mutable std::mutex mutex_;
  mutable std::condition_variable transferEnded_;
  // Indices handed to the decorators count from the recorder's start; the lists hold the current
  // push's records, the first at these offsets.
  std::size_t firstTransfer_ = 0;
  std::size_t firstCenterCall_ = 0;
  std::vector<TransferRecord> transfers_;
  std::vector<std::shared_ptr<URLSessionTask>> tasks_;  // by transfer; null until known
  std::vector<CenterRecord> centerCalls_;
  std::vector<FileFailure> fileFailures_;
  std::vector<std::string> writtenFiles_;
  std::vector<ListedNotification> listed_;
  std::unordered_set<std::string> listedIdentifiers_;  // of listed_, to keep each once
};

}  // namespace zelk::cli
