// The common request parameters: the settings' texts and the device's facts, in the order and
// kinds the push server expects.
#include "zelkpush/settings/common_params.h"

#include <memory>
#include <utility>
#include <vector>

#include "zelkpush/base/typed_access.h"
#include "zelkpush/platform/url_text.h"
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

using Settings = ZELKPushRetrieve::Settings;

std::string settingText(const Settings& settings, const char* key) {
  return textForm(settings.objectForKey(key)).value_or("");
}

// The device and locale facts the parameters carry.
struct DeviceParams {
  std::string region;
  std::string appVersion;
  std::string systemName;
  std::string systemVersion;
  std::string locale;
};

DeviceParams deviceParams(const Device* device) {
  DeviceParams params;
  if (!device) return params;
  const DeviceFacts& facts = device->facts();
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
Value settingValue(const Settings& settings, const char* key) {
  auto stored = settings.objectForKey(key);
  if (!stored || stored->is_null() || isDateValue(*stored)) return "";
  return std::move(*stored);
}

}  // namespace

std::string commonQueryString(const ZELKPushRetrieve* retrieve, const Device* device) {
  if (!retrieve || !retrieve->appGroupsIdentifier()) return "";
  const Settings settings = retrieve->appGroupSettings();
  const DeviceParams facts = deviceParams(device);
  const std::vector<std::pair<const char*, std::string>> fields = {
      {wire::common::kLanguage, settingText(settings, ZELKPushExtensionLanguageKey)},
      {wire::common::kRegion, facts.region},
      {wire::common::kDeviceId, settingText(settings, ZELKPushExtensionDeviceIDKey)},
      {wire::common::kAid, settingText(settings, ZELKPushExtensionAppIDKey)},
      {wire::common::kPushSdkVersion, kZELKPushSDKVersion},
      {wire::common::kAppVersion, facts.appVersion},
      {wire::common::kOs, "iOS"},
      {wire::common::kOsVersion, facts.systemVersion},
      {wire::common::kAppLanguage, settingText(settings, ZELKPushExtensionAppLanguageKey)},
      {wire::common::kAppRegion, settingText(settings, ZELKPushExtensionAppRegionKey)},
      {wire::common::kCarrierRegion, settingText(settings, ZELKPushExtensionCarrierRegionKey)},
      {wire::common::kLocale, facts.locale},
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

Value commonParams(const ZELKPushRetrieve* retrieve, const Device* device) {
  if (!retrieve || !retrieve->appGroupsIdentifier()) return Value::object();
  return commonParams(retrieve, retrieve->appGroupSettings(), device);
}

Value commonParams(const ZELKPushRetrieve* retrieve, const Settings& settings,
                   const Device* device) {
  Value params = Value::object();
  if (!retrieve || !retrieve->appGroupsIdentifier()) return params;
  const DeviceParams facts = deviceParams(device);
  params[wire::common::kLanguage] = settingValue(settings, ZELKPushExtensionLanguageKey);
  params[wire::common::kRegion] = facts.region;
  setIfPresent(params, wire::common::kDeviceId,
               idParameter(settings.objectForKey(ZELKPushExtensionDeviceIDKey)));
  setIfPresent(params, wire::common::kAid,
               idParameter(settings.objectForKey(ZELKPushExtensionAppIDKey)));
  params[wire::common::kPushSdkVersion] = kZELKPushSDKVersion;
  params[wire::common::kAppVersion] = facts.appVersion;
  params[wire::common::kOs] = facts.systemName;
  params[wire::common::kOsVersion] = facts.systemVersion;
  params[wire::common::kAppLanguage] = settingValue(settings, ZELKPushExtensionAppLanguageKey);
  params[wire::common::kAppRegion] = settingValue(settings, ZELKPushExtensionAppRegionKey);
  params[wire::common::kCarrierRegion] = settingValue(settings, ZELKPushExtensionCarrierRegionKey);
  params[wire::common::kLocale] = facts.locale;
  params[wire::common::kDeviceBrand] = "Apple";
  return params;
}

}  // namespace zelk
