/*
 * Copies a push's known ids out of a JSON object as decimal text, looking only at the object's own
 * members and leaving out what is absent or not a whole number.
 */
#include "cli/report/id_text.h"

#include <string>

#include "zelkpush/base/wire.h"

namespace zelk::cli {

namespace {

// Ids the push service hands out and the show event sends back, any of which may pass 2^53.
constexpr const char* kIdKeys[] = {
    wire::kRid,        wire::kRid64,    wire::kGroupId,          wire::kDid,
    wire::kAid,        wire::kRevokeId, wire::common::kDeviceId, wire::kFromGroupId,
    wire::kFromRuleId, wire::kToRuleId,
};

// The text must be longer than its optional minus sign: "-12" passes, "-" and "" do not.
bool isDigits(const std::string& text) {
  const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  return text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
}

}  // namespace

Value idTexts(const Value& object) {
  Value ids = Value::object();
  if (!object.is_object()) return ids;
  for (const char* key : kIdKeys) {
    const auto found = object.find(key);
    if (found == object.end()) continue;
    // Tested first because is_number_integer is also true for unsigned values, and an id above
    // 2^63 - 1 does not fit the signed type.
    if (found->is_number_unsigned()) {
      ids[key] = std::to_string(found->get<std::uint64_t>());
    } else if (found->is_number_integer()) {
      ids[key] = std::to_string(found->get<std::int64_t>());
    } else if (found->is_string() && isDigits(found->get<std::string>())) {
      ids[key] = found->get<std::string>();
    }
  }
  return ids;
}

}  // namespace zelk::cli
