// Fuzz target: a push payload (JSON text, or any Value the decoder builds) through the request a
// device makes of it, the payload model, every typed accessor, the communication info and the
// clean-ups that make values fit for JSON and property lists. Nothing may crash or throw, and the
// payload model must keep its promises (only non-empty texts, only URLs the strict check takes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zelkpush/base/property_list.h"
#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/communication/communication_info.h"
#include "zelkpush/features/payload_model.h"
#include "zelkpush/features/value_cleanup.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/notification_content.h"

namespace zelk::fuzz {
namespace {

// The keys a decoded payload is made of: the alert's, "content", and every key the extension
// reads, top level and inside "apns_avatar_arg" (in the order the corpus was made with).
const std::vector<std::string> kKeys = [] {
  std::vector<std::string> keys = {"aps",      "alert", "title", "body",
                                   "subtitle", "sound", "badge", "mutable-content"};
  keys.insert(keys.end(), std::begin(wire::kPayloadKeys), std::end(wire::kPayloadKeys));
  keys.insert(std::find(keys.begin(), keys.end(), wire::kNewAlert) + 1, "content");
  keys.insert(keys.end(), std::begin(wire::avatar::kAll), std::end(wire::avatar::kAll));
  return keys;
}();

void readEveryWay(const Value& dictionary, std::string_view key) {
  dictionaryAt(dictionary, key);
  arrayAt(dictionary, key).value_or(Value::array());
  stringOr(dictionary, key, "default");
  integerOr(dictionary, key, -1);
  boolOr(dictionary, key, true);
  numberOr(dictionary, key, Value(0));
}

void checkPayloadModel(const Value& payload) {
  const ZELKPushPayloadInfo info = ZELKPushPayloadInfo::payloadInfoWithDictionary(payload);
  if (const auto& alert = info.alertInfo()) {
    require(!alert->title || !alert->title->empty(), "an empty alert title was taken");
    require(!alert->content || !alert->content->empty(), "an empty alert content was taken");
  }
  if (const auto& url = info.attachmentURL()) {
    require(isValidURLString(*url), "an attachment URL the strict check refuses was taken");
  }
  // A copy is independent of its source.
  const auto titleBefore = info.alertInfo() ? info.alertInfo()->title : std::nullopt;
  ZELKPushPayloadInfo copy = info;
  copy.setAlertInfo(ZELKPushNewAlertInfo{std::string("changed"), std::nullopt});
  copy.setAttachmentURL(std::nullopt);
  require((info.alertInfo() ? info.alertInfo()->title : std::nullopt) == titleBefore,
          "a copy of the payload model shares its alert with the source");
}

void checkCommunicationInfo(const Value& payload) {
  std::optional<Value> arguments;
  if (payload.is_object() && payload.contains(kZELKPushCommunicationArgKey)) {
    arguments = payload.at(kZELKPushCommunicationArgKey);
  }
  const auto info = ZELKPushCommunicationInfo::payloadInfoWithDictionary(arguments);
  if (!arguments || !arguments->is_object()) {
    require(!info.isCommunication() && info.messageType() == 0,
            "a communication info came from something that is no dictionary");
  } else {
    require(info.messageType() == 1 || info.messageType() == 2, "message type out of range");
    require(info.speakableGroupName().has_value() == (info.conversationType() == 1),
            "group name present without a group conversation");
  }
  // The payload itself read as the arguments, so every key of the table meets every kind.
  ZELKPushCommunicationInfo::payloadInfoWithDictionary(payload);
}

// A payload nested past the depth limit (JSON text builds one without recursion): the host
// refuses it before copying it, and the clean-ups and the writer stop at the limit.
void checkRefusedAsTooDeep(const Value& payload) {
  const std::size_t limit = Limits{}.maxValueDepth;
  static const FuzzPlatform fuzzPlatform = makeFuzzPlatform();
  ServiceHost host(fuzzPlatform.platform, nullptr);  // never reached: the host refuses first
  const ServiceHostResult result = host.receive(payload, "fuzz-deep");
  require(!result.delivered && result.error.has_value(), "a payload too deep was taken");
  require(!xmlPropertyListFromValue(payload).has_value(), "a value too deep was written");
  require(isWithinDepth(jsonRepresentableValue(payload), limit),
          "a clean-up kept a value too deep");
  if (auto storable = propertyListStorableValue(payload)) {
    require(isWithinDepth(*storable, limit), "a clean-up kept a value too deep");
  }
}

}  // namespace
}  // namespace zelk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  using namespace zelk::fuzz;
  const Value payload = valueFromInput(data, size, kKeys);
  if (!isWithinDepth(payload, Limits{}.maxValueDepth)) {
    // Too deep to copy or print: the guards must refuse it without recursing.
    checkRefusedAsTooDeep(payload);
    return 0;
  }

  for (const std::string& key : kKeys) readEveryWay(payload, key);
  if (payload.is_object()) {
    for (const auto& [key, value] : payload.items()) {
      readEveryWay(payload, key);
      readEveryWay(value, key);
    }
  }

  checkPayloadModel(payload);
  checkCommunicationInfo(payload);

  // What a device builds from the payload, and the content's stored form.
  const UNNotificationRequest request = ServiceHost::requestFromPayload(payload, "fuzz");
  contentToJson(request.content);

  // The clean-ups: their results must really fit their writers.
  const Value forJson = jsonRepresentableValue(payload);
  forJson.dump();  // throws (and so aborts the run) on text that is not valid UTF-8
  if (auto storable = propertyListStorableValue(payload)) {
    // In both forms the stores use: binary (the user defaults) and XML with U+FFFD for what XML
    // cannot hold (the extension log).
    require(propertyListBytes(*storable, PropertyListFormat::Binary).bytes.has_value(),
            "a cleaned value cannot be written as a binary property list");
    require(propertyListBytes(*storable, PropertyListFormat::Xml, Limits{}.maxValueDepth,
                              XmlUnholdable::Replace)
                .bytes.has_value(),
            "a cleaned value cannot be written as an XML property list");
  }
  return 0;
}
