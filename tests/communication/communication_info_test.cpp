// Parsing of the communication parameters ("apns_avatar_arg") into ZELKPushCommunicationInfo.
#include <gtest/gtest.h>

#include "zelkpush/communication/communication_info.h"

namespace zelk {
namespace {

using Info = ZELKPushCommunicationInfo;

// Feeds each field in a form the parser must convert: a flag arrives as true, as "1" and as "yes",
// the count as the text "5", and the message type as the word "audio", which becomes 2.
// conversation_type has to be 1 here, or the group name would be dropped.
TEST(CommunicationInfoTest, FullDictionaryFillsEveryField) {
  Value args = {{"is_communication", true},
                {"message_type", "audio"},
                {"conversation_type", 1},
                {"avatar_url", "http://127.0.0.1/a.png"},
                {"speakable_group_name", "Climbers"},
                {"conversation_identifier", "conv-7"},
                {"service_name", "zelkchat"},
                {"audio_url", "http://127.0.0.1/v.m4a"},
                {"is_reply", "1"},
                {"is_mentions", "yes"},
                {"recipient_count", "5"},
                {"direction", "outgoing"},
                {"phone", "+15550100"},
                {"email", "ann@example.com"},
                {"contact_identifier", "contact-1"},
                {"display_name", "Ann"}};
  Info info(args);
  EXPECT_TRUE(info.isCommunication());
  EXPECT_EQ(info.messageType(), 2);
  EXPECT_EQ(info.conversationType(), 1);
  EXPECT_EQ(info.avatarUrl(), "http://127.0.0.1/a.png");
  // The group name is an optional speakable string, so it is asserted before it is dereferenced.
  ASSERT_TRUE(info.speakableGroupName());
  EXPECT_EQ(info.speakableGroupName()->spokenPhrase(), "Climbers");
  EXPECT_EQ(info.conversationIdentifier(), "conv-7");
  EXPECT_EQ(info.serviceName(), "zelkchat");
  EXPECT_EQ(info.audioUrl(), "http://127.0.0.1/v.m4a");
  EXPECT_TRUE(info.isReply());
  EXPECT_TRUE(info.isMentions());
  EXPECT_EQ(info.recipientCount(), 5);
  EXPECT_EQ(info.direction(), "outgoing");
  EXPECT_EQ(info.phone(), "+15550100");
  EXPECT_EQ(info.email(), "ann@example.com");
  EXPECT_EQ(info.contactIdentifier(), "contact-1");
  EXPECT_EQ(info.displayName(), "Ann");
}

// An empty dictionary is still a dictionary, so it goes through parsing: flags are false, numbers
// 0 and texts absent, while the message type ends at 1 and not 0.
TEST(CommunicationInfoTest, EmptyDictionaryGivesParsedDefaults) {
  Info info(Value::object());
  EXPECT_FALSE(info.isCommunication());
  EXPECT_EQ(info.messageType(), 1);  // parsing starts from text
  EXPECT_EQ(info.conversationType(), 0);
  EXPECT_FALSE(info.avatarUrl());
  EXPECT_FALSE(info.speakableGroupName());
  EXPECT_FALSE(info.conversationIdentifier());
  EXPECT_FALSE(info.serviceName());
  EXPECT_FALSE(info.audioUrl());
  EXPECT_FALSE(info.isReply());
  EXPECT_FALSE(info.isMentions());
  EXPECT_EQ(info.recipientCount(), 0);
  EXPECT_FALSE(info.direction());
  EXPECT_FALSE(info.phone());
  EXPECT_FALSE(info.email());
  EXPECT_FALSE(info.contactIdentifier());
  EXPECT_FALSE(info.displayName());
}

// The factory parses only an object. Absent, null, text, array and number inputs give an info that
// skipped parsing, which shows in the message type: 0 here, against 1 for an empty dictionary.
TEST(CommunicationInfoTest, PayloadInfoWithoutDictionaryIsAllZero) {
  for (const std::optional<Value>& value :
       {std::optional<Value>{}, std::optional<Value>{Value(nullptr)},
        std::optional<Value>{Value("is_communication")}, std::optional<Value>{Value::array()},
        std::optional<Value>{Value(1)}}) {
    Info info = Info::payloadInfoWithDictionary(value);
    EXPECT_FALSE(info.isCommunication());
    EXPECT_EQ(info.messageType(), 0);  // not even the parsed default of 1
    EXPECT_EQ(info.conversationType(), 0);
    EXPECT_FALSE(info.speakableGroupName());
    EXPECT_FALSE(info.displayName());
  }
  // An object with a single key is enough to enter parsing, so the message type is 1 again; the
  // number 1 also counts as a true flag.
  Info parsed = Info::payloadInfoWithDictionary(Value{{"is_communication", 1}});
  EXPECT_TRUE(parsed.isCommunication());
  EXPECT_EQ(parsed.messageType(), 1);
}

struct BoolCase {
  Value value;
  bool expected;
};

// For numbers, nonzero is true. Text is judged by its start: leading spaces are skipped, then a
// letter such as "y" or "t" in "  t" is enough, and leading zeros are passed over, so "007" is
// true while "-0" is false. Null, the empty text and an array are false.
TEST(CommunicationInfoTest, BooleansFromTextAndNumbers) {
  const std::vector<BoolCase> cases = {
      {true, true},  {false, false},   {1, true},     {0, false},       {2, true},
      {"1", true},   {"0", false},     {"yes", true}, {"Yes", true},    {"true", true},
      {"no", false}, {"false", false}, {"", false},   {nullptr, false}, {Value::array(), false},
      {"  t", true}, {"-0", false},    {"007", true},
  };
  for (const auto& c : cases) {
    // The same value goes into all three flags, so a conversion rule that differs for one of them
    // fails here.
    Value args = {{"is_communication", c.value}, {"is_reply", c.value}, {"is_mentions", c.value}};
    Info info(args);
    EXPECT_EQ(info.isCommunication(), c.expected) << c.value.dump();
    EXPECT_EQ(info.isReply(), c.expected) << c.value.dump();
    EXPECT_EQ(info.isMentions(), c.expected) << c.value.dump();
  }
}

struct IntegerCase {
  Value value;
  std::int64_t expected;
};

// Text gives its leading integer after spaces, so " 12abc" is 12 and "abc" is 0. A fraction is
// cut, not rounded: 2.9 becomes 2. Null, empty text and an object give 0, and negative numbers
// keep their sign.
TEST(CommunicationInfoTest, IntegersFromTextAndNumbers) {
  const std::vector<IntegerCase> cases = {
      {5, 5},     {"5", 5}, {"1", 1},     {" 12abc", 12}, {"abc", 0},           {-3, -3},
      {"-3", -3}, {2.9, 2}, {nullptr, 0}, {"", 0},        {Value::object(), 0},
  };
  for (const auto& c : cases) {
    Info info(Value{{"conversation_type", c.value}, {"recipient_count", c.value}});
    EXPECT_EQ(info.conversationType(), c.expected) << c.value.dump();
    EXPECT_EQ(info.recipientCount(), c.expected) << c.value.dump();
  }
}

// The comparison is exact in case and length: "Audio" and "audio " with its trailing space both
// fall back to 1. The number 2 does too, so a payload cannot pass the resulting code itself.
TEST(CommunicationInfoTest, MessageTypeIsAudioOnlyForTheExactWord) {
  const std::vector<std::pair<Value, std::int64_t>> cases = {
      {"audio", 2}, {"Audio", 1}, {"AUDIO", 1}, {"audio ", 1},
      {"text", 1},  {"", 1},      {2, 1},       {nullptr, 1},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(Info(Value{{"message_type", value}}).messageType(), expected) << value.dump();
  }
  EXPECT_EQ(Info(Value::object()).messageType(), 1);
}

// The name is kept only when the parsed conversation type equals 1, and the text "1" counts
// because the type is converted first.
TEST(CommunicationInfoTest, GroupNameOnlyForGroupConversations) {
  Info group(Value{{"conversation_type", "1"}, {"speakable_group_name", "Climbers"}});
  ASSERT_TRUE(group.speakableGroupName());
  EXPECT_EQ(group.speakableGroupName()->spokenPhrase(), "Climbers");

  // Type 2 is stored as given, yet it does not make a group, so the name is dropped.
  Info other(Value{{"conversation_type", 2}, {"speakable_group_name", "Climbers"}});
  EXPECT_EQ(other.conversationType(), 2);
  EXPECT_FALSE(other.speakableGroupName());

  // With no conversation_type the type is 0, and the name is dropped as well.
  Info oneToOne(Value{{"speakable_group_name", "Climbers"}});
  EXPECT_FALSE(oneToOne.speakableGroupName());

  // A group without a name still has a speakable string, with an absent phrase.
  Info unnamed(Value{{"conversation_type", 1}});
  ASSERT_TRUE(unnamed.speakableGroupName());
  EXPECT_FALSE(unnamed.speakableGroupName()->spokenPhrase());

  // A numeric name is turned into text in the same way as the other text fields.
  Info numericName(Value{{"conversation_type", 1}, {"speakable_group_name", 42}});
  ASSERT_TRUE(numericName.speakableGroupName());
  EXPECT_EQ(numericName.speakableGroupName()->spokenPhrase(), "42");
}

// Text fields tell absent from empty: null and an array give no value, while "" stays a present,
// empty text. Numbers become their digits, and true becomes "1".
TEST(CommunicationInfoTest, TextsFromNumbersAndEmptyTexts) {
  Info info(Value{{"phone", 15550100},
                  {"display_name", ""},
                  {"email", nullptr},
                  {"direction", ""},
                  {"contact_identifier", Value::array()},
                  {"avatar_url", true}});
  EXPECT_EQ(info.phone(), "15550100");
  EXPECT_EQ(info.displayName(), "");  // kept empty; the builder falls back to the title
  EXPECT_FALSE(info.email());
  EXPECT_EQ(info.direction(), "");  // present: still donated (as incoming)
  EXPECT_FALSE(info.contactIdentifier());
  EXPECT_EQ(info.avatarUrl(), "1");
}

// Setters store what they get without the parser's rules, so a count of -4 stays -4. Fields that
// are not set keep their parsed value, as the display name shows.
TEST(CommunicationInfoTest, FieldsCanBeSetAfterParsing) {
  Info info(Value{{"display_name", "Ann"}});
  info.setIsCommunication(true);
  info.setMessageType(2);
  info.setConversationType(1);
  info.setSpeakableGroupName(INSpeakableString("Team"));
  info.setRecipientCount(-4);  // not validated
  info.setPhone("1");
  info.setContactIdentifier(std::nullopt);
  EXPECT_TRUE(info.isCommunication());
  EXPECT_EQ(info.messageType(), 2);
  EXPECT_EQ(info.conversationType(), 1);
  EXPECT_EQ(info.speakableGroupName()->spokenPhrase(), "Team");
  EXPECT_EQ(info.recipientCount(), -4);
  EXPECT_EQ(info.phone(), "1");
  EXPECT_FALSE(info.contactIdentifier());
  EXPECT_EQ(info.displayName(), "Ann");
}

}  // namespace
}  // namespace zelk
