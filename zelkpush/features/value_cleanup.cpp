#include "zelkpush/features/value_cleanup.h"

#include <cmath>

#include "zelkpush/base/encoding.h"

#include "zelkpush/base/property_list.h"

namespace zelk {

namespace {

bool isNonFinite(const Value& value) {
  return value.is_number_float() && !std::isfinite(value.get<double>());
}

// Rebuilds containers through the given leaf mapping; a leaf mapped to none is left out, and so is
// a container nested deeper than `depthLeft` allows, so the recursion stays bounded.
template <typename LeafMap>
std::optional<Value> rebuild(const Value& value, const LeafMap& leaf, std::size_t depthLeft) {
  if (value.is_structured() && depthLeft == 0) return std::nullopt;
  if (value.is_object()) {
    Value result = Value::object();
    for (const auto& [key, item] : value.items()) {
      if (auto cleaned = rebuild(item, leaf, depthLeft - 1)) {
        result[validUTF8(key)] = std::move(*cleaned);
      }
    }
    return result;
  }
  if (value.is_array()) {
    Value result = Value::array();
    for (const auto& item : value) {
      if (auto cleaned = rebuild(item, leaf, depthLeft - 1)) result.push_back(std::move(*cleaned));
    }
    return result;
  }
  return leaf(value);
}

}  // namespace

std::string validUTF8(const std::string& text) {
  // Well-formed text, nearly all of it, is what the writer accepts as it is.
  if (isWellFormedUtf8(text)) return text;
  // The JSON writer already knows how to find and replace broken sequences; one round trip
  // through it gives the repaired text.
  const std::string quoted = Value(text).dump(-1, ' ', false, Value::error_handler_t::replace);
  return Value::parse(quoted).get<std::string>();
}

Value jsonRepresentableValue(const Value& value, std::size_t maxDepth) {
  auto leaf = [](const Value& item) -> std::optional<Value> {
    if (const auto date = dateSeconds(item)) return Value(dateText(*date));
    // A UID as the XML form of a property list writes it.
    if (const auto uid = uidNumber(item)) return Value{{"CF$UID", *uid}};
    if (item.is_binary()) return Value(base64Encode(item.get_binary()));
    if (item.is_string()) return Value(validUTF8(item.get<std::string>()));
    if (isNonFinite(item)) return Value(nullptr);
    return item;
  };
  return rebuild(value, leaf, maxDepth).value_or(Value(nullptr));
}

std::optional<Value> propertyListStorableValue(const Value& value, std::size_t maxDepth) {
  auto leaf = [](const Value& item) -> std::optional<Value> {
    if (item.is_null() || isNonFinite(item)) return std::nullopt;
    if (item.is_string()) return Value(validUTF8(item.get<std::string>()));
    // A date the file format cannot hold would make the whole value unwritable.
    if (const auto date = dateSeconds(item); date && !isWritablePropertyListDate(*date)) {
      return std::nullopt;
    }
    return item;
  };
  return rebuild(value, leaf, maxDepth);
}

}  // namespace zelk
