#include "zelkpush/platform/json_text.h"

namespace zelk {

namespace {

// nlohmann's message without its "[json.exception...] " prefix.
std::string withoutPrefix(const std::string& message) {
  const auto end = message.find("] ");
  return end == std::string::npos ? message : message.substr(end + 2);
}

}  // namespace

JsonParse parseJsonText(std::string_view text, std::size_t maxDepth) {
  JsonParse result;
  // The callback sees every container as it opens, with the number of containers around it.
  // Once one is too deep everything is dropped, so no deep value is ever built.
  const Value::parser_callback_t bound = [&](int depth, Value::parse_event_t event, Value&) {
    if (result.tooDeep) return false;
    const bool opens =
        event == Value::parse_event_t::object_start || event == Value::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) + 1 > maxDepth) result.tooDeep = true;
    return !result.tooDeep;
  };
  try {
    Value value = Value::parse(text.begin(), text.end(), bound);
    if (result.tooDeep) {
      result.error = "nested deeper than " + std::to_string(maxDepth) + " levels";
    } else {
      result.value = std::move(value);
    }
  } catch (const Value::exception& error) {
    result.value.reset();
    // A syntax error met after the nesting was already too deep: the nesting is the reason.
    result.error = result.tooDeep ? "nested deeper than " + std::to_string(maxDepth) + " levels"
                                  : withoutPrefix(error.what());
  }
  return result;
}

std::optional<Value> parseJsonValue(std::string_view text, std::size_t maxDepth) {
  return parseJsonText(text, maxDepth).value;
}

}  // namespace zelk
