#include "cli/payload_input.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands.h"

namespace zelk::cli {

namespace {

std::string readText(const std::string& source, std::istream& standardInput) {
  std::ostringstream text;
  if (source == "-") {
    text << standardInput.rdbuf();
    return text.str();
  }
  std::error_code ignored;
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

// nlohmann's message without its "[json.exception...] " prefix.
std::string parseMessage(const Value::parse_error& error) {
  std::string message = error.what();
  const auto end = message.find("] ");
  return end == std::string::npos ? message : message.substr(end + 2);
}

}  // namespace

Value readPayload(const std::string& source, std::istream& standardInput) {
  const std::string name = source == "-" ? "standard input" : "'" + source + "'";
  const std::string text = readText(source, standardInput);
  Value payload;
  try {
    payload = Value::parse(text);
  } catch (const Value::parse_error& error) {
    throw UsageError("payload " + name + " is not valid JSON: " + parseMessage(error));
  }
  if (!payload.is_object()) throw UsageError("payload " + name + " is not a JSON object");
  return payload;
}

}  // namespace zelk::cli
