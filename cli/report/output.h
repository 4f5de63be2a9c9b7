// The JSON shapes the tool prints (its contract with scripts): the result of one run, errors,
// dates and values as the tool shows them (the delivered list is delivered_report's). Pure
// functions; one thread.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "zelkpush/base/value.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/notification_content.h"

namespace zelk::cli {

// {"domain", "code", "description"}, or null.
Value errorToJson(const std::optional<NSError>& error);
// {"request_identifier", "delivered", "expired", "content", "error"}.
Value runResultToJson(const ServiceHostResult& result);
// The value as the tool's JSON shows it: a date becomes {"date": "<ISO 8601 text>"}, a UID
// {"uid": n}, property-list data stays {"bytes": [...], "subtype": null}; everything else as it is.
Value toolJsonValue(const Value& value);
// "2026-12-13 22:40:01 +0000": local time with its offset from UTC, so every time the tool
// prints names its zone.
std::string formatTimestamp(double secondsSince1970);
// The time in the local time zone, formatted by strftime (the one formatter of the tool's local
// times).
std::string localTimeText(double secondsSince1970, const char* format);
// Pretty-printed, one object, ending with a newline; text that is not UTF-8 is replaced.
void printJson(std::ostream& out, const Value& value);
// One line of JSON for human output, dates and broken text handled as printJson does.
std::string compactJson(const Value& value);

}  // namespace zelk::cli
