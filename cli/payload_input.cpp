/*
 * Reads a payload from a file or standard input and lets it through only after checking, in order,
 * that it can be read, is not too deep, is JSON, is an object and fits the size limit; the first
 * check to fail throws.
 */
#include "cli/payload_input.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands.h"
#include "zelkpush/platform/json_text.h"

namespace zelk::cli {

namespace {

std::string readText(const std::string& source, std::istream& standardInput) {
  std::ostringstream text;
  if (source == "-") {
    text << standardInput.rdbuf();
    return text.str();
  }
  std::error_code ignored;
  // On Linux a directory can be opened for reading, so the open test below would not catch it. A
  // path that does not exist gives false here and is reported there with the system's reason.
  if (std::filesystem::is_directory(source, ignored)) {
    throw UsageError("cannot read payload '" + source + "': it is a directory");
  }
  std::ifstream file(source, std::ios::binary);
  if (!file.is_open()) {
    throw UsageError("cannot read payload '" + source + "': " + std::strerror(errno));
  }
  text << file.rdbuf();
  if (file.bad()) throw UsageError("cannot read payload '" + source + "'");
  return text.str();
}

}  // namespace

Value readPayload(const std::string& source, std::istream& standardInput,
                  const PayloadLimits& limits) {
  const std::string name = source == "-" ? "standard input" : "'" + source + "'";
  const std::string text = readText(source, standardInput);
  JsonParse parse = parseJsonText(text, limits.maxDepth);
  // Tested before the missing value, so that deep nesting is not reported as invalid JSON.
  if (parse.tooDeep) throw UsageError("payload " + name + " is " + parse.error);
  if (!parse.value) throw UsageError("payload " + name + " is not valid JSON: " + parse.error);
  Value payload = std::move(*parse.value);
  if (!payload.is_object()) throw UsageError("payload " + name + " is not a JSON object");
  // The size a push service counts: the payload's compact JSON form.
  const std::size_t size = payload.dump(-1, ' ', false, Value::error_handler_t::replace).size();
  // Spaces in the source do not count: { "a" : 1 } is 11 bytes but is measured as 7. A payload of
  // exactly maxBytes passes.
  if (size > limits.maxBytes) {
    throw UsageError("payload " + name + " is " + std::to_string(size) +
                     " bytes as compact JSON, more than the " + std::to_string(limits.maxBytes) +
                     " bytes a push carries (--max-payload raises the limit)");
  }
  return payload;
}

}  // namespace zelk::cli
