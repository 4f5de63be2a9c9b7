/*
 * Records what a push does to its platform by wrapping the transfer service, the notification
 * centre and the file system. A wrapper opens a record and gets an index, passes the call to the
 * inner object, and closes the record under that index when the answer comes. beginPush() drops
 * the records of the push before and moves the index base, so late answers are recognised and
 * ignored. The wrappers hold the recorder weakly and keep forwarding once it is gone. Completions
 * may arrive on other threads, so one mutex guards the lists, and the getters return copies.
 */
#include "cli/observe/run_recorder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "zelkpush/base/internal/json_text.h"
#include "zelkpush/base/media_sniff.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/platform/forwarding_file_system.h"
#include "zelkpush/platform/forwarding_transfer.h"
#include "zelkpush/platform/linux/internal/linux_notification_center.h"
#include "zelkpush/platform/url_text.h"

namespace zelk::cli {

namespace {

// Opens the record before the inner task is created, so a completion that runs at once already
// finds its place. maxDepth_ bounds the nesting when request and answer bodies are parsed.
class RecordingTransfer : public ForwardingTransfer {
 public:
  RecordingTransfer(std::shared_ptr<Transfer> inner, std::weak_ptr<RunRecorder> recorder,
                    std::size_t maxDepth)
      : ForwardingTransfer(std::move(inner)), recorder_(std::move(recorder)), maxDepth_(maxDepth) {}

  std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataCompletion completion) override {
    // Stays empty when the recorder is already gone; the completion then has no record to close
    // and just forwards the answer.
    std::optional<std::size_t> index;
    if (auto recorder = recorder_.lock()) {
      TransferRecord record;
      record.url = request.url;
      record.method = request.method;
      record.requestBody = stringFromBytes(request.body);
      record.request = parseJsonValue(record.requestBody, maxDepth_);
      index = recorder->transferStarted(std::move(record));
    }
    // The inner task is created before noted() runs, so the completion may come first. That does
    // no harm, as both reach the record through the index.
    return noted(
        index,
        ForwardingTransfer::dataTask(
            std::move(request), [weak = recorder_, index, completion, maxDepth = maxDepth_](
                                    auto bytes, auto response, auto error) {
              if (auto recorder = weak.lock(); recorder && index) {
                std::string body;
                std::optional<Value> answer;
                if (bytes) {
                  // The text kept is cut at kAnswerBodyLimit, while the byte count passed on below
                  // is that of the whole answer: ten bytes over the limit are counted but not
                  // kept.
                  body.assign(bytes->begin(),
                              bytes->begin() + static_cast<std::ptrdiff_t>(std::min(
                                                   bytes->size(), RunRecorder::kAnswerBodyLimit)));
                  // Parsed whole, as the extension parses it: a long answer is explained by what
                  // the extension read, not by its first kilobytes.
                  answer = parseJsonValue(
                      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                      maxDepth);
                }
                recorder->transferEnded(
                    *index, response, error,
                    bytes ? std::optional<std::uint64_t>(bytes->size()) : std::nullopt,
                    std::move(body), std::move(answer));
              }
              // Comes after the recording, because these moves empty the values that
              // transferEnded() reads.
              if (completion) completion(std::move(bytes), std::move(response), std::move(error));
            }));
  }

  std::shared_ptr<URLSessionTask> downloadTask(DownloadRequest request,
                                               DownloadCompletion completion) override {
    std::optional<std::size_t> index;
    if (auto recorder = recorder_.lock()) {
      TransferRecord record;
      record.download = true;
      record.url = request.url;
      record.method = "GET";
      index = recorder->transferStarted(std::move(record));
    }
    return noted(
        index, ForwardingTransfer::downloadTask(
                   std::move(request),
                   [weak = recorder_, index, completion](auto location, auto response, auto error) {
                     if (auto recorder = weak.lock(); recorder && index) {
                       std::optional<std::uint64_t> bytes;
                       std::error_code code;
                       if (location) {
                         // The overload with an error code does not throw; a size that cannot be
                         // read leaves bytes empty instead of claiming 0.
                         const auto size = std::filesystem::file_size(*location, code);
                         if (!code) bytes = size;
                       }
                       recorder->transferEnded(*index, response, error, bytes, {}, std::nullopt,
                                               location ? firstBytesOf(*location) : std::string());
                     }
                     if (completion) {
                       completion(std::move(location), std::move(response), std::move(error));
                     }
                   }));
  }

