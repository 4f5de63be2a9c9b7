/*
 * Turns text into integers, doubles and booleans, and numbers back into text, without reporting
 * errors: input with no usable number gives 0, false or "". The three parsers share one shape:
 * skip blanks, read the longest usable prefix, ignore the rest. The one piece of shared state is a
 * "C" locale made on first use.
 */
#include "zelkpush/base/number_text.h"

#include <locale.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zelk {
namespace {

bool isBlank(char c) {
  // A plain char may be negative for bytes above 0x7F, which isspace does not accept, hence the
  // cast.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view skipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  return text.substr(i);
}

// Length of the leading decimal floating-point number (sign, digits, fraction, exponent); 0 when
// there is none. Hexadecimal forms, "inf" and "nan" are not numbers here.
std::size_t leadingFloatLength(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    // The exponent counts when a digit follows it: "1e5" gives length 3, while "1e" and "1e+" keep
    // the length 1 of "1".
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    if (j < t.size() && isDigit(t[j])) {
      while (j < t.size() && isDigit(t[j])) ++j;
      i = j;
    }
  }
  return i;
}

// strtod in the "C" locale, so a process locale with a decimal comma changes nothing.
double strtodC(const std::string& text) {
  // Initialised once even when threads race here, then kept for the life of the process.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, cLocale);
}

}  // namespace

std::int64_t integerParse(std::string_view text) {
  std::string_view t = skipBlanks(text);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t kMaxNegative = kMaxPositive + 1;
  const std::uint64_t limit = negative ? kMaxNegative : kMaxPositive;
  std::uint64_t magnitude = 0;
  for (char c : t) {
    if (!isDigit(c)) break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the magnitude cannot wrap: "9223372036854775808" has
    // 922337203685477580 gathered when the last 8 arrives, which is above (limit - 8) / 10, so it
    // clamps.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;  // clamp, but keep scanning nothing further
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    // The smallest value has no positive counterpart in 64 bits, so it is returned directly
    // instead of being negated.
    return magnitude == kMaxNegative ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
  }
  return static_cast<std::int64_t>(magnitude);
}

double doubleParse(std::string_view text) {
  std::string_view t = skipBlanks(text);
  const std::size_t length = leadingFloatLength(t);
  if (length == 0) return 0;
  // The copy gives strtod its terminating null and hides what strtod would read past the prefix:
  // "0x10" is cut to "0".
  return strtodC(std::string(t.substr(0, length)));
}

bool boolParse(std::string_view text) {
  std::string_view t = skipBlanks(text);
  if (t.empty()) return false;
  const char first = t[0];
  if (first == 'Y' || first == 'y' || first == 'T' || first == 't') return true;
  std::size_t i = 0;
  // "-007" is true; "0.5" stops at the point after its zero and is false.
  if (t[i] == '+' || t[i] == '-') ++i;
  while (i < t.size() && t[i] == '0') ++i;
  return i < t.size() && t[i] >= '1' && t[i] <= '9';
}

std::string numberDescription(const Value& number) {
  if (number.is_boolean()) return number.get<bool>() ? "1" : "0";
  // Asked before is_number_integer, which also holds for unsigned values and would print those
  // above the signed range as negative.
  if (number.is_number_unsigned()) return std::to_string(number.get<std::uint64_t>());
  if (number.is_number_integer()) return std::to_string(number.get<std::int64_t>());
  if (number.is_number_float()) {
    const double value = number.get<double>();
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  }
  return "";
}

}  // namespace zelk
