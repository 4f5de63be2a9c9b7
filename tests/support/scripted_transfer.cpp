/*
 * Starting a task records the call and a cancellable task object under one mutex and picks up the
 * delivery mode in force at that moment. Unless that mode is held, the script is then asked for an
 * outcome and deliver() runs the completion in the chosen way. A held task stores its completion
 * instead and never consults the script. Script and completions run with the mutex released, so
 * they may call back into this object.
 */
#include "tests/support/scripted_transfer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

namespace zelk::testing {

ScriptedTransfer::ScriptedTransfer(Script script, ScriptedDelivery delivery,
                                   std::string temporaryDirectory)
    : temporaryDirectory_(temporaryDirectory.empty()
                              ? std::filesystem::temp_directory_path().string()
                              : std::move(temporaryDirectory)),
      script_(std::move(script)),
      delivery_(delivery) {}

// queue_ is the last member declared and so the first destroyed: completions it still runs find
// the mutex and the lists alive.
ScriptedTransfer::~ScriptedTransfer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out under the lock and joined outside it, since a completion still
    // running may need the mutex to finish.
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

void ScriptedTransfer::setScript(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void ScriptedTransfer::setDelivery(ScriptedDelivery delivery) {
  std::lock_guard lock(mutex_);
  delivery_ = delivery;
}

ScriptedOutcome ScriptedTransfer::failure(std::int64_t code, std::string description) {
  ScriptedOutcome outcome;
  outcome.error = NSError{NSURLErrorDomain, code, std::move(description)};
  return outcome;
}

ScriptedOutcome ScriptedTransfer::outcomeFor(const ScriptedCall& call) const {
  Script script;
  {
    // The script is copied so that it runs unlocked; a setScript() meanwhile affects later tasks,
    // not this one.
    std::lock_guard lock(mutex_);
    script = script_;
  }
  return script ? script(call) : failure(url_error::kUnknown, "no script");
}

// The mode is passed in rather than read from delivery_, so one task keeps one mode even if
// setDelivery() is called while its script runs.
void ScriptedTransfer::deliver(std::function<void()> work, ScriptedDelivery delivery) {
  switch (delivery) {
    case ScriptedDelivery::kAtOnce:
      work();
      return;
    case ScriptedDelivery::kOnQueue:
      queue_.async(std::move(work));
      return;
    case ScriptedDelivery::kOnThread: {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(work));
      return;
    }
    case ScriptedDelivery::kHeld:
      return;  // the caller stored the completion
  }
}

std::shared_ptr<URLSessionTask> ScriptedTransfer::dataTask(URLRequest request,
                                                           DataCompletion completion) {
  ScriptedCall call{false, request.url, request.method, request.timeoutInterval, request.body};
  auto task = std::make_shared<Task>();
  ScriptedDelivery delivery;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    tasks_.push_back(task);
    delivery = delivery_;
    // Stored in the same locked step as the call, so a test woken by waitForCalls(1) already finds
    // heldData(0).
    if (delivery == ScriptedDelivery::kHeld) heldData_.push_back(completion);
    callsChanged_.notify_all();
  }
  if (delivery == ScriptedDelivery::kHeld) return task;
  // The script runs on the caller's thread in every mode; only the completion moves to the queue
  // or a thread.
  ScriptedOutcome outcome = outcomeFor(call);
  deliver(
      [completion = std::move(completion), outcome = std::move(outcome)] {
        completion(outcome.body, outcome.response, outcome.error);
      },
      delivery);
  // With kAtOnce the completion has already run before the caller receives the task.
  return task;
}

std::shared_ptr<URLSessionTask> ScriptedTransfer::downloadTask(DownloadRequest request,
                                                               DownloadCompletion completion) {
  ScriptedCall call{true, request.url, "GET", 0, {}};
  auto task = std::make_shared<Task>();
  ScriptedDelivery delivery;
  std::size_t number = 0;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    tasks_.push_back(task);
    delivery = delivery_;
    // Numbered under the lock so that concurrent downloads get different files; the first is
    // "scripted-download-1", and held downloads use up numbers too.
    number = ++files_;
    if (delivery == ScriptedDelivery::kHeld) heldDownloads_.push_back(completion);
    callsChanged_.notify_all();
  }
  if (delivery == ScriptedDelivery::kHeld) return task;
  ScriptedOutcome outcome = outcomeFor(call);
  std::optional<std::string> location;
  if (outcome.fileText) {
    location = temporaryDirectory_ + "/scripted-download-" + std::to_string(number);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // completion can open it.
    std::ofstream(*location, std::ios::binary) << *outcome.fileText;
  }
  deliver(
      [completion = std::move(completion), outcome = std::move(outcome), location] {
        completion(location, outcome.response, outcome.error);
        if (location) std::remove(location->c_str());  // lives only until the completion returns
      },
      delivery);
  return task;
}

bool ScriptedTransfer::waitForCalls(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so calls already recorded count; the wait releases the
  // mutex so that new ones can be added.
  return callsChanged_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

std::vector<ScriptedCall> ScriptedTransfer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::shared_ptr<ScriptedTransfer::Task> ScriptedTransfer::task(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return tasks_.at(index);
}

// Counts held data tasks only: if a held download comes first and a held data task second, the
// latter is task(1) but heldData(0). An index not reached yet throws std::out_of_range.
Transfer::DataCompletion ScriptedTransfer::heldData(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return heldData_.at(index);
}

Transfer::DownloadCompletion ScriptedTransfer::heldDownload(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return heldDownloads_.at(index);
}

}  // namespace zelk::testing
