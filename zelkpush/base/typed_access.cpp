/*
 * Reads values of a wanted type out of dictionaries whose entries may be of another kind. The
 * readers share one lookup that folds a non-dictionary, a missing key and a null into a null
 * pointer, then branch on the stored kind: text goes through the text parsers, numbers and flags
 * through the local converters. The fallback answers for absence or an unsuitable kind, not for
 * text that parses badly.
 */
#include "zelkpush/base/typed_access.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

namespace zelk {
namespace {

// The stored value under the key, or none when the dictionary is not one, the key is missing or
// the value is null (all read alike). The object's comparator is transparent, so a string_view
// finds its entry without building a std::string.
const Value* lookup(const Value& dict, std::string_view key) {
  // The pointer returned below leads into dict, so it holds only while dict is alive and
  // unchanged; callers copy what they hand out.
  if (!dict.is_object()) return nullptr;
  const auto it = dict.find(key);
  if (it == dict.end() || it->is_null()) return nullptr;
  return &*it;
}

// A floating value cut toward zero into the 64-bit range (clamped; NaN gives 0).
std::int64_t truncateToInt64(double value) {
  // NaN and out-of-range values are settled first, because casting them to an integer is undefined
  // behaviour. In range the cast drops the fraction: -2.9 gives -2.
  if (std::isnan(value)) return 0;
  constexpr double kMax = 9223372036854775807.0;  // rounds to 2^63
  // Uses >= because the constant is 2^63 as a double, already one more than the largest int64.
  if (value >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::int64_t numberToInt64(const Value& number) {
  if (number.is_boolean()) return number.get<bool>() ? 1 : 0;
  // Must come before the signed test: is_number_integer() is true for unsigned values too, and a
  // plain read of one above the int64 maximum would not be clamped.
  if (number.is_number_unsigned()) {
    const auto value = number.get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
  }
  if (number.is_number_integer()) return number.get<std::int64_t>();
  return truncateToInt64(number.get<double>());
}

// Compares in the stored type without cutting, so 0.5 is true here although integerOr reads it as
// 0.
bool numberToBool(const Value& number) {
  if (number.is_boolean()) return number.get<bool>();
  if (number.is_number_unsigned()) return number.get<std::uint64_t>() != 0;
  if (number.is_number_integer()) return number.get<std::int64_t>() != 0;
  return number.get<double>() != 0;
}

std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The number parse of a text value; none for "nil" and "null".
std::optional<Value> numberFromText(const std::string& text) {
  // The words are matched whole and in any letter case, before the number parsers see them. The
  // point then picks the type: "1.5" becomes a double, while "15" becomes an integer.
  const std::string lower = lowerCased(text);
  if (lower == "true" || lower == "yes") return Value(true);
  if (lower == "false" || lower == "no") return Value(false);
  if (lower == "nil" || lower == "null") return std::nullopt;
  if (lower.find('.') != std::string::npos) return Value(doubleParse(lower));
  return Value(integerParse(lower));
}

}  // namespace

std::optional<Value> dictionaryAt(const Value& dict, std::string_view key) {
  const Value* value = lookup(dict, key);
  if (value && value->is_object()) return *value;
  return std::nullopt;
}

std::optional<Value> arrayAt(const Value& dict, std::string_view key) {
  const Value* value = lookup(dict, key);
  if (value && value->is_array()) return *value;
  return std::nullopt;
}

std::optional<std::string> stringAt(const Value& dict, std::string_view key) {
  const Value* value = lookup(dict, key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (isNumberValue(*value)) return numberDescription(*value);
  return std::nullopt;
}

// A stored empty text counts as present and is returned instead of the fallback.
std::string stringOr(const Value& dict, std::string_view key, std::string_view fallback) {
  std::optional<std::string> text = stringAt(dict, key);
  return text ? std::move(*text) : std::string(fallback);
}

std::int64_t integerOr(const Value& dict, std::string_view key, std::int64_t fallback) {
  const Value* value = lookup(dict, key);
  if (!value) return fallback;
  // Text that is present goes to the parser and its result stands, whatever it is; the fallback is
  // not consulted again.
  if (value->is_string()) return integerParse(value->get_ref<const std::string&>());
  if (isNumberValue(*value)) return numberToInt64(*value);
  return fallback;
}

bool boolOr(const Value& dict, std::string_view key, bool fallback) {
  const Value* value = lookup(dict, key);
  if (!value) return fallback;
  if (value->is_string()) return boolParse(value->get_ref<const std::string&>());
  if (isNumberValue(*value)) return numberToBool(*value);
  return fallback;
}

std::optional<Value> numberOr(const Value& dict, std::string_view key, const Value& fallback) {
  const Value* value = lookup(dict, key);
  if (!value) return fallback;
  // This result may be none, so callers must check it even though they passed a fallback.
  if (value->is_string()) return numberFromText(value->get<std::string>());
  if (isNumberValue(*value)) return *value;
  return fallback;
}

void setIfPresent(Value& dict, std::string_view key, const std::optional<Value>& object) {
  // The dictionary test matters for a null dict too: operator[] would turn it into an object. An
  // object that is present but holds null is stored, and reads back as absent through lookup.
  if (!object || !dict.is_object()) return;
  dict[key] = *object;
}

}  // namespace zelk
