// Copies of values made fit for the two writers that cannot take every Value: the JSON writer of
// the show event's body and the property-list writer behind the extension log and the revoke
// list. Pure functions over values: any thread.
#pragma once

#include <optional>
#include <string>

#include "zelkpush/platform/value.h"

namespace zelk {

// A copy JSON can carry as it is: plist data becomes its base64 text, text (keys included) that
// is not valid UTF-8 has each bad byte replaced by U+FFFD, and a non-finite number becomes null.
Value jsonRepresentableValue(const Value& value);

// A copy a property list can hold: null and non-finite numbers are dropped from dictionaries and
// arrays, and text (keys included) that is not valid UTF-8 is repaired as above. None when the
// value itself is null or non-finite.
std::optional<Value> propertyListStorableValue(const Value& value);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUTF8(const std::string& text);

// Standard base64 (RFC 4648, with padding).
std::string base64Encode(const Bytes& bytes);

}  // namespace zelk
