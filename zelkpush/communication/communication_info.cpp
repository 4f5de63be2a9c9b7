/*
 * Reads the loosely typed communication dictionary once into plain fields, so that later code
 * works with typed values and explicit absence. The factory decides whether there is a dictionary
 * to parse at all, and the parsing constructor does the rest.
 */
#include "zelkpush/communication/communication_info.h"

#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"

namespace zelk {

namespace {
// The group name exists only for this value, so the builder's own group constant must stay equal
// to it.
constexpr std::int64_t kGroupConversation = 1;
}  // namespace

ZELKPushCommunicationInfo::ZELKPushCommunicationInfo(const Value& dictionary) {
  isCommunication_ = boolOr(dictionary, wire::avatar::kIsCommunication);
  // Text is the fallback: an absent type or any text other than exactly "audio" leaves it in
  // place.
  messageType_ = static_cast<std::int64_t>(INOutgoingMessageType::Text);
  if (stringAt(dictionary, wire::avatar::kMessageType) == "audio") {
    messageType_ = static_cast<std::int64_t>(INOutgoingMessageType::Audio);
  }
  // Must be read before the group test below, which depends on it.
  conversationType_ = integerOr(dictionary, wire::avatar::kConversationType);
  avatarUrl_ = stringAt(dictionary, wire::avatar::kAvatarURL);
  // Only a group has a name; for a group without one the name exists with an absent phrase.
  if (conversationType_ == kGroupConversation) {
    speakableGroupName_ =
        INSpeakableString(stringAt(dictionary, wire::avatar::kSpeakableGroupName));
  }
  conversationIdentifier_ = stringAt(dictionary, wire::avatar::kConversationIdentifier);
  serviceName_ = stringAt(dictionary, wire::avatar::kServiceName);
  audioUrl_ = stringAt(dictionary, wire::avatar::kAudioURL);
  isReply_ = boolOr(dictionary, wire::avatar::kIsReply);
  isMentions_ = boolOr(dictionary, wire::avatar::kIsMentions);
  recipientCount_ = integerOr(dictionary, wire::avatar::kRecipientCount);
  direction_ = stringAt(dictionary, wire::avatar::kDirection);
  displayName_ = stringAt(dictionary, wire::avatar::kDisplayName);
  phone_ = stringAt(dictionary, wire::avatar::kPhone);
  email_ = stringAt(dictionary, wire::avatar::kEmail);
  contactIdentifier_ = stringAt(dictionary, wire::avatar::kContactIdentifier);
}

ZELKPushCommunicationInfo ZELKPushCommunicationInfo::payloadInfoWithDictionary(
    const std::optional<Value>& value) {
  // An empty dictionary is still parsed and gets message type 1 (text), while an absent one gives
  // the default info with type 0. Both leave the group name absent.
  if (value && value->is_object()) return ZELKPushCommunicationInfo(*value);
  return ZELKPushCommunicationInfo();
}

}  // namespace zelk
