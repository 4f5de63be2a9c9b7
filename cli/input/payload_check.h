// The payload linter behind `zelkpush check` (and the notes `run` prints): what the push service
// would refuse, what a device ignores, and what the extension will make of each key it reads,
// judged with the same typed reads and payload models the extension uses. Pure: any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/input/payload_input.h"
#include "zelkpush/base/limits.h"
#include "zelkpush/base/value.h"
#include "zelkpush/host/device_model.h"

namespace zelk::cli {

struct PayloadFinding {
  enum class Severity { Error, Warning };
  Severity severity = Severity::Warning;
  std::string path;     // JSON pointer of the value concerned ("" is the whole payload)
  std::string code;     // a stable short name, e.g. "badge-not-number"
  std::string message;  // what is wrong and what the device or the extension will do
};

struct PayloadCheckOptions {
  Limits limits;
  bool voip = false;  // a VoIP push: the larger size limit applies
};

// The findings about a parsed payload. Its size is judged on its text, as read (a parsed value
// no longer holds the spelling of its numbers and escapes): see payloadSizeFinding.
std::vector<PayloadFinding> checkPayload(const Value& payload, const PayloadCheckOptions& options);

// What a device does with the payload (shows it? runs the extension?), as `run`'s host does.
DeviceReading deviceReading(const Value& payload);

// The size limit of the options' kind of push, to read a payload's text with.
PayloadSizeLimit payloadSizeLimit(const PayloadCheckOptions& options);
// "payload-too-large" when the text read was refused for its size, with the same figure `run`
// prints.
std::optional<PayloadFinding> payloadSizeFinding(const PayloadText& read);

const char* severityName(PayloadFinding::Severity severity);
// {"severity", "path", "code", "message"}
Value findingToJson(const PayloadFinding& finding);

}  // namespace zelk::cli
