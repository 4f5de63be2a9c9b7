// ServiceHost: plays the operating system's part for one push at a time. It turns an APNs payload
// into a notification request, runs the extension's entry on a worker thread (never the main
// queue; the thread the previous push left idle when there is one), grants it the time budget, asks
// for the best content when the budget runs out, and adds the delivered content to the notification
// centre. Call receive() from one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "zelkpush/base/strings_table.h"
#include "zelkpush/host/device_model.h"
#include "zelkpush/host/request_threads.h"
#include "zelkpush/platform/notification_content.h"
#include "zelkpush/platform/platform.h"

namespace zelk {

class NotificationService;

// What became of one push.
struct ServiceHostResult {
  std::string requestIdentifier;
  bool delivered = false;  // a content was shown
  // What the device makes of the push: a push that shows no alert (a background push, a badge
  // or a sound alone, nothing at all) is not delivered and never reaches the extension.
  PushPresentation presentation = PushPresentation::kNothing;
  bool ranExtension = false;  // the push was handed to the extension
  // The budget ran out first: the content came through the time-expiry call, or it is the
  // content as pushed because the extension gave none.
  bool expired = false;
  std::optional<UNNotificationContent> content;
  std::optional<NSError> error;  // the error the pipeline passed with the content
};

class ServiceHost {
 public:
  // service: the extension's entry (made with std::make_shared).
  ServiceHost(Platform platform, std::shared_ptr<NotificationService> service);
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // The request a device builds from an APNs payload: title, subtitle and body from
  // "aps"."alert" (a dictionary, or a string that is the body; a localisation key and its
  // arguments, looked up in the app's strings table, win over the plain text), the sound from
  // "aps"."sound" (a name, or a dictionary for a critical alert), the badge, the thread,
  // category, interruption level, relevance score and target content id, and the whole payload
  // as user info.
  static UNNotificationRequest requestFromPayload(const Value& payload, std::string identifier,
                                                  const StringsTable& strings = {});
  // Delivers one push and returns once a content was delivered or the budget ran out (and the
  // expiry call returned; the platform's transfers still under way are then cancelled). A push
  // that shows no alert is not delivered (readPush). One that shows an alert without asking for
  // modification is shown as it came; one that asks is handed to the extension and delivered: when
  // the extension gave nothing by the end of the budget, the content as pushed is shown and the
  // result says it expired. The extension's worker may go on with its bounded steps afterwards.
  ServiceHostResult receive(const Value& payload, const std::string& identifier);

  // The app's strings table for localised alerts (empty: every key is its own format).
  void setStringsTable(StringsTable strings) { strings_ = std::move(strings); }

  // Waits at most the given seconds for the last worker thread to return; true when it has.
  bool waitForWorker(double seconds);

 private:
  struct Worker;

  Platform platform_;
  std::shared_ptr<NotificationService> service_;
  std::shared_ptr<Worker> worker_;
  RequestThreads threads_;
  StringsTable strings_;
};

}  // namespace zelk
