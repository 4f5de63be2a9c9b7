#include "zelkpush/base/internal/json_text.h"

#include <algorithm>

namespace zelk {

namespace {

// nlohmann's message without its "[json.exception...] " prefix.
std::string withoutPrefix(const std::string& message) {
  const auto end = message.find("] ");
  return end == std::string::npos ? message : message.substr(end + 2);
}

// How deep arrays and objects nest in the text, strings skipped: in valid JSON exactly the
// nesting of the value. One pass over the bytes, much cheaper than a parse.
std::size_t nestingDepth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<Value> parseJsonText(std::string_view text, std::size_t maxDepth) {
  const auto tooDeep = [maxDepth] {
    return Status::failure(StatusCode::kTooDeep,
                           "nested deeper than " + std::to_string(maxDepth) + " levels");
  };
  // Text that nests within the limit is parsed without a callback (about twice as fast); only
  // text that nests deeper goes through the guarded parse below, which stops at the limit.
  if (nestingDepth(text) <= maxDepth) {
    try {
      return Value::parse(text.begin(), text.end());
    } catch (const Value::exception& error) {
      return Status::failure(StatusCode::kUnreadable, withoutPrefix(error.what()));
    }
  }
  // The callback sees every container as it opens, with the number of containers around it.
  // Once one is too deep everything is dropped, so no deep value is ever built.
  bool deeper = false;
  const Value::parser_callback_t bound = [&](int depth, Value::parse_event_t event, Value&) {
    if (deeper) return false;
    const bool opens =
        event == Value::parse_event_t::object_start || event == Value::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) + 1 > maxDepth) deeper = true;
    return !deeper;
  };
  try {
    Value value = Value::parse(text.begin(), text.end(), bound);
    if (deeper) return tooDeep();
    return value;
  } catch (const Value::exception& error) {
    // A syntax error met after the nesting was already too deep: the nesting is the reason.
    if (deeper) return tooDeep();
    return Status::failure(StatusCode::kUnreadable, withoutPrefix(error.what()));
  }
}

std::optional<Value> parseJsonValue(std::string_view text, std::size_t maxDepth) {
  return parseJsonText(text, maxDepth).optional();
}

}  // namespace zelk