 private:
  static std::string stringFromBytes(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }
  // Read before the extension's completion moves the file away.
  static std::string firstBytesOf(const std::string& path) {
    std::string start(kMediaSniffBytes, '\0');
    std::ifstream file(path, std::ios::binary);
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    // Shrinks the buffer to what was read: a file shorter than kMediaSniffBytes gives just its own
    // bytes, and one that cannot be opened gives an empty string.
    start.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return start;
  }
  // Keeps the task next to its record so that transfers() can later ask it whether the request
  // went out. The caller gets the same task back.
  std::shared_ptr<URLSessionTask> noted(std::optional<std::size_t> index,
                                        std::shared_ptr<URLSessionTask> task) {
    if (auto recorder = recorder_.lock(); recorder && index) recorder->transferTask(*index, task);
    return task;
  }

  std::weak_ptr<RunRecorder> recorder_;
  std::size_t maxDepth_;
};

// Notes listings and removals as centre calls with a start and an end; a delivery leaves a trace
// just when it fails. The inner centre's answers reach the caller unchanged.
class RecordingCenter : public NotificationCenter {
 public:
  // storePath: the file the centre keeps its list in, named when a delivery fails.
  RecordingCenter(std::shared_ptr<NotificationCenter> inner, std::weak_ptr<RunRecorder> recorder,
                  std::string storePath)
      : inner_(std::move(inner)),
        recorder_(std::move(recorder)),
        storePath_(std::move(storePath)) {}

  void getDeliveredNotifications(DeliveredCompletion completion) override {
    std::optional<std::size_t> index;
    if (auto recorder = recorder_.lock()) index = recorder->centerCallStarted("list");
    // The end is noted inside the completion, before the caller's own, so the recorded time leaves
    // out what the caller does with the list.
    inner_->getDeliveredNotifications(
        [weak = recorder_, index, completion](const std::vector<UNNotification>& delivered) {
          if (auto recorder = weak.lock(); recorder && index) {
            recorder->centerCallEnded(*index, delivered);
          }
          if (completion) completion(delivered);
        });
  }
  // The centre answers nothing about a removal: what it still lists afterwards tells whether
  // the removal was kept (its list could not be locked or written).
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override {
    auto recorder = recorder_.lock();
    // The 0 is a filler for a missing recorder and is not used: the method returns before the
    // index is needed.
    const auto index = recorder ? recorder->centerCallStarted("remove") : 0;
    inner_->removeDeliveredNotifications(identifiers);
    if (!recorder) return;
    std::vector<std::string> kept;
    // Asks the inner centre directly, so this check does not show up as a "list" call of the
    // extension. Removing a and b while the centre still lists b and c gives kept = {b}.
    for (const auto& notification : inner_->deliveredNotifications()) {
      const std::string& identifier = notification.request.identifier;
      if (std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end()) {
        kept.push_back(identifier);
      }
    }
    recorder->centerCallEnded(index, identifiers, kept);
    if (!kept.empty()) {
      std::string listed;
      for (const auto& identifier : kept) listed += (listed.empty() ? "" : ", ") + identifier;
      recorder->fileFailed({"remove", storePath_, "the notification centre still lists " + listed});
    }
  }
  Status addDeliveredNotification(const UNNotificationRequest& request) override {
    Status added = inner_->addDeliveredNotification(request);
    if (auto recorder = recorder_.lock(); recorder && !added) {
      recorder->fileFailed({"deliver", storePath_, added.reason()});
    }
    return added;
  }
  std::vector<UNNotification> deliveredNotifications() const override {
    return inner_->deliveredNotifications();
  }

