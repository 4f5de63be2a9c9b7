// `zelkpush check --json` writes each payload's record by hand, as it goes, instead of building a
// value and dumping it: the text must be exactly what the JSON library's writer makes of the
// same record (findingToJson's fields, keys in order, the library's escapes and its replacement
// of bytes that are not UTF-8), so scripts that read or compare it see no difference.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/report/check_report.h"
#include "zelkpush/base/value.h"

namespace zelk {
namespace {

using cli::CheckedPayload;
using cli::PayloadFinding;
using Severity = PayloadFinding::Severity;
using namespace std::string_literals;

// The record as a value, as the report was first written.
Value recordValue(const CheckedPayload& payload) {
  Value findings = Value::array();
  for (const PayloadFinding& finding : payload.findings) {
    findings.push_back(cli::findingToJson(finding));
  }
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

// The whole report as the library writes each record (indent 2, nested two levels in).
std::string expectedReport(const std::vector<CheckedPayload>& payloads, std::size_t errors,
                           std::size_t warnings) {
  std::string text = "{\n  \"payloads\": [";
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    text += i == 0 ? "\n    " : ",\n    ";
    for (const char c :
         recordValue(payloads[i]).dump(2, ' ', false, Value::error_handler_t::replace)) {
      text += c;
      if (c == '\n') text += "    ";
    }
  }
  text += payloads.empty() ? "]" : "\n  ]";
  text += ",\n  \"skipped\": [],\n  \"errors\": " + std::to_string(errors) +
          ",\n  \"warnings\": " + std::to_string(warnings) + "\n}\n";
  return text;
}

PayloadFinding finding(Severity severity, std::string path, std::string message, std::string file,
                       std::size_t line, std::size_t column) {
  PayloadFinding made{severity, std::move(path), "key-misspelled", std::move(message)};
  made.file = std::move(file);
  made.line = line;
  made.column = column;
  return made;
}

TEST(CheckReportJson, EachRecordIsWhatTheLibraryWritesOfIt) {
  const DeviceReading alert{PushPresentation::kAlert, true, true};
  const DeviceReading badge{PushPresentation::kBadgeOnly, false, false};
  // Texts that need each of the writer's escapes, bytes beyond ASCII that are UTF-8 and some that
  // are not, and every place that may be unknown.
  const std::vector<std::string> texts = {
      "plain",
      "\"quoted\" and back\\slash / slash",
      "tab\there, line\nfeed, return\r, feed\f, bell\b",
      "nul \0 one \x01 unit \x1f delete \x7f"s,
      "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89",
      "not UTF-8: \xFF\xFE and a cut \xE6\x97",
      "",
  };
  std::vector<CheckedPayload> payloads;
  payloads.push_back({"log.jsonl", 1, {}, alert});
  payloads.push_back({"push.json", 0, {}, std::nullopt});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    CheckedPayload payload{texts[i].empty() ? "standard input" : "dir/" + texts[i] + ".jsonl",
                           i + 2,
                           {},
                           i % 2 == 0 ? alert : badge};
    payload.findings.push_back(finding(Severity::Warning, "/aps/" + texts[i],
                                       "\"" + texts[i] + "\" is read as absent", texts[i], i, 0));
    payload.findings.push_back(finding(Severity::Error, "", texts[i], "x.json", 12345678, i + 1));
    payloads.push_back(std::move(payload));
  }
  std::ostringstream out;
  cli::JsonCheckReport report(out);
  cli::CheckTotals totals;
  for (const CheckedPayload& payload : payloads) {
    report.checked(payload);
    totals.errors += payload.count(Severity::Error);
    totals.warnings += payload.count(Severity::Warning);
  }
  report.finish(totals);
  EXPECT_EQ(out.str(), expectedReport(payloads, totals.errors, totals.warnings));
  EXPECT_FALSE(Value::parse(out.str(), nullptr, false).is_discarded());
}

TEST(CheckReportJson, NoPayloadIsAnEmptyList) {
  std::ostringstream out;
  cli::JsonCheckReport report(out);
  report.finish({});
  EXPECT_EQ(out.str(), expectedReport({}, 0, 0));
}

}  // namespace
}  // namespace zelk
