// ServiceHost: one push through the extension the way a device runs it. The main queue is the
// platform's own serial queue, which runs on its thread for as long as the platform lives; the
// extension's entry runs on a fresh worker thread so it is never the main queue.
#include "zelkpush/host/service_host.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "zelkpush/base/typed_access.h"
#include "zelkpush/entry/notification_service.h"

namespace zelk {

namespace {

constexpr double kLongestBudget = 7 * 24 * 3600.0;

std::optional<UNNotificationSound> soundFromAps(const Value& aps) {
  const auto soundName = [](const std::string& name) -> std::optional<UNNotificationSound> {
    if (name.empty()) return std::nullopt;
    if (name == "default") return UNNotificationSound::defaultSound();
    return UNNotificationSound::soundNamed(name);
  };
  if (std::optional<Value> sound = dictionaryAt(aps, "sound")) {
    // The critical-alert form: {"name": ..., "critical": 1, "volume": 0 to 1}.
    std::optional<UNNotificationSound> named = soundName(stringOr(*sound, "name", ""));
    if (named && integerOr(*sound, "critical") == 1) {
      named->critical = true;
      const std::optional<Value> volume = numberOr(*sound, "volume", Value(1.0));
      const double level = volume && volume->is_number() ? volume->get<double>() : 1.0;
      named->volume = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 1.0;
    }
    return named;
  }
  const auto it = aps.find("sound");
  if (it != aps.end() && it->is_string()) return soundName(it->get<std::string>());
  return std::nullopt;
}

std::optional<std::string> textOf(const Value& dict, const char* key) {
  const auto it = dict.find(key);
  if (it == dict.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The arguments of a localisation key: an array of texts (numbers are taken as their decimal
// text, anything else as empty text).
std::vector<std::string> localizationArgs(const Value& alert, const char* key) {
  std::vector<std::string> args;
  const std::optional<Value> list = arrayAt(alert, key);
  if (!list) return args;
  for (const Value& item : *list) {
    const Value holder = {{"item", item}};
    args.push_back(stringOr(holder, "item", ""));
  }
  return args;
}

// The plain text under textKey (only text: a device ignores a number or anything else there),
// unless a localisation key is given: then the strings table's
// format for it (or the key itself) with its arguments filled in.
std::string alertText(const Value& alert, const char* textKey, const char* locKey,
                      const char* argsKey, const StringsTable& strings) {
  if (std::optional<std::string> key = textOf(alert, locKey)) {
    return strings.localized(*key, localizationArgs(alert, argsKey));
  }
  return textOf(alert, textKey).value_or("");
}

void presentationFromAps(const Value& aps, UNNotificationContent& content) {
  content.threadIdentifier = textOf(aps, "thread-id").value_or("");
  content.categoryIdentifier = textOf(aps, "category").value_or("");
  content.interruptionLevel = interruptionLevelNamed(textOf(aps, "interruption-level").value_or(""))
                                  .value_or(UNNotificationInterruptionLevel::Active);
  const auto score = aps.find("relevance-score");
  if (score != aps.end() && score->is_number()) {
    const double value = score->get<double>();
    content.relevanceScore = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
  }
  content.targetContentIdentifier = textOf(aps, "target-content-id");
}

// A number as the badge; floats and integers beyond the 64-bit range are clamped like every
// other number-to-integer read (a plain cast of 3e300 is undefined behaviour).
std::optional<std::int64_t> badgeFromAps(const Value& aps) {
  const auto it = aps.find("badge");
  if (it == aps.end() || !it->is_number()) return std::nullopt;
  return integerOr(aps, "badge");
}

Value apsOf(const Value& payload) {
  if (!payload.is_object()) return Value::object();
  return dictionaryAt(payload, "aps").value_or(Value::object());
}

// What the content handler received, handed from whichever thread calls it to the host.
struct Delivery {
  std::mutex mutex;
  std::condition_variable delivered;
  bool called = false;
  std::thread::id caller;
  std::optional<UNNotificationContent> content;
  std::optional<NSError> error;
};

}  // namespace

struct ServiceHost::Worker {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

ServiceHost::ServiceHost(Platform platform, std::shared_ptr<NotificationService> service)
    : platform_(std::move(platform)), service_(std::move(service)) {}

// The worker holds what it uses, so it may outlive the host; nothing to wait for here.
ServiceHost::~ServiceHost() = default;

UNNotificationRequest ServiceHost::requestFromPayload(const Value& payload, std::string identifier,
                                                      const StringsTable& strings) {
  UNNotificationRequest request;
  request.identifier = std::move(identifier);
  UNNotificationContent& content = request.content;
  content.userInfo = payload.is_object() ? payload : Value::object();

  const Value aps = apsOf(payload);
  if (std::optional<Value> alert = dictionaryAt(aps, "alert")) {
    content.title = alertText(*alert, "title", "title-loc-key", "title-loc-args", strings);
    content.subtitle =
        alertText(*alert, "subtitle", "subtitle-loc-key", "subtitle-loc-args", strings);
    content.body = alertText(*alert, "body", "loc-key", "loc-args", strings);
  } else if (const auto it = aps.find("alert"); it != aps.end() && it->is_string()) {
    content.body = it->get<std::string>();
  }
  content.sound = soundFromAps(aps);
  content.badge = badgeFromAps(aps);
  presentationFromAps(aps, content);
  return request;
}

ServiceHostResult ServiceHost::receive(const Value& payload, const std::string& identifier) {
  ServiceHostResult result;
  result.requestIdentifier = identifier;
  // No push service carries a payload nested this deep; copying or storing it would recurse once
  // per level, so it is refused before anything is made of it.
  if (!isWithinDepth(payload, platform_.limits.maxValueDepth)) {
    result.error = payloadTooDeepError(platform_.limits.maxValueDepth);
    return result;
  }
  const UNNotificationRequest request = requestFromPayload(payload, identifier, strings_);
  const DeviceReading reading = readPush(payload, request.content);
  result.presentation = reading.presentation;
  // A push with nothing to show is not delivered; the extension never sees it.
  if (reading.presentation != PushPresentation::kAlert) return result;

  // A push that does not ask for modification is shown as it came, without the extension.
  if (!reading.runsExtension) {
    result.delivered = true;
    result.content = request.content;
    // Handed to the centre either way; a list it could not write is seen by a watching file
    // system, which reports it with its reason.
    platform_.notificationCenter->addDeliveredNotification(request).ignore();
    return result;
  }

  result.ranExtension = true;
  auto delivery = std::make_shared<Delivery>();
  std::weak_ptr<NotificationService> weakService = service_;
  NotificationService::ContentHandler handler = [delivery,
                                                 weakService](const UNNotificationContent& shown) {
    std::optional<NSError> error;
    if (std::shared_ptr<NotificationService> service = weakService.lock()) {
      error = service->pipelineError();
    }
    {
      std::lock_guard lock(delivery->mutex);
      if (delivery->called) return;
      delivery->called = true;
      delivery->caller = std::this_thread::get_id();
      delivery->content = shown;
      delivery->error = std::move(error);
    }
    // After the lock is released (the host does not wake only to wait for it); the handler's
    // share keeps the delivery alive.
    delivery->delivered.notify_all();
  };

  auto worker = std::make_shared<Worker>();
  worker_ = worker;
  threads_.run([service = service_, request, handler, worker] {
    service->didReceiveNotificationRequest(request, handler);
    {
      std::lock_guard lock(worker->mutex);
      worker->done = true;
    }
    worker->finished.notify_all();
  });

  bool inTime = false;
  {
    // Clamped so that an absurd budget cannot overflow the clock arithmetic.
    const double budget = std::clamp(
        announcedWait(platform_, WaitKind::kServiceBudget, platform_.timeouts.serviceTimeBudget),
        0.0, kLongestBudget);
    std::unique_lock lock(delivery->mutex);
    inTime = delivery->delivered.wait_for(lock, std::chrono::duration<double>(budget),
                                          [&] { return delivery->called; });
  }
  if (!inTime) {
    service_->serviceExtensionTimeWillExpire();
    // The time is up: as the system ends an extension's work then, the transfers still under way
    // are cancelled (an attachment download has no bound of its own). The request then ends at
    // once, still sending its report, and the next request is not held up behind it.
    platform_.transfer->cancelAll();
  }

  {
    std::lock_guard lock(delivery->mutex);
    if (!delivery->called) {
      // The time ran out and the extension delivered nothing, not even through the expiry call
      // (it had not yet taken the request, or had no content to give): the push is shown as it
      // came, as a device does. A completion arriving later finds the delivery taken.
      delivery->called = true;
      delivery->caller = std::this_thread::get_id();
      delivery->content = request.content;
    }
    result.delivered = true;
    // The expiry call is the only call this thread makes into the extension.
    result.expired = delivery->caller == std::this_thread::get_id();
    result.content = delivery->content;
    if (!result.expired) result.error = delivery->error;
  }
  // As above: a list the centre could not write is reported by a watching file system.
  platform_.notificationCenter
      ->addDeliveredNotification(UNNotificationRequest{identifier, *result.content})
      .ignore();
  return result;
}

bool ServiceHost::waitForWorker(double seconds) {
  const std::shared_ptr<Worker> worker = worker_;
  if (!worker) return true;
  std::unique_lock lock(worker->mutex);
  return worker->finished.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [&] { return worker->done; });
}

}  // namespace zelk
