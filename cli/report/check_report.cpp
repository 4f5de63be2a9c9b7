/*
 * Reports checked payloads as they arrive, through two listeners with the same calls: checked or
 * skipped for each input, then finish once with the totals. The text report writes straight to its
 * stream. The JSON report opens its object in the constructor, appends one array element per
 * payload and closes the object in finish, so its output is valid JSON only after finish. Its
 * elements are spelled by hand to match what the JSON library would write, and the append helpers
 * nest accordingly: payload, finding, then text and numbers.
 */
#include "cli/report/check_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include "zelkpush/base/value.h"

namespace zelk::cli {

namespace {

using Severity = PayloadFinding::Severity;

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string place(const PayloadFinding& finding, const CheckedPayload& payload) {
  std::string text = finding.file.empty() ? payload.source : finding.file;
  if (finding.line > 0) text += ":" + std::to_string(finding.line);
  if (finding.column > 0) text += ":" + std::to_string(finding.column);
  return text;
}

// The replace handler matters: with the library's default one, dump throws on bytes that are not
// UTF-8, which would end the report halfway. An indent of -1 writes the value on one line.
std::string dumped(const Value& value, int indent) {
  return value.dump(indent, ' ', false, Value::error_handler_t::replace);
}

// A text as a JSON string, spelled as the library's writer spells it (its escapes for quotes,
// backslashes and control characters, lower-case \u00xx), so the report reads the same as a
// dumped value. Text with bytes beyond ASCII goes through the library's writer itself, which
// also replaces bytes that are not UTF-8.
void appendText(std::string& out, std::string_view text) {
  // The cast is needed where char is signed: a byte such as 0xC3 would be negative there and pass
  // as below 0x80.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    out += dumped(Value(std::string(text)), -1);
    return;
  }
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          std::array<char, 8> escape{};
          std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(c));
          out += escape.data();
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The longest 64-bit count has 20 digits, so 24 characters always hold it and the error code need
// not be read. to_chars writes no terminator, hence the append up to its end pointer.
void appendCount(std::string& out, std::size_t n) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
  out.append(digits.data(), end);
}

// A place's number, null when not known.
void appendPlace(std::string& out, std::size_t n) {
  if (n == 0) {
    out += "null";
  } else {
    appendCount(out, n);
  }
}

// One finding as findingToJson has it, indented as the element of a payload's "findings".
void appendFinding(std::string& out, const PayloadFinding& finding) {
  // The library keeps an object's keys sorted, so the keys here are written in alphabetical order;
  // a new one belongs at its sorted place. The brace sits at 8 spaces and the members at 10, the
  // depth of an array inside a payload inside the top object.
  out += "        {\n          \"code\": ";
  appendText(out, finding.code);
  out += ",\n          \"column\": ";
  appendPlace(out, finding.column);
  out += ",\n          \"file\": ";
  if (finding.file.empty()) {
    out += "null";
  } else {
    appendText(out, finding.file);
  }
  out += ",\n          \"line\": ";
  appendPlace(out, finding.line);
  out += ",\n          \"message\": ";
  appendText(out, finding.message);
  out += ",\n          \"path\": ";
  appendText(out, finding.path);
  out += ",\n          \"severity\": ";
  appendText(out, severityName(finding.severity));
  out += "\n        }";
}

// One payload as the element of the top object's "payloads", written as the library writes a
// value with an indent of 2 (keys in order), without building the value: a log's records are
// many and most have no finding.
void appendPayload(std::string& out, const CheckedPayload& payload) {
  // Keys are in sorted order here too, "device" first and "warnings" last. The caller writes the
  // comma or line break before the element, so the text starts with the indent and ends at the
  // brace.
  out += "    {\n      \"device\": ";
  if (payload.device) {
    out += "{\n        \"extension_runs\": ";
    out += payload.device->runsExtension ? "true" : "false";
    out += ",\n        \"presentation\": ";
    appendText(out, presentationName(payload.device->presentation));
    out += "\n      }";
  } else {
    out += "null";
  }
  out += ",\n      \"errors\": ";
  appendCount(out, payload.count(Severity::Error));
  out += ",\n      \"findings\": [";
  // The separator goes before each finding: a bare line break for the first, a comma and line
  // break for the others, so no comma is left after the last.
  for (std::size_t i = 0; i < payload.findings.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    appendFinding(out, payload.findings[i]);
  }
  // An empty array closes on the same line as "[]", as the library writes it; otherwise the
  // bracket gets its own line at the key's indent.
  out += payload.findings.empty() ? "]" : "\n      ]";
  out += ",\n      \"line\": ";
  appendPlace(out, payload.line);
  out += ",\n      \"source\": ";
  appendText(out, payload.source);
  out += ",\n      \"warnings\": ";
  appendCount(out, payload.count(Severity::Warning));
  out += "\n    }";
}

}  // namespace

