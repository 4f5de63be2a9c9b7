// The payload linter behind `zelkpush check` (and the notes `run` prints): what the push service
// would refuse, what a device ignores, and what the extension will make of each key it reads,
// judged with the same typed reads and payload models the extension uses. Pure: any thread.
#pragma once

#include <string>
#include <vector>

#include "zelkpush/platform/limits.h"
#include "zelkpush/platform/value.h"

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

std::vector<PayloadFinding> checkPayload(const Value& payload, const PayloadCheckOptions& options);

const char* severityName(PayloadFinding::Severity severity);
// {"severity", "path", "code", "message"}
Value findingToJson(const PayloadFinding& finding);

}  // namespace zelk::cli
