// Typed reads of loosely typed dictionaries (payloads, server answers, settings) and the guarded
// setter. Pure functions over values: any thread. A missing key, a null value or a receiver that
// is no dictionary reads as absent (or as the fallback); no accessor fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zelkpush/base/number_text.h"  // integerParse, doubleParse, boolParse, numberDescription
#include "zelkpush/base/value.h"

namespace zelk {

// The dictionary or array stored under the key; none for any other kind.
std::optional<Value> dictionaryAt(const Value& dict, std::string_view key);
std::optional<Value> arrayAt(const Value& dict, std::string_view key);

// Text as is; a number as its decimal text (a boolean gives "1" or "0"); none for any other kind.
std::optional<std::string> stringAt(const Value& dict, std::string_view key);
std::string stringOr(const Value& dict, std::string_view key, std::string_view fallback);

// A number cut toward zero into 64 bits (clamped), a flag as 1 or 0, text through integerParse.
std::int64_t integerOr(const Value& dict, std::string_view key, std::int64_t fallback = 0);
// A number is true when not zero; text goes through boolParse.
bool boolOr(const Value& dict, std::string_view key, bool fallback = false);

// A number as stored; text parsed ("yes"/"true" and "no"/"false" give a flag, text with a point
// a double, anything else an integer). The fallback stands for a missing value or another kind;
// the texts "nil" and "null" give none, not the fallback.
std::optional<Value> numberOr(const Value& dict, std::string_view key, const Value& fallback);

// Stores the object under the key only when there is one (and dict is a dictionary).
void setIfPresent(Value& dict, std::string_view key, const std::optional<Value>& object);

}  // namespace zelk
