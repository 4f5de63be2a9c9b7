// The platform's text-to-number conventions and a number's description text, shared by the typed
// dictionary accessors and the user-defaults store. Pure functions: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zelkpush/base/value.h"

namespace zelk {

// Leading white space, optional sign, decimal digits up to the first other character; no digits
// give 0; values beyond the 64-bit range clamp to its largest or smallest value.
std::int64_t integerParse(std::string_view text);
// Leading white space, then the longest leading decimal floating-point number; none gives 0.
double doubleParse(std::string_view text);
// True when the first non-blank character is Y, y, T or t, or when a digit 1-9 follows an
// optional sign and leading zeros.
bool boolParse(std::string_view text);
// A number's description text: integers in decimal, booleans "1"/"0", doubles in their shortest
// round-trip form ("1.5", "2"). Other kinds give "".
std::string numberDescription(const Value& number);
// True for the values the platform treats as numbers: integers, unsigned, floating, booleans.
inline bool isNumberValue(const Value& value) {
  return value.is_number() || value.is_boolean();
}

}  // namespace zelk
