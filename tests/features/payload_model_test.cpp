// The payload model: the "new_alert" and "attachment" rules.
#include "zelkpush/features/payload_model.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// Builds the model from a payload, through the factory or the constructor, and reads back its two
// optional parts, the alert and the attachment URL. A part of the wrong kind is left absent
// instead of raising an error. The setters are used on a copy to show that it shares nothing with
// its source, and the URL check is also tested by itself.
TEST(PayloadModelTest, EmptyPayloadGivesNothing) {
  const auto info = ZELKPushPayloadInfo::payloadInfoWithDictionary(Value::object());
  EXPECT_FALSE(info.alertInfo());
  EXPECT_FALSE(info.attachmentURL());
}

TEST(PayloadModelTest, NonDictionaryOrAbsentGivesNothing) {
  // An empty optional is no payload at all, while Value() is a payload that is present but null;
  // both give nothing.
  for (const std::optional<Value>& payload :
       {std::optional<Value>{}, std::optional<Value>{Value("x")},
        std::optional<Value>{Value::array({1})}, std::optional<Value>{Value()}}) {
    const auto info = ZELKPushPayloadInfo::payloadInfoWithDictionary(payload);
    EXPECT_FALSE(info.alertInfo());
    EXPECT_FALSE(info.attachmentURL());
  }
}

struct AlertCase {
  const char* name;
  Value newAlert;
  bool hasInfo;
  std::optional<std::string> title;
  std::optional<std::string> content;
};

TEST(PayloadModelTest, NewAlertRules) {
  // A dictionary gives an alert even when it holds nothing usable; any other kind gives none.
  // Inside it, an empty text, a null or a wrong kind leaves that field absent, and the other field
  // is unaffected.
  const std::vector<AlertCase> cases = {
      {"both", {{"title", "T"}, {"content", "C"}}, true, "T", "C"},
      {"empty title", {{"title", ""}, {"content", "C"}}, true, std::nullopt, "C"},
      {"neither", Value::object(), true, std::nullopt, std::nullopt},
      {"wrong kinds", {{"title", 5}, {"content", {1}}}, true, std::nullopt, std::nullopt},
      {"null fields", {{"title", nullptr}, {"content", nullptr}}, true, std::nullopt, std::nullopt},
      {"text", Value("T"), false, std::nullopt, std::nullopt},
      {"number", Value(1), false, std::nullopt, std::nullopt},
      {"null", Value(), false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ZELKPushPayloadInfo info(Value{{"new_alert", c.newAlert}});
    // Must stop the test on a mismatch, since alertInfo is dereferenced below.
    ASSERT_EQ(info.alertInfo().has_value(), c.hasInfo);
    if (c.hasInfo) {
      EXPECT_EQ(info.alertInfo()->title, c.title);
      EXPECT_EQ(info.alertInfo()->content, c.content);
    }
  }
}

struct AttachmentCase {
  Value attachment;
  bool accepted;
};

// Any URI reference is an attachment URL, kept exactly as sent; whether it can be fetched is the
// download's decision. The grammar itself: tests/platform/uri_reference_test.cpp.
TEST(PayloadModelTest, AttachmentIsAnyURIReferenceAsWritten) {
  const std::vector<AttachmentCase> cases = {
      {Value("https://cdn.example.com/a.jpg"), true},
      {Value("HTTPS://CDN.example.com/%7Ea.jpg"), true},
      {Value("/media/a.jpg"), true},
      {Value("a.jpg?size=2#top"), true},
      {Value("https://"), true},
      {Value("https://cdn.example.com/a b.jpg"), false},
      {Value("https://cdn.example.com/caf\xc3\xa9"), false},
      {Value(""), false},
      {Value(5), false},
      {Value::array({"https://a.example/x"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attachment.dump());
    const ZELKPushPayloadInfo info(Value{{"attachment", c.attachment}});
    EXPECT_EQ(info.attachmentURL().has_value(), c.accepted);
    if (c.accepted) {
      // Read only for accepted rows, because get as text would throw for the number and the list.
      EXPECT_EQ(*info.attachmentURL(), c.attachment.get<std::string>());
    }
  }
}

TEST(PayloadModelTest, CopyIsIndependent) {
  const ZELKPushPayloadInfo source(
      Value{{"new_alert", {{"title", "T"}}}, {"attachment", "https://a.example/x.png"}});
  ZELKPushPayloadInfo copy = source;
  // This is a copy of the alert, so the new title reaches the model only through setAlertInfo.
  auto alert = *copy.alertInfo();
  alert.title = "changed";
  copy.setAlertInfo(alert);
  copy.setAttachmentURL(std::nullopt);
  EXPECT_EQ(source.alertInfo()->title, "T");
  EXPECT_EQ(source.attachmentURL(), "https://a.example/x.png");
}

TEST(PayloadModelTest, IsValidURLString) {
  EXPECT_TRUE(isValidURLString("https://push.zelk.example/cloudpush/callback/ios/?a=b"));
  // A bare word is a valid relative reference; the same words with spaces are not.
  EXPECT_TRUE(isValidURLString("not-a-url"));
  EXPECT_FALSE(isValidURLString("not a url"));
  EXPECT_FALSE(isValidURLString("https://exa mple.com"));
  EXPECT_FALSE(isValidURLString(""));
}

}  // namespace
}  // namespace zelk
