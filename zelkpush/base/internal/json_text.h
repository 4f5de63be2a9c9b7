// Reading JSON text from outside (payloads, server answers, stores on disk) with a bound on its
// nesting: nlohmann's parser itself does not recurse, but copying, printing or walking a value
// does, so a value nested deeper than the limit is refused while it is parsed and never built.
// Stateless: any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zelkpush/base/status.h"
#include "zelkpush/base/value.h"

namespace zelk {

// Parses the whole text; refuses invalid JSON (StatusCode::kUnreadable, with nlohmann's message)
// and values nested deeper than `maxDepth` containers (StatusCode::kTooDeep, "nested deeper than
// 512 levels"; the text may be valid JSON). A text or number is depth 0, {} is 1, {"a":[1]} is 2.
Result<Value> parseJsonText(std::string_view text, std::size_t maxDepth);
// The value, or none for either refusal.
std::optional<Value> parseJsonValue(std::string_view text, std::size_t maxDepth);

}  // namespace zelk
