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

namespace {

// Well-formed UTF-8 as the JSON writer accepts it: no overlong forms, no surrogates, nothing
// past U+10FFFF. Text that is (nearly all of it) needs no repair.
bool isWellFormedUTF8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (!continuation(p[i])) return false;
    }
    p += length;
  }
  return true;
}

}  // namespace

std::string validUTF8(const std::string& text) {
  if (isWellFormedUTF8(text)) return text;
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
