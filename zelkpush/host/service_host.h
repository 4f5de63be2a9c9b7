// ServiceHost: plays the operating system's part for one push at a time. It turns an APNs payload
// into a notification request, runs the extension's entry on a worker thread (never the main
// queue), grants it the time budget, asks for the best content when the budget runs out, and adds
// the delivered content to the notification centre. Call receive() from one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "zelkpush/platform/notification_content.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/base/strings_table.h"

namespace zelk {

class NotificationService;

// What became of one push.
struct ServiceHostResult {
  std::string requestIdentifier;
  bool delivered = false;  // a content was shown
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
  // True when "aps"."mutable-content" is 1: only then does the extension run.
  static bool asksForModification(const Value& payload);

  // Delivers one push and returns once a content was delivered or the budget ran out (and the
  // expiry call returned; the platform's transfers still under way are then cancelled). Every
  // push that asks for modification is delivered: when the extension gave nothing by the end of
  // the budget, the content as pushed is shown and the result says it expired. The extension's
  // worker may go on with its bounded steps afterwards.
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
  StringsTable strings_;
};

}  // namespace zelk
