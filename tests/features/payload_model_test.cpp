// The payload model: "new_alert" and "attachment" rules and the strict URL parse.
#include "zelkpush/features/payload_model.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(PayloadModelTest, EmptyPayloadGivesNothing) {
  const auto info = ZELKPushPayloadInfo::payloadInfoWithDictionary(Value::object());
  EXPECT_FALSE(info.alertInfo());
  EXPECT_FALSE(info.attachmentURL());
}

TEST(PayloadModelTest, NonDictionaryOrAbsentGivesNothing) {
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

TEST(PayloadModelTest, AttachmentStrictURLParse) {
  const std::vector<AttachmentCase> cases = {
      {Value("https://cdn.example.com/a.jpg"), true},
      {Value("http://127.0.0.1:8080/x?y=1&z=%20#frag"), true},
      {Value("https://[::1]:443/p"), true},
      {Value("ftp://host/file"), true},
      {Value("https://cdn.example.com/a b.jpg"), false},
      {Value(" https://cdn.example.com/a.jpg"), false},
      {Value("https://cdn.example.com/a.jpg "), false},
      {Value("https://cdn.example.com/<a>"), false},
      {Value("https://cdn.example.com/a\"b"), false},
      {Value("https://cdn.example.com/%zz"), false},
      {Value("https://cdn.example.com/%2"), false},
      {Value("https://cdn.example.com/caf\xc3\xa9"), false},
      {Value("https://cdn.example.com/a#b#c"), false},
      {Value("https://cdn.example.com/a\\b"), false},
      {Value("https://cdn.example.com/{x}"), false},
      // Relative references and URLs that cannot be fetched are still URLs, kept as written.
      {Value("cdn.example.com/a.jpg"), true},
      {Value("/media/a.jpg"), true},
      {Value("//cdn.example.com/a.jpg"), true},
      {Value("a.jpg?size=2#top"), true},
      {Value("http:/cdn.example.com/a.jpg"), true},
      {Value("https:///cdn.example.com/a.jpg"), true},
      {Value("https://"), true},
      {Value("mailto:someone@example.com"), true},
      {Value("https://user:pw@cdn.example.com:8443/a"), true},
      {Value("https://cdn.example.com:/a"), true},
      {Value("https://[v1.fe80]/a"), true},
      // Malformed authorities.
      {Value("https://cdn.example.com:80a/a.jpg"), false},
      {Value("https://cdn.example.com:80:81/a.jpg"), false},
      {Value("https://[::1/a.jpg"), false},
      {Value("https://[::1]x/a.jpg"), false},
      {Value("https://[not-ipv6]/a.jpg"), false},
      {Value("https://[fe80::1%25eth0]/a.jpg"), false},
      {Value("https://a@b@cdn.example.com/"), false},
      {Value("https://cdn.exa^mple.com/"), false},
      // A ":" in the first segment of a relative reference, or a scheme that is not one.
      {Value("a.jpg:x/y"), true},  // "a.jpg" is a valid scheme
      {Value(":cdn/a.jpg"), false},
      {Value("1http://cdn.example.com/"), false},
      {Value("ht_tp://cdn.example.com/"), false},
      {Value(""), false},
      {Value(5), false},
      {Value::array({"https://a.example/x"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attachment.dump());
    const ZELKPushPayloadInfo info(Value{{"attachment", c.attachment}});
    EXPECT_EQ(info.attachmentURL().has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(*info.attachmentURL(), c.attachment.get<std::string>());
    }
  }
}

TEST(PayloadModelTest, CopyIsIndependent) {
  const ZELKPushPayloadInfo source(
      Value{{"new_alert", {{"title", "T"}}}, {"attachment", "https://a.example/x.png"}});
  ZELKPushPayloadInfo copy = source;
  auto alert = *copy.alertInfo();
  alert.title = "changed";
  copy.setAlertInfo(alert);
  copy.setAttachmentURL(std::nullopt);
  EXPECT_EQ(source.alertInfo()->title, "T");
  EXPECT_EQ(source.attachmentURL(), "https://a.example/x.png");
}

TEST(PayloadModelTest, IsValidURLString) {
  EXPECT_TRUE(isValidURLString("https://push.zelk.example/cloudpush/callback/ios/?a=b"));
  EXPECT_TRUE(isValidURLString("not-a-url"));
  EXPECT_FALSE(isValidURLString("not a url"));
  EXPECT_FALSE(isValidURLString("https://exa mple.com"));
  EXPECT_FALSE(isValidURLString(""));
}

}  // namespace
}  // namespace zelk
