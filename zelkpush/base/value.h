// The one value type for payloads, server answers, settings and log files: property-list style
// dictionaries held as nlohmann::json. Null is the null value; a binary value without a subtype
// holds property-list data; a date is a binary value with the subtype kDateSubtype (see below).
// Values are plain data: any thread, no sharing between threads without the caller's own
// synchronisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk {

using Value = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesFromString(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
inline std::string stringFromBytes(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Dates. JSON has no date, and a payload parsed from JSON text never holds a binary value, so a
// date is kept as a binary value with a subtype of its own: no value a push, a server answer or
// property-list data can carry looks like one. It holds the seconds since 1970-01-01 00:00 UTC as
// the 8 bytes of an IEEE double (big-endian). Every reader that asks for text, a number or a flag
// sees "another kind", and the property-list writer writes it back as a date.
inline constexpr std::uint64_t kDateSubtype = 0xDA;
Value dateValue(double secondsSince1970);
bool isDateValue(const Value& value);
// None when the value is not a date.
std::optional<double> dateSeconds(const Value& value);
// ISO 8601 in UTC ("2024-01-01T00:00:00Z", with a fraction only when the date has one).
std::string dateText(double secondsSince1970);

// UIDs: the object references of keyed archives in a property list. Neither an integer nor data,
// so they are kept like dates, as a binary value with a subtype of their own holding the number
// as 8 big-endian bytes, and written back as a UID.
inline constexpr std::uint64_t kUidSubtype = 0x55;
Value uidValue(std::uint64_t uid);
bool isUidValue(const Value& value);
// None when the value is not a UID.
std::optional<std::uint64_t> uidNumber(const Value& value);

// Containers nested inside one another, counting the value itself: a text or number is 0, an
// empty dictionary 1, [[1]] 2. Measured without recursion, and stops counting past `limit`, so
// it is safe on a value of any depth; the result is then limit + 1.
std::size_t valueDepth(const Value& value, std::size_t limit);
inline bool isWithinDepth(const Value& value, std::size_t maxDepth) {
  return valueDepth(value, maxDepth) <= maxDepth;
}

}  // namespace zelk
