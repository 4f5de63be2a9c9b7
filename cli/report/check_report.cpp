#include "cli/report/check_report.h"

#include <ostream>
#include <string>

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

Value payloadJson(const CheckedPayload& payload) {
  Value findings = Value::array();
  for (const PayloadFinding& finding : payload.findings) findings.push_back(findingToJson(finding));
  Value device = nullptr;
  if (payload.device) {
    device = {{"presentation", presentationName(payload.device->presentation)},
              {"extension_runs", payload.device->runsExtension}};
  }
  return {{"source", payload.source},
          {"line", payload.line == 0 ? Value() : Value(payload.line)},
          {"errors", payload.count(Severity::Error)},
          {"warnings", payload.count(Severity::Warning)},
          {"device", device},
          {"findings", findings}};
}

std::string dumped(const Value& value, int indent) {
  return value.dump(indent, ' ', false, Value::error_handler_t::replace);
}

// A value printed two levels in, as the element of the top object's array.
std::string nested(const Value& value) {
  std::string text = dumped(value, 2);
  std::string out = "    ";
  for (const char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

}  // namespace

std::string deviceSentence(const DeviceReading& reading) {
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
  out_.flush();
}

JsonCheckReport::JsonCheckReport(std::ostream& out) : out_(out) {
  out_ << "{\n  \"payloads\": [";
}

void JsonCheckReport::checked(const CheckedPayload& payload) {
  out_ << (first_ ? "\n" : ",\n") << nested(payloadJson(payload));
  first_ = false;
}

void JsonCheckReport::skipped(const std::string& file) {
  skipped_.push_back(file);
}

void JsonCheckReport::finish(const CheckTotals& totals) {
  out_ << (first_ ? "]" : "\n  ]") << ",\n  \"skipped\": " << dumped(Value(skipped_), -1)
       << ",\n  \"errors\": " << totals.errors << ",\n  \"warnings\": " << totals.warnings
       << "\n}\n";
  out_.flush();
}

}  // namespace zelk::cli
