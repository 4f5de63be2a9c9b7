#include "zelkpush/communication/communication_info.h"

#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"

namespace zelk {

namespace {
constexpr std::int64_t kGroupConversation = 1;
}  // namespace

ZELKPushCommunicationInfo::ZELKPushCommunicationInfo(const Value& dictionary) {
  isCommunication_ = zelkpush_boolValueForKey(dictionary, wire::avatar::kIsCommunication);
  messageType_ = static_cast<std::int64_t>(INOutgoingMessageType::Text);
  if (zelkpush_stringValueForKey(dictionary, wire::avatar::kMessageType) == "audio") {
    messageType_ = static_cast<std::int64_t>(INOutgoingMessageType::Audio);
  }
  conversationType_ = zelkpush_integerValueForKey(dictionary, wire::avatar::kConversationType);
  avatarUrl_ = zelkpush_stringValueForKey(dictionary, wire::avatar::kAvatarURL);
  // Only a group has a name; for a group without one the name exists with an absent phrase.
  if (conversationType_ == kGroupConversation) {
    speakableGroupName_ = INSpeakableString(
        zelkpush_stringValueForKey(dictionary, wire::avatar::kSpeakableGroupName));
  }
  conversationIdentifier_ =
      zelkpush_stringValueForKey(dictionary, wire::avatar::kConversationIdentifier);
  serviceName_ = zelkpush_stringValueForKey(dictionary, wire::avatar::kServiceName);
  audioUrl_ = zelkpush_stringValueForKey(dictionary, wire::avatar::kAudioURL);
  isReply_ = zelkpush_boolValueForKey(dictionary, wire::avatar::kIsReply);
  isMentions_ = zelkpush_boolValueForKey(dictionary, wire::avatar::kIsMentions);
  recipientCount_ = zelkpush_integerValueForKey(dictionary, wire::avatar::kRecipientCount);
  direction_ = zelkpush_stringValueForKey(dictionary, wire::avatar::kDirection);
  displayName_ = zelkpush_stringValueForKey(dictionary, wire::avatar::kDisplayName);
  phone_ = zelkpush_stringValueForKey(dictionary, wire::avatar::kPhone);
  email_ = zelkpush_stringValueForKey(dictionary, wire::avatar::kEmail);
  contactIdentifier_ = zelkpush_stringValueForKey(dictionary, wire::avatar::kContactIdentifier);
}

ZELKPushCommunicationInfo ZELKPushCommunicationInfo::payloadInfoWithDictionary(
    const std::optional<Value>& value) {
  if (value && value->is_object()) return ZELKPushCommunicationInfo(*value);
  return ZELKPushCommunicationInfo();
}

}  // namespace zelk
