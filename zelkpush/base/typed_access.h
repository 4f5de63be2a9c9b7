// Typed reads of loosely typed dictionaries (payloads, server answers, settings) and the guarded
// setter. Pure functions over values: any thread. An absent key or a null value reads as the
// default; no accessor fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zelkpush/base/number_text.h"  // integerParse, doubleParse, boolParse, numberDescription
#include "zelkpush/base/value.h"

namespace zelk {

using OptionalKey = std::optional<std::string>;

std::optional<Value> zelkpush_dictionaryValueForKey(const Value& dict, const OptionalKey& key,
                                                    std::optional<Value> defaultValue = {});
std::optional<Value> zelkpush_arrayValueForKey(const Value& dict, const OptionalKey& key,
                                               std::optional<Value> defaultValue = {});
// Text as is; a number as its decimal text (a boolean gives "1" or "0").
std::optional<std::string> zelkpush_stringValueForKey(const Value& dict, const OptionalKey& key,
                                                      std::optional<std::string> defaultValue = {});
std::int64_t zelkpush_integerValueForKey(const Value& dict, const OptionalKey& key,
                                         std::int64_t defaultValue = 0);
std::int64_t zelkpush_longLongValueForKey(const Value& dict, const OptionalKey& key,
                                          std::int64_t defaultValue = 0);
bool zelkpush_boolValueForKey(const Value& dict, const OptionalKey& key, bool defaultValue = false);
// Number: the value; text: the number parse ("nil"/"null" give none, not the default).
std::optional<Value> zelkpush_numberValueForKey(const Value& dict, const OptionalKey& key,
                                                std::optional<Value> defaultValue);
// Stores the object only when both key and object are present (dict must be an object).
void zelkpush_setObject(Value& dict, const OptionalKey& key, const std::optional<Value>& object);

}  // namespace zelk
