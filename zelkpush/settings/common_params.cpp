// The common request parameters every push-server request carries: as a query string appended to
// the URL and, for the show event, as body parameters. Values are read afresh on every call.
#include <curl/curl.h>

#include <memory>
#include <utility>
#include <vector>

#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/pipeline/typed_access.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {

namespace {

// The text form of a stored setting: text as is, a number as its decimal text; other kinds
// (lists, dictionaries) as their JSON text. Stored text need not be valid UTF-8: broken bytes
// become U+FFFD instead of making the JSON writer throw.
std::optional<std::string> textForm(const std::optional<Value>& value) {
  // A date is neither text nor a number: like an absent setting.
  if (!value || value->is_null() || isDateValue(*value)) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number() || value->is_boolean()) return numberDescription(*value);
  return value->dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string settingText(const ZELKPushRetrieve& retrieve, const char* key) {
  return textForm(retrieve.appGroupObjectForKey(key)).value_or("");
}

// Percent-encodes a query value so "&", "=", spaces and the like cannot change the query.
std::string percentEncoded(const std::string& value) {
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())), &curl_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

// The device and locale facts the parameters carry.
struct DeviceParams {
  std::string region;
  std::string appVersion;
  std::string systemName;
  std::string systemVersion;
  std::string locale;
};

DeviceParams deviceParams(const Platform& platform) {
  DeviceParams params;
  if (!platform.device) return params;
  const DeviceFacts& facts = platform.device->facts();
  params.region = facts.regionCode.value_or("");
  params.appVersion = facts.shortVersion.value_or("");
  params.systemName = facts.systemName;
  params.systemVersion = facts.systemVersion;
  if (!facts.preferredLanguages.empty()) params.locale = facts.preferredLanguages.front();
  return params;
}

// An id for the body parameters: the integer parse of the stored value's text form, the same
// text the query string carries, so the two agree and out-of-range values clamp instead of
// wrapping. Absent counts as "0"; empty text leaves the entry out.
std::optional<Value> idParameter(const std::optional<Value>& stored) {
  const std::string text = textForm(stored).value_or("0");
  if (text.empty()) return std::nullopt;
  return Value(integerParse(text));
}

// A setting for the body parameters in the kind the host stored it (a number stays a number);
// "" when absent.
Value settingValue(const ZELKPushRetrieve& retrieve, const char* key) {
  auto stored = retrieve.appGroupObjectForKey(key);
  if (!stored || stored->is_null() || isDateValue(*stored)) return "";
  return std::move(*stored);
}

}  // namespace

std::optional<std::string> ZELKPushExtension::hostURLString() const {
  std::lock_guard lock(mutex_);
  return hostURLString_;
}

void ZELKPushExtension::setHostURLString(std::optional<std::string> host) {
  std::lock_guard lock(mutex_);
  hostURLString_ = std::move(host);
}

std::string ZELKPushExtension::commonQueryString() const {
  if (!retrieve_ || !retrieve_->appGroupsIdentifier()) return "";
  const ZELKPushRetrieve& retrieve = *retrieve_;
  const DeviceParams device = deviceParams(platform_);
  const std::vector<std::pair<const char*, std::string>> fields = {
      {"language", settingText(retrieve, ZELKPushExtensionLanguageKey)},
      {"region", device.region},
      {"device_id", settingText(retrieve, ZELKPushExtensionDeviceIDKey)},
      {"aid", settingText(retrieve, ZELKPushExtensionAppIDKey)},
      {"push_sdk_version", kZELKPushSDKVersion},
      {"app_version", device.appVersion},
      {"os", "iOS"},
      {"os_version", device.systemVersion},
      {"app_language", settingText(retrieve, ZELKPushExtensionAppLanguageKey)},
      {"app_region", settingText(retrieve, ZELKPushExtensionAppRegionKey)},
      {"carrier_region", settingText(retrieve, ZELKPushExtensionCarrierRegionKey)},
      {"locale", device.locale},
  };
  std::string query;
  for (const auto& [name, value] : fields) {
    query += query.empty() ? "?" : "&";
    query += name;
    query += '=';
    query += percentEncoded(value);
  }
  return query;
}

Value ZELKPushExtension::commonParams() const {
  Value params = Value::object();
  if (!retrieve_ || !retrieve_->appGroupsIdentifier()) return params;
  const ZELKPushRetrieve& retrieve = *retrieve_;
  const DeviceParams device = deviceParams(platform_);
  params["language"] = settingValue(retrieve, ZELKPushExtensionLanguageKey);
  params["region"] = device.region;
  zelkpush_setObject(params, "device_id",
                     idParameter(retrieve.appGroupObjectForKey(ZELKPushExtensionDeviceIDKey)));
  zelkpush_setObject(params, "aid",
                     idParameter(retrieve.appGroupObjectForKey(ZELKPushExtensionAppIDKey)));
  params["push_sdk_version"] = kZELKPushSDKVersion;
  params["app_version"] = device.appVersion;
  params["os"] = device.systemName;
  params["os_version"] = device.systemVersion;
  params["app_language"] = settingValue(retrieve, ZELKPushExtensionAppLanguageKey);
  params["app_region"] = settingValue(retrieve, ZELKPushExtensionAppRegionKey);
  params["carrier_region"] = settingValue(retrieve, ZELKPushExtensionCarrierRegionKey);
  params["locale"] = device.locale;
  params["device_brand"] = "Apple";
  return params;
}

}  // namespace zelk