 private:
  std::shared_ptr<NotificationCenter> inner_;
  std::weak_ptr<RunRecorder> recorder_;
  std::string storePath_;
};

// Whole writes are recorded; those that fail, and store locks that cannot be taken, with the
// file system's reason.
class RecordingFiles : public ForwardingFileSystem {
 public:
  // Each override first lets the inner file system act and then looks at the status, so recording
  // cannot change the result.
  RecordingFiles(std::shared_ptr<FileSystem> inner, std::weak_ptr<RunRecorder> recorder)
      : ForwardingFileSystem(std::move(inner)), recorder_(std::move(recorder)) {}

  Status createDirectory(const std::string& path) override {
    return noted(ForwardingFileSystem::createDirectory(path), "create folder", path);
  }
  // Both paths go into the one path field of the failure, since either may be the cause.
  Status moveItem(const std::string& from, const std::string& to) override {
    return noted(ForwardingFileSystem::moveItem(from, to), "move", from + " -> " + to);
  }
  Status writeFileAtomically(const std::string& path, const Bytes& bytes) override {
    return written(ForwardingFileSystem::writeFileAtomically(path, bytes), path);
  }
  Status writeFileAtomicallyUnsynced(const std::string& path, const Bytes& bytes) override {
    return written(ForwardingFileSystem::writeFileAtomicallyUnsynced(path, bytes), path);
  }
  void lockNotTaken(const std::string& lockPath, const Status& why) override {
    ForwardingFileSystem::lockNotTaken(lockPath, why);
    noted(why, "lock", lockPath).ignore();  // only recorded: the store answers its caller
  }
  Status appendToFile(const std::string& path, const Bytes& bytes) override {
    return noted(ForwardingFileSystem::appendToFile(path, bytes), "append", path);
  }
  // An unreadable store kept aside is named, so the user knows where the data went.
  void keptAside(const std::string& store, const std::string& copy,
                 const std::string& problem) override {
    ForwardingFileSystem::keptAside(store, copy, problem);
    if (auto recorder = recorder_.lock()) {
      recorder->fileFailed({"keep aside", store,
                            "it could not be read" + (problem.empty() ? "" : " (" + problem + ")") +
                                "; kept as " + copy});
    }
  }

 private:
  // Passes the status through untouched and records just failures, which lets the overrides wrap
  // their return value in it.
  Status noted(Status status, const char* operation, const std::string& path) {
    if (status) return status;
    if (auto recorder = recorder_.lock()) recorder->fileFailed({operation, path, status.reason()});
    return status;
  }
  // A successful write is listed by its path; a failed one is left to noted(). The status is
  // tested before it is moved into that call.
  Status written(Status status, const std::string& path) {
    if (auto recorder = recorder_.lock(); recorder && status) recorder->fileWritten(path);
    return noted(std::move(status), "write", path);
  }

  std::weak_ptr<RunRecorder> recorder_;
};

// The file the platform's centre keeps its list in, as far as it can be told.
std::string centerStorePath(const Platform& platform) {
  // The cast succeeds on the Linux centre itself, not on a wrapper around it; for another centre
  // the general phrase stands in for a path in failure messages.
  if (const auto* onDisk =
          dynamic_cast<const LinuxNotificationCenter*>(platform.notificationCenter.get())) {
    return onDisk->storePath();
  }
  return "the notification centre";
}

}  // namespace

Platform RunRecorder::watch(Platform platform) {
  // Needs a recorder owned by a shared_ptr, as RunDevice creates it; otherwise this pointer is
  // empty and nothing is recorded.
  std::weak_ptr<RunRecorder> self = weak_from_this();
  platform.transfer =
      std::make_shared<RecordingTransfer>(platform.transfer, self, platform.limits.maxValueDepth);
  // centerStorePath() is evaluated before the assignment, while the platform still holds the
  // unwrapped centre that the cast looks for.
  platform.notificationCenter = std::make_shared<RecordingCenter>(platform.notificationCenter, self,
                                                                  centerStorePath(platform));
  return platform;
}

