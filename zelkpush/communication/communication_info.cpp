#include "zelkpush/communication/communication_info.h"

#include "zelkpush/platform/typed_access.h"

namespace zelk {

namespace {
constexpr std::int64_t kGroupConversation = 1;
}  // namespace

ZELKPushCommunicationInfo::ZELKPushCommunicationInfo(const Value& dictionary) {
  isCommunication_ = zelkpush_boolValueForKey(dictionary, "is_communication");
  messageType_ = static_cast<std::int64_t>(INOutgoingMessageType::Text);
  if (zelkpush_stringValueForKey(dictionary, "message_type") == "audio") {
    messageType_ = static_cast<std::int64_t>(INOutgoingMessageType::Audio);
  }
  conversationType_ = zelkpush_integerValueForKey(dictionary, "conversation_type");
  avatarUrl_ = zelkpush_stringValueForKey(dictionary, "avatar_url");
  // Only a group has a name; for a group without one the name exists with an absent phrase.
  if (conversationType_ == kGroupConversation) {
    speakableGroupName_ =
        INSpeakableString(zelkpush_stringValueForKey(dictionary, "speakable_group_name"));
  }
  conversationIdentifier_ = zelkpush_stringValueForKey(dictionary, "conversation_identifier");
  serviceName_ = zelkpush_stringValueForKey(dictionary, "service_name");
  audioUrl_ = zelkpush_stringValueForKey(dictionary, "audio_url");
  isReply_ = zelkpush_boolValueForKey(dictionary, "is_reply");
  isMentions_ = zelkpush_boolValueForKey(dictionary, "is_mentions");
  recipientCount_ = zelkpush_integerValueForKey(dictionary, "recipient_count");
  direction_ = zelkpush_stringValueForKey(dictionary, "direction");
  displayName_ = zelkpush_stringValueForKey(dictionary, "display_name");
  phone_ = zelkpush_stringValueForKey(dictionary, "phone");
  email_ = zelkpush_stringValueForKey(dictionary, "email");
  contactIdentifier_ = zelkpush_stringValueForKey(dictionary, "contact_identifier");
}

ZELKPushCommunicationInfo ZELKPushCommunicationInfo::payloadInfoWithDictionary(
    const std::optional<Value>& value) {
  if (value && value->is_object()) return ZELKPushCommunicationInfo(*value);
  return ZELKPushCommunicationInfo();
}

}  // namespace zelk
