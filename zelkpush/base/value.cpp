/*
 * Packs dates and UIDs into tagged binary values, unpacks them again, prints dates and measures
 * nesting. Packing writes the top byte first and unpacking shifts the bytes back in the same
 * order, so the two loops must change together. The subtype alone tells a date from a UID, as both
 * hold 8 bytes.
 */
#include "zelkpush/base/value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <utility>

namespace zelk {

Value dateValue(double secondsSince1970) {
  const auto bits = std::bit_cast<std::uint64_t>(secondsSince1970);
  Bytes bytes(8);
  // Shifts by 56, 48 and so on down to 0, which fixes the byte order whatever the machine's own:
  // 1.0 is stored as 3F F0 followed by six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  return Value::binary(std::move(bytes), kDateSubtype);
}

bool isDateValue(const Value& value) {
  if (!value.is_binary()) return false;
  const auto& binary = value.get_binary();
  // The size is part of the test because dateSeconds folds in all the bytes it finds and relies on
  // there being exactly 8.
  return binary.has_subtype() && binary.subtype() == kDateSubtype && binary.size() == 8;
}

std::optional<double> dateSeconds(const Value& value) {
  if (!isDateValue(value)) return std::nullopt;
  std::uint64_t bits = 0;
  for (std::uint8_t byte : value.get_binary()) bits = (bits << 8) | byte;
  return std::bit_cast<double>(bits);
}

Value uidValue(std::uint64_t uid) {
  Bytes bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(uid >> (56 - 8 * i));
  return Value::binary(std::move(bytes), kUidSubtype);
}

bool isUidValue(const Value& value) {
  if (!value.is_binary()) return false;
  const auto& binary = value.get_binary();
  return binary.has_subtype() && binary.subtype() == kUidSubtype && binary.size() == 8;
}

std::optional<std::uint64_t> uidNumber(const Value& value) {
  if (!isUidValue(value)) return std::nullopt;
  std::uint64_t uid = 0;
  for (std::uint8_t byte : value.get_binary()) uid = (uid << 8) | byte;
  return uid;
}

std::string dateText(double secondsSince1970) {
  if (!std::isfinite(secondsSince1970)) return "invalid date";
  // Floor keeps the fraction positive before 1970 as well: -0.25 splits into -1 and 0.75, printed
  // as 1969-12-31T23:59:59.75Z.
  double whole = std::floor(secondsSince1970);
  auto micros = static_cast<long>(std::lround((secondsSince1970 - whole) * 1e6));
  // Rounding can reach a full second, as 0.9999997 does, and that has to carry over instead of
  // printing seven digits.
  if (micros >= 1000000) {
    whole += 1;
    micros = 0;
  }
  const auto seconds = static_cast<std::time_t>(whole);
  std::tm utc{};
  if (!gmtime_r(&seconds, &utc)) return "invalid date";
  std::ostringstream text;
  text << std::put_time(&utc, "%Y-%m-%dT%H:%M:%S");
  if (micros > 0) {
    std::ostringstream fraction;
    // Padding keeps the leading zeros: 5000 microseconds become "005000", then "005" once the
    // trailing zeros go.
    fraction << std::setw(6) << std::setfill('0') << micros;
    std::string digits = fraction.str();
    while (digits.back() == '0') digits.pop_back();
    text << '.' << digits;
  }
  text << 'Z';
  return text.str();
}

std::size_t valueDepth(const Value& value, std::size_t limit) {
  if (!value.is_structured()) return 0;
  // One entry per open container: the container and the position of the next child to visit.
  struct Level {
    const Value* container;
    Value::const_iterator next;
  };
  std::vector<Level> path;
  path.push_back({&value, value.cbegin()});
  std::size_t deepest = 1;
  while (!path.empty()) {
    Level& level = path.back();
    if (level.next == level.container->cend()) {
      path.pop_back();
      continue;
    }
    const Value& child = *level.next;
    // Advance before the push below: push_back may move the vector's storage and leave `level`
    // dangling.
    ++level.next;
    if (!child.is_structured()) continue;
    path.push_back({&child, child.cbegin()});
    deepest = std::max(deepest, path.size());
    // Stops at the first container past the limit, so the path stays short however deep the value
    // goes.
    if (deepest > limit) return limit + 1;
  }
  return deepest;
}

}  // namespace zelk
