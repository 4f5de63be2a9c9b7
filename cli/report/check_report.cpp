/*
 * Reports the findings of checked payloads as text or as a JSON value, with totals over the whole
 * list. The two functions walk the results in the order given and count errors and warnings
 * through CheckedPayload::count, so their totals agree. The text form writes straight to the
 * stream; the JSON form returns a value and leaves the printing to its caller.
 */
#include "cli/report/check_report.h"

#include <ostream>
#include <string>

namespace zelk::cli {

void printCheckResults(std::ostream& out, const std::vector<CheckedPayload>& results) {
  std::size_t errors = 0;
  std::size_t warnings = 0;
  for (const CheckedPayload& result : results) {
    const std::size_t e = result.count(PayloadFinding::Severity::Error);
    const std::size_t w = result.count(PayloadFinding::Severity::Warning);
    errors += e;
    warnings += w;
    // "ok" depends on the list of findings being empty, not on both counts being zero.
    out << result.source << ": "
        << (result.findings.empty()
                ? "ok"
                : std::to_string(e) + " error(s), " + std::to_string(w) + " warning(s)")
        << "\n";
    for (const PayloadFinding& finding : result.findings) {
      out << "  " << severityName(finding.severity) << "  "
          << (finding.path.empty() ? "(payload)" : finding.path) << ": " << finding.message << "  ["
          << finding.code << "]\n";
    }
  }
  out << results.size() << " payload(s) checked: " << errors << " error(s), " << warnings
      << " warning(s)\n";
}

Value checkResultsJson(const std::vector<CheckedPayload>& results) {
  // Starts as an explicit array so that an empty list of results gives [] where a default value
  // would give null.
  Value payloads = Value::array();
  std::size_t errors = 0;
  std::size_t warnings = 0;
  for (const CheckedPayload& result : results) {
    Value findings = Value::array();
    for (const PayloadFinding& finding : result.findings)
      findings.push_back(findingToJson(finding));
    const std::size_t e = result.count(PayloadFinding::Severity::Error);
    const std::size_t w = result.count(PayloadFinding::Severity::Warning);
    errors += e;
    warnings += w;
    // Null stays in place when the payload has no device result, so the "device" key is present
    // either way.
    Value device = nullptr;
    if (result.device) {
      device = {{"presentation", presentationName(result.device->presentation)},
                {"extension_runs", result.device->runsExtension}};
    }
    payloads.push_back({{"source", result.source},
                        {"errors", e},
                        {"warnings", w},
                        {"device", device},
                        {"findings", findings}});
  }
  return {{"payloads", payloads}, {"errors", errors}, {"warnings", warnings}};
}

}  // namespace zelk::cli
