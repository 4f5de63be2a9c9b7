// The tool's JSON form: dates and object references print as {"date": ...} and {"uid": ...}
// wherever they sit; a report holding neither prints as it is (the form skips its copy then).
#include <gtest/gtest.h>

#include <string>

#include "cli/report/output.h"
#include "zelkpush/base/value.h"

namespace zelk::cli {
namespace {

TEST(ToolJsonFormTest, DatesAndReferencesPrintInTheToolsFormAtAnyDepth) {
  const Bytes data{0x01, 0x02};
  struct Case {
    const char* what;
    Value value;
  };
  const Case cases[] = {
      {"no special values",
       Value{{"a", 1}, {"b", {1, "two", nullptr, 2.5}}, {"c", Value::object()}}},
      {"a date at the top", dateValue(0)},
      {"a date deep in a list", Value{{"steps", {{{"at", {1, dateValue(1.5e9)}}}}}}},
      {"a reference in a dictionary", Value{{"ref", uidValue(7)}}},
      {"plain data beside a date", Value{{"data", Value::binary(data)}, {"when", dateValue(10)}}},
      {"plain data alone", Value{{"data", Value::binary(data)}}},
      {"broken text", Value{{"text", std::string("a\xff")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Value form = toolJsonValue(c.value);
    EXPECT_EQ(compactJson(c.value), form.dump(-1, ' ', false, Value::error_handler_t::replace));
  }
  EXPECT_EQ(compactJson(Value{{"ref", uidValue(7)}}), R"({"ref":{"uid":7}})");
  EXPECT_NE(compactJson(Value{{"at", {dateValue(0)}}}).find(R"({"date":")"), std::string::npos);
}

}  // namespace
}  // namespace zelk::cli
