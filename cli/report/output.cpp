/*
 * Turns run results, errors and loose values into JSON trees, and prints trees as text. Both
 * printers share dumpInToolForm, which first searches the tree for dates and UIDs and rewrites it
 * through toolJsonValue only when it finds one. Local times take a separate path, through one
 * strftime wrapper.
 */
#include "cli/report/output.h"

#include <ctime>
#include <ostream>

namespace zelk::cli {

Value errorToJson(const std::optional<NSError>& error) {
  if (!error) return nullptr;
  return Value{{"domain", error->domain},
               {"code", error->code},
               {"description", error->localizedDescription}};
}

Value runResultToJson(const ServiceHostResult& result) {
  return Value{{"request_identifier", result.requestIdentifier},
               {"delivered", result.delivered},
               {"presentation", presentationName(result.presentation)},
               {"expired", result.expired},
               {"content", result.content ? contentToJson(*result.content) : Value(nullptr)},
               {"error", errorToJson(result.error)}};
}

Value toolJsonValue(const Value& value) {
  // Dates and UIDs are tested before the structure check: they are binary values, which
  // is_structured does not cover, so that check would return them unchanged.
  if (const auto date = dateSeconds(value)) return Value{{"date", dateText(*date)}};
  if (const auto uid = uidNumber(value)) return Value{{"uid", *uid}};
  if (!value.is_structured()) return value;
  // Values reach the tool's output only after the depth checks on everything it reads.
  Value copy = value.is_object() ? Value::object() : Value::array();
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) copy[key] = toolJsonValue(item);
  } else {
    for (const auto& item : value) copy.push_back(toolJsonValue(item));
  }
  return copy;
}

std::string localTimeText(double secondsSince1970, const char* format) {
  // The cast drops the fraction: 12.9 becomes second 12.
  const auto time = static_cast<std::time_t>(secondsSince1970);
  std::tm local{};
  localtime_r(&time, &local);
  char text[64];
  // The text must fit in 64 bytes with its terminator; otherwise strftime leaves the buffer's
  // contents unspecified, so formats have to stay short.
  std::strftime(text, sizeof text, format, &local);
  return text;
}

std::string formatTimestamp(double secondsSince1970) {
  return localTimeText(secondsSince1970, "%Y-%m-%d %H:%M:%S %z");
}

namespace {

// Whether anything in the value prints differently in the tool's form (a date or an object
// reference); most reports hold neither, and are then printed without the copy.
bool holdsToolFormValues(const Value& value) {
  if (value.is_binary()) return isDateValue(value) || isUidValue(value);
  if (!value.is_structured()) return false;
  for (const auto& item : value) {
    if (holdsToolFormValues(item)) return true;
  }
  return false;
}

std::string dumpInToolForm(const Value& value, int indent) {
  const auto replace = Value::error_handler_t::replace;
  // An indent of -1 gives one line, 2 gives nested lines. The replace handler puts U+FFFD in place
  // of invalid UTF-8, where the default handler would throw.
  return holdsToolFormValues(value) ? toolJsonValue(value).dump(indent, ' ', false, replace)
                                    : value.dump(indent, ' ', false, replace);
}

}  // namespace

void printJson(std::ostream& out, const Value& value) {
  out << dumpInToolForm(value, 2) << "\n";
  out.flush();
}

std::string compactJson(const Value& value) {
  return dumpInToolForm(value, -1);
}

}  // namespace zelk::cli
