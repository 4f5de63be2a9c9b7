// ZELKPushCommunicationInfo: the typed view of a push's communication parameters (the payload's
// "apns_avatar_arg" dictionary): whether it is a message push, who sent it, and the group facts.
// A plain value made once per request; copy freely, one writer at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zelkpush/platform/intents.h"
#include "zelkpush/base/value.h"
#include "zelkpush/base/wire.h"

namespace zelk {

// The payload key that holds the communication parameters.
inline constexpr const char* kZELKPushCommunicationArgKey = wire::kAvatarArgs;

class ZELKPushCommunicationInfo {
 public:
  // Every field zero, false or absent (messageType 0): an info the builder always declines.
  ZELKPushCommunicationInfo() = default;
  // initWithDictionary: parses the communication parameters dictionary.
  explicit ZELKPushCommunicationInfo(const Value& dictionary);

  // A dictionary is parsed; absent or any other kind gives the all-default info.
  static ZELKPushCommunicationInfo payloadInfoWithDictionary(const std::optional<Value>& value);

  bool isCommunication() const { return isCommunication_; }
  void setIsCommunication(bool value) { isCommunication_ = value; }
  // 1 text, 2 audio (the platform's numbering).
  std::int64_t messageType() const { return messageType_; }
  void setMessageType(std::int64_t value) { messageType_ = value; }
  // 1 is a group conversation; every other value a one-to-one conversation.
  std::int64_t conversationType() const { return conversationType_; }
  void setConversationType(std::int64_t value) { conversationType_ = value; }
  const std::optional<std::string>& avatarUrl() const { return avatarUrl_; }
  void setAvatarUrl(std::optional<std::string> value) { avatarUrl_ = std::move(value); }
  const std::optional<INSpeakableString>& speakableGroupName() const { return speakableGroupName_; }
  void setSpeakableGroupName(std::optional<INSpeakableString> value) {
    speakableGroupName_ = std::move(value);
  }
  const std::optional<std::string>& conversationIdentifier() const {
    return conversationIdentifier_;
  }
  void setConversationIdentifier(std::optional<std::string> value) {
    conversationIdentifier_ = std::move(value);
  }
  const std::optional<std::string>& serviceName() const { return serviceName_; }
  void setServiceName(std::optional<std::string> value) { serviceName_ = std::move(value); }
  // A voice message's URL: carried, not used.
  const std::optional<std::string>& audioUrl() const { return audioUrl_; }
  void setAudioUrl(std::optional<std::string> value) { audioUrl_ = std::move(value); }
  bool isReply() const { return isReply_; }
  void setIsReply(bool value) { isReply_ = value; }
  bool isMentions() const { return isMentions_; }
  void setIsMentions(bool value) { isMentions_ = value; }
  std::int64_t recipientCount() const { return recipientCount_; }
  void setRecipientCount(std::int64_t value) { recipientCount_ = value; }
  // "outgoing" for a message the user sent; other text for a received one; absent: not donated.
  const std::optional<std::string>& direction() const { return direction_; }
  void setDirection(std::optional<std::string> value) { direction_ = std::move(value); }
  const std::optional<std::string>& phone() const { return phone_; }
  void setPhone(std::optional<std::string> value) { phone_ = std::move(value); }
  const std::optional<std::string>& email() const { return email_; }
  void setEmail(std::optional<std::string> value) { email_ = std::move(value); }
  const std::optional<std::string>& contactIdentifier() const { return contactIdentifier_; }
  void setContactIdentifier(std::optional<std::string> value) {
    contactIdentifier_ = std::move(value);
  }
  // Set only by parsing.
  const std::optional<std::string>& displayName() const { return displayName_; }

 private:
  bool isCommunication_ = false;
  std::int64_t messageType_ = 0;
  std::int64_t conversationType_ = 0;
  std::optional<std::string> avatarUrl_;
  std::optional<INSpeakableString> speakableGroupName_;
  std::optional<std::string> conversationIdentifier_;
  std::optional<std::string> serviceName_;
  std::optional<std::string> audioUrl_;
  bool isReply_ = false;
  bool isMentions_ = false;
  std::int64_t recipientCount_ = 0;
  std::optional<std::string> direction_;
  std::optional<std::string> phone_;
  std::optional<std::string> email_;
  std::optional<std::string> contactIdentifier_;
  std::optional<std::string> displayName_;
};

}  // namespace zelk
