// Form and query texts decoded field by field.
#include "zelkpush/platform/url_text.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Empty values matter most: the decoder must not read past them into the rest of the text.
TEST(UrlText, FormFieldsKeepEmptyValuesEmpty) {
  struct Case {
    std::string text;
    Fields fields;
  };
  const std::vector<Case> cases = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},    {"a=&b=2", {{"a", ""}, {"b", "2"}}},
      {"a=1&b=", {{"a", "1"}, {"b", ""}}},      {"a&b=%26x%3D1", {{"a", ""}, {"b", "&x=1"}}},
      {"&&a=%C3%BC+b&", {{"a", "\xC3\xBC+b"}}}, {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formFields(c.text), c.fields);
  }
  EXPECT_EQ(percentDecoded(std::string_view()), "");
}

}  // namespace
}  // namespace zelk