// Separate from watch(), because the file system has to be wrapped while the platform is being
// built: RunDevice hands this function over as a hook before it calls makeLinuxPlatform().
std::function<std::shared_ptr<FileSystem>(std::shared_ptr<FileSystem>)> RunRecorder::fileWatcher() {
  std::weak_ptr<RunRecorder> self = weak_from_this();
  return [self](std::shared_ptr<FileSystem> files) -> std::shared_ptr<FileSystem> {
    return std::make_shared<RecordingFiles>(std::move(files), self);
  };
}

// A steady clock, so changes of the system time do not distort durations. beginPush() leaves
// start_ alone, so the times of a later push count on from the earlier ones.
double RunRecorder::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void RunRecorder::beginPush() {
  std::lock_guard lock(mutex_);
  // Must be added up before the lists are emptied. If the first push had transfers 0 to 2, the
  // base becomes 3: a late end for index 2 is dropped, and index 4 means slot 1 of the new push.
  firstTransfer_ += transfers_.size();
  firstCenterCall_ += centerCalls_.size();
  // Swapped with empty lists, so a push with many records leaves no capacity behind.
  std::vector<TransferRecord>().swap(transfers_);
  std::vector<std::shared_ptr<URLSessionTask>>().swap(tasks_);
  std::vector<CenterRecord>().swap(centerCalls_);
  std::vector<FileFailure>().swap(fileFailures_);
  std::vector<std::string>().swap(writtenFiles_);
  std::vector<ListedNotification>().swap(listed_);
  std::unordered_set<std::string>().swap(listedIdentifiers_);
}

std::size_t RunRecorder::transferStarted(TransferRecord record) {
  record.startedAt = elapsed();
  record.host = urlPart(record.url, UrlPart::kHost).value_or("");
  std::lock_guard lock(mutex_);
  transfers_.push_back(std::move(record));
  // An empty slot keeps tasks_ as long as transfers_, so the same position in both belongs to one
  // transfer; transferTask() fills it.
  tasks_.emplace_back();
  // Numbers run on across pushes: with a base of 3, the first transfer of this push gets 3 + 1 - 1
  // = 3.
  return firstTransfer_ + transfers_.size() - 1;
}

void RunRecorder::transferTask(std::size_t index, std::shared_ptr<URLSessionTask> task) {
  std::lock_guard lock(mutex_);
  if (index < firstTransfer_) return;  // an earlier push's
  tasks_.at(index - firstTransfer_) = std::move(task);
}

// Returns true as soon as each transfer of this push has an end, at once if there were none, and
// false if the limit passes first. The mutex is released during the wait, so transferEnded() can
// get in.
bool RunRecorder::waitForTransfers(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return transferEnded_.wait_for(lock, limit, [this] {
    return std::all_of(transfers_.begin(), transfers_.end(),
                       [](const TransferRecord& record) { return record.endedAt.has_value(); });
  });
}

void RunRecorder::transferEnded(std::size_t index, const std::optional<URLResponse>& response,
                                const std::optional<NSError>& error,
                                std::optional<std::uint64_t> bytes, std::string answerBody,
                                std::optional<Value> answer, std::string firstBytes) {
  // Read before the lock, so time spent waiting for the mutex does not count towards the transfer.
  const double now = elapsed();
  std::lock_guard lock(mutex_);
  // Notifying this early is enough: a waiter needs the mutex to check its condition, and by the
  // time it is released endedAt is set.
  transferEnded_.notify_all();
  if (index < firstTransfer_) return;  // an earlier push's, ended after its report
  TransferRecord& record = transfers_.at(index - firstTransfer_);
  record.firstBytes = std::move(firstBytes);
  record.endedAt = now;
  // A transfer that failed without a response keeps the status and type its record started with;
  // the error then tells the outcome.
  if (response) {
    record.status = response->statusCode;
    record.mimeType = response->mimeType;
  }
  record.error = error;
  record.bytes = bytes;
  record.answerBody = std::move(answerBody);
  record.answer = std::move(answer);
}

