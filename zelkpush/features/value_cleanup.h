// Copies of values made fit for the two writers that cannot take every Value: the JSON writer of
// the show event's body and the property-list writer behind the extension log and the revoke
// list. Pure functions over values: any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "zelkpush/base/limits.h"
#include "zelkpush/base/value.h"

namespace zelk {

// Both leave out containers nested deeper than maxDepth (the value itself counts as the first
// level), so neither the copy nor its writer can recurse without bound.

// A copy JSON can carry as it is: plist data becomes its base64 text, a date its ISO 8601 text
// ("2024-01-01T00:00:00Z"), a UID {"CF$UID": n}, text (keys included) that is not valid UTF-8 has
// each bad byte replaced by U+FFFD, and a non-finite number becomes null. Null when the value
// itself is too deep.
Value jsonRepresentableValue(const Value& value, std::size_t maxDepth = Limits{}.maxValueDepth);

// A copy a property list can hold: null, non-finite numbers and dates outside 1901-2069 (what
// the file holds) are dropped from dictionaries and arrays, and text (keys included) that is not
// valid UTF-8 is repaired as above. None when the value itself is one of those or too deep.
std::optional<Value> propertyListStorableValue(const Value& value,
                                               std::size_t maxDepth = Limits{}.maxValueDepth);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUTF8(const std::string& text);

}  // namespace zelk
