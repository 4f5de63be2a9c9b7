// Test support: the one scriptable fake transfer service. Each task is recorded, then ended the
// way the script says: at once on the caller's thread, on the fake's own serial queue, on a
// thread of its own, or held until the test ends it (long after a wait, for late completions).
// A download's outcome may carry file text: the fake writes a temporary file that lives only
// until the completion returns, as the real service's does. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zelkpush/platform/dispatch.h"
#include "zelkpush/platform/transfer.h"

namespace zelk::testing {

// One task as the fake received it.
struct ScriptedCall {
  bool download = false;
  std::string url;
  std::string method;  // "GET" for downloads
  double timeoutInterval = 0;
  Bytes body;
};

// How a task ends. Data tasks get `body`; downloads get a file holding `fileText` (none without).
struct ScriptedOutcome {
  std::optional<Bytes> body;
  std::optional<std::string> fileText;
  std::optional<URLResponse> response;
  std::optional<NSError> error;
};

enum class ScriptedDelivery { kAtOnce, kOnQueue, kOnThread, kHeld };

class ScriptedTransfer : public Transfer {
 public:
  using Script = std::function<ScriptedOutcome(const ScriptedCall&)>;

  class Task : public URLSessionTask {
   public:
    void cancel() override { cancelled = true; }
    std::atomic<bool> cancelled{false};
  };

  // Without a script every task fails with kUnknown; downloads write their files into
  // `temporaryDirectory` (the system's temporary directory when empty).
  explicit ScriptedTransfer(Script script = {},
                            ScriptedDelivery delivery = ScriptedDelivery::kAtOnce,
                            std::string temporaryDirectory = "");
  ~ScriptedTransfer() override;  // joins the completion threads, drains the queue

  void setScript(Script script);
  void setDelivery(ScriptedDelivery delivery);

  std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataCompletion completion) override;
  std::shared_ptr<URLSessionTask> downloadTask(DownloadRequest request,
                                               DownloadCompletion completion) override;
  void cancelAll() override {}

  std::vector<ScriptedCall> calls() const;
  // Waits until at least `count` tasks have started; false after the timeout.
  bool waitForCalls(std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::shared_ptr<Task> task(std::size_t index) const;
  // The completions of held data tasks and downloads, in arrival order; a test may call one
  // whenever (and as often as) it likes.
  DataCompletion heldData(std::size_t index) const;
  DownloadCompletion heldDownload(std::size_t index) const;

  // An outcome that fails with the given error and no response.
  static ScriptedOutcome failure(std::int64_t code, std::string description);

 private:
  void deliver(std::function<void()> work, ScriptedDelivery delivery);
  ScriptedOutcome outcomeFor(const ScriptedCall& call) const;

  std::string temporaryDirectory_;
  mutable std::mutex mutex_;
  std::condition_variable callsChanged_;
  Script script_;
  ScriptedDelivery delivery_;
  std::vector<ScriptedCall> calls_;
  std::vector<std::shared_ptr<Task>> tasks_;
  std::vector<DataCompletion> heldData_;
  std::vector<DownloadCompletion> heldDownloads_;
  std::vector<std::thread> threads_;
  std::size_t files_ = 0;
  SerialQueue queue_{"test.scripted-transfer"};
};

}  // namespace zelk::testing