// Works like transferStarted(), with a base of its own: call numbers and transfer numbers are
// independent.
std::size_t RunRecorder::centerCallStarted(const std::string& call) {
  CenterRecord record;
  record.call = call;
  record.startedAt = elapsed();
  std::lock_guard lock(mutex_);
  centerCalls_.push_back(std::move(record));
  return firstCenterCall_ + centerCalls_.size() - 1;
}

// The end of a removal: identifiers are those asked for, kept those the centre still listed
// afterwards.
void RunRecorder::centerCallEnded(std::size_t index, std::vector<std::string> identifiers,
                                  std::vector<std::string> kept) {
  const double now = elapsed();
  std::lock_guard lock(mutex_);
  if (index < firstCenterCall_) return;  // an earlier push's
  CenterRecord& record = centerCalls_.at(index - firstCenterCall_);
  record.endedAt = now;
  record.identifiers = std::move(identifiers);
  record.kept = std::move(kept);
}

void RunRecorder::centerCallEnded(std::size_t index, const std::vector<UNNotification>& listed) {
  const double now = elapsed();
  std::lock_guard lock(mutex_);
  if (index < firstCenterCall_) return;  // an earlier push's listing
  centerCalls_.at(index - firstCenterCall_).endedAt = now;
  // A push lists the same notifications more than once: only the ones not seen yet are summed up.
  for (const auto& notification : listed) {
    const std::string& identifier = notification.request.identifier;
    // insert() reports false for an identifier already seen in this push, so the summary from its
    // first listing stands even if a later one differs.
    if (!listedIdentifiers_.insert(identifier).second) continue;
    ListedNotification summary{identifier, notification.request.content.title, Value::object()};
    const Value& info = notification.request.content.userInfo;
    // Copies two keys at most and leaves out the rest of what may be a large payload; user info
    // that is not an object gives an empty one.
    if (info.is_object()) {
      for (const char* key : {wire::kRid64, wire::kReplacedMarker}) {
        if (const auto found = info.find(key); found != info.end()) summary.userInfo[key] = *found;
      }
    }
    listed_.push_back(std::move(summary));
  }
}

std::vector<ListedNotification> RunRecorder::listedNotifications() const {
  std::lock_guard lock(mutex_);
  return listed_;
}

void RunRecorder::fileFailed(FileFailure failure) {
  std::lock_guard lock(mutex_);
  fileFailures_.push_back(std::move(failure));
}

// Keeps the order of the writes and repeats a path that is written twice.
void RunRecorder::fileWritten(const std::string& path) {
  std::lock_guard lock(mutex_);
  writtenFiles_.push_back(path);
}

std::vector<std::string> RunRecorder::writtenFiles() const {
  std::lock_guard lock(mutex_);
  return writtenFiles_;
}

// Asks the tasks at the time of the call, because whether a request went out can change after its
// record was opened. RunDevice::push therefore cancels and waits first. A transfer without a task
// yet keeps the record's own value, and the answer goes into the copies, not the stored records.
std::vector<TransferRecord> RunRecorder::transfers() const {
  std::lock_guard lock(mutex_);
  std::vector<TransferRecord> records = transfers_;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (tasks_[i]) records[i].requestSent = tasks_[i]->requestSent();
  }
  return records;
}

std::vector<CenterRecord> RunRecorder::centerCalls() const {
  std::lock_guard lock(mutex_);
  return centerCalls_;
}

// A copy taken under the lock, so the caller can go through it while other threads still add
// failures.
std::vector<FileFailure> RunRecorder::fileFailures() const {
  std::lock_guard lock(mutex_);
  return fileFailures_;
}

}  // namespace zelk::cli