std::string deviceSentence(const DeviceReading& reading) {
  // The starting text serves kNothing. The switch has no default case, so a compiler that checks
  // enum switches can point at a newly added presentation.
  const char* shows = "shows nothing";
  switch (reading.presentation) {
    case PushPresentation::kAlert:
      shows = "shows an alert";
      break;
    case PushPresentation::kBackground:
      shows = "wakes the app in the background and shows nothing";
      break;
    case PushPresentation::kBadgeOnly:
      shows = "sets the app's badge and shows nothing";
      break;
    case PushPresentation::kSoundOnly:
      shows = "plays the sound and shows nothing";
      break;
    case PushPresentation::kNothing:
      break;
  }
  return std::string("the device ") + shows +
         (reading.runsExtension ? " and runs the extension" : "; the extension does not run");
}

void HumanCheckReport::checked(const CheckedPayload& payload) {
  if (payload.line > 0 && payload.findings.empty()) return;  // a clean record of a log
  const std::size_t errors = payload.count(Severity::Error);
  const std::size_t warnings = payload.count(Severity::Warning);
  out_ << payload.source;
  if (payload.line > 0) out_ << ":" << payload.line;
  out_ << ": ";
  if (payload.findings.empty()) {
    out_ << "ok";
  } else {
    out_ << counted(errors, "error", "errors") << ", " << counted(warnings, "warning", "warnings");
  }
  // The reading is optional: a payload that could not be read has none, and its line then ends
  // after the counts.
  if (payload.device) out_ << "; " << deviceSentence(*payload.device);
  out_ << "\n";
  for (const PayloadFinding& finding : payload.findings) {
    out_ << place(finding, payload) << ": " << finding.code << " " << severityName(finding.severity)
         << ": " << finding.message << "\n";
  }
}

void HumanCheckReport::skipped(const std::string& file) {
  out_ << file << ": skipped, not a push payload (no \"aps\" and no key the extension reads)\n";
}

void HumanCheckReport::finish(const CheckTotals& totals) {
  out_ << counted(totals.payloads, "payload", "payloads")
       << " checked: " << counted(totals.errors, "error", "errors") << ", "
       << counted(totals.warnings, "warning", "warnings");
  if (totals.skipped > 0) {
    out_ << "; " << counted(totals.skipped, "JSON file", "JSON files")
         << " in folders skipped (not payloads)";
  }
  out_ << "\n";
  // Flushed here so that the whole report has been handed on, and a failed write shows in the
  // stream's state, by the time finish returns.
  out_.flush();
}

// Writing starts on construction, so create this object only once the output is certain to be
// JSON.
JsonCheckReport::JsonCheckReport(std::ostream& out) : out_(out) {
  out_ << "{\n  \"payloads\": [";
}

void JsonCheckReport::checked(const CheckedPayload& payload) {
  text_.clear();
  text_ += first_ ? "\n" : ",\n";
  appendPayload(text_, payload);
  // The record is put together in memory and handed over in a single write, rather than in many
  // small ones.
  out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  first_ = false;
}

void JsonCheckReport::skipped(const std::string& file) {
  // Kept until finish, because the "payloads" array is still open and a file name cannot be
  // written in the middle of it.
  skipped_.push_back(file);
}

void JsonCheckReport::finish(const CheckTotals& totals) {
  // With no payload written, first_ is still true and the bracket closes the opening one directly,
  // as "[]". The skipped names go through dumped, so a file name that is not UTF-8 does not stop
  // the report.
  out_ << (first_ ? "]" : "\n  ]") << ",\n  \"skipped\": " << dumped(Value(skipped_), -1)
       << ",\n  \"errors\": " << totals.errors << ",\n  \"warnings\": " << totals.warnings
       << "\n}\n";
  out_.flush();
}

}  // namespace zelk::cli
