// The payload linter behind `zelkpush check` (and the notes `run` prints): what the push service
// would refuse, what a device ignores, and what the extension will make of each key it reads,
// judged with the same typed reads and payload models the extension uses. Pure: any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/input/payload_input.h"
#include "zelkpush/base/limits.h"
#include "zelkpush/base/value.h"
#include "zelkpush/host/device_model.h"

namespace zelk::cli {

struct PayloadFinding {
  enum class Severity { Error, Warning };
  PayloadFinding() = default;
  PayloadFinding(Severity severity, std::string path, std::string code, std::string message,
                 bool atKey = false)
      : severity(severity),
        path(std::move(path)),
        code(std::move(code)),
        message(std::move(message)),
        atKey(atKey) {}

  Severity severity = Severity::Warning;
  std::string path;     // JSON pointer of the value concerned ("" is the whole payload)
  std::string code;     // a stable short name, e.g. "badge-not-number"
  std::string message;  // what is wrong and what the device or the extension will do
  bool atKey = false;   // about the key's spelling, not its value: placed at the key
  // Where in the text, set by whoever read it (locateFindings): the file ("" when not known)
  // and the 1-based line and column (0 when not known; see TextPosition for how columns count).
  std::string file;
  std::size_t line = 0;
  std::size_t column = 0;
};

struct PayloadCheckOptions {
  Limits limits;
  bool voip = false;  // a VoIP push: the larger size limit applies
};

// The findings about a parsed payload. Its size is judged on its text, as read (a parsed value
// no longer holds the spelling of its numbers and escapes): see payloadSizeFinding.
std::vector<PayloadFinding> checkPayload(const Value& payload, const PayloadCheckOptions& options);
// The same with the payload's device reading already made (it builds the whole notification
// content, the costliest read of a payload), for a caller that reports the reading too.
std::vector<PayloadFinding> checkPayload(const Value& payload, const PayloadCheckOptions& options,
                                         const DeviceReading& reading);

// What a device does with the payload (shows it? runs the extension?), as `run`'s host does.
DeviceReading deviceReading(const Value& payload);

// The size limit of the options' kind of push, to read a payload's text with.
PayloadSizeLimit payloadSizeLimit(const PayloadCheckOptions& options);
// "payload-too-large" when the text read was refused for its size, with the same figure `run`
// prints.
std::optional<PayloadFinding> payloadSizeFinding(const PayloadText& read);

// Places the findings of a payload in its text (which the parser accepted): each at the value
// its path names, or its key when `atKey`; findings about keys the payload lacks at the key
// that would hold them. Adds a "key-duplicate" warning for every key an object holds twice.
// `firstLine` is the line of the text's first line in its file (a JSON Lines record's).
void locateFindings(std::string_view text, std::size_t firstLine, std::string_view file,
                    std::vector<PayloadFinding>& findings);

// Whether a JSON value found in a folder is a push payload: an object holding "aps" or a
// top-level key the extension reads, or a typo of one ("Aps", "rid_64"). Other JSON beside the
// payloads (a mock server's answers, settings) is not.
bool looksLikePayload(const Value& value);

// Every code a finding can carry, sorted, for --ignore and its suggestions.
const std::vector<std::string>& findingCodes();

const char* severityName(PayloadFinding::Severity severity);
// {"severity", "path", "code", "message", "file", "line", "column"}; the place is null when not
// known.
Value findingToJson(const PayloadFinding& finding);

}  // namespace zelk::cli
