// The message-intent layer of the platform: the values a communication notification is built from
// (speakable strings, person handles, persons, images, the send-message intent, its donation
// metadata, interactions) and the `IntentPlatform` service that donates interactions and updates a
// notification content from an intent. The values are plain data (copy freely, one writer at a
// time); images are immutable and shared. The service is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelkpush/base/error.h"
#include "zelkpush/platform/notification_content.h"
#include "zelkpush/base/object.h"
#include "zelkpush/base/value.h"

namespace zelk {

// A name that can be spoken and shown (the group name of a conversation).
class INSpeakableString {
 public:
  // initWithSpokenPhrase: an absent phrase is kept as absent.
  explicit INSpeakableString(std::optional<std::string> spokenPhrase)
      : spokenPhrase_(std::move(spokenPhrase)) {}
  const std::optional<std::string>& spokenPhrase() const { return spokenPhrase_; }
  bool operator==(const INSpeakableString&) const = default;

 private:
  std::optional<std::string> spokenPhrase_;
};

// The platform's own numbering.
enum class INPersonHandleType : std::int64_t { Unknown = 0, EmailAddress = 1, PhoneNumber = 2 };
enum class INPersonSuggestionType : std::int64_t {
  None = 0,
  SocialProfile = 1,
  InstantMessage = 2
};
enum class INOutgoingMessageType : std::int64_t { Unknown = 0, Text = 1, Audio = 2 };
enum class INInteractionDirection : std::int64_t { Unspecified = 0, Outgoing = 1, Incoming = 2 };

// One way to reach a person: a phone number or an e-mail address.
class INPersonHandle {
 public:
  // initWithValue:type:
  INPersonHandle(std::optional<std::string> value, INPersonHandleType type)
      : value_(std::move(value)), type_(type) {}
  const std::optional<std::string>& value() const { return value_; }
  INPersonHandleType type() const { return type_; }
  bool operator==(const INPersonHandle&) const = default;

 private:
  std::optional<std::string> value_;
  INPersonHandleType type_;
};

// The parts of a person's name; only the nickname is used here.
class NSPersonNameComponents {
 public:
  const std::optional<std::string>& nickname() const { return nickname_; }
  void setNickname(std::optional<std::string> nickname) { nickname_ = std::move(nickname); }
  bool operator==(const NSPersonNameComponents&) const = default;

 private:
  std::optional<std::string> nickname_;
};

// An image made from encoded bytes (PNG, JPEG, GIF, ...; the bytes are not decoded). It is an
// Object so the extension cache can hold decoded avatars; it is no byte buffer, so byteLength()
// stays none.
class INImage : public Object {
 public:
  explicit INImage(Bytes imageData) : imageData_(std::move(imageData)) {}
  // None for absent or empty bytes: there is no image to show.
  static std::shared_ptr<const INImage> imageWithImageData(const std::optional<Bytes>& imageData);
  const Bytes& imageData() const { return imageData_; }

 private:
  Bytes imageData_;
};
using INImagePtr = std::shared_ptr<const INImage>;

class INPerson {
 public:
  // initWithPersonHandle:nameComponents:displayName:image:contactIdentifier:customIdentifier:
  // aliases:suggestionType:
  INPerson(std::optional<INPersonHandle> personHandle,
           std::optional<NSPersonNameComponents> nameComponents,
           std::optional<std::string> displayName, INImagePtr image,
           std::optional<std::string> contactIdentifier,
           std::optional<std::string> customIdentifier, std::vector<INPersonHandle> aliases,
           INPersonSuggestionType suggestionType);

  const std::optional<INPersonHandle>& personHandle() const { return personHandle_; }
  const std::optional<NSPersonNameComponents>& nameComponents() const { return nameComponents_; }
  const std::optional<std::string>& displayName() const { return displayName_; }
  const INImagePtr& image() const { return image_; }
  const std::optional<std::string>& contactIdentifier() const { return contactIdentifier_; }
  const std::optional<std::string>& customIdentifier() const { return customIdentifier_; }
  const std::vector<INPersonHandle>& aliases() const { return aliases_; }
  INPersonSuggestionType suggestionType() const { return suggestionType_; }

 private:
  std::optional<INPersonHandle> personHandle_;
  std::optional<NSPersonNameComponents> nameComponents_;
  std::optional<std::string> displayName_;
  INImagePtr image_;
  std::optional<std::string> contactIdentifier_;
  std::optional<std::string> customIdentifier_;
  std::vector<INPersonHandle> aliases_;
  INPersonSuggestionType suggestionType_;
};

// What the system needs to know about a group message to decide how loudly to show it.
class INSendMessageIntentDonationMetadata {
 public:
  bool replyToCurrentUser() const { return replyToCurrentUser_; }
  void setReplyToCurrentUser(bool value) { replyToCurrentUser_ = value; }
  bool mentionsCurrentUser() const { return mentionsCurrentUser_; }
  void setMentionsCurrentUser(bool value) { mentionsCurrentUser_ = value; }
  bool notifyRecipientAnyway() const { return notifyRecipientAnyway_; }
  void setNotifyRecipientAnyway(bool value) { notifyRecipientAnyway_ = value; }
  std::int64_t recipientCount() const { return recipientCount_; }
  void setRecipientCount(std::int64_t value) { recipientCount_ = value; }
  bool operator==(const INSendMessageIntentDonationMetadata&) const = default;

 private:
  bool replyToCurrentUser_ = false;
  bool mentionsCurrentUser_ = false;
  bool notifyRecipientAnyway_ = false;
  std::int64_t recipientCount_ = 0;
};

// A message sent to the user (or by the user). File attachments of a message are not modelled:
// no caller passes any.
class INSendMessageIntent {
 public:
  // initWithRecipients:outgoingMessageType:content:speakableGroupName:conversationIdentifier:
  // serviceName:sender:attachments: (without attachments). The identifier must be fresh for
  // each intent (the builder takes a UUID from the device).
  INSendMessageIntent(std::optional<std::vector<INPerson>> recipients,
                      INOutgoingMessageType outgoingMessageType, std::optional<std::string> content,
                      std::optional<INSpeakableString> speakableGroupName,
                      std::optional<std::string> conversationIdentifier,
                      std::optional<std::string> serviceName, std::optional<INPerson> sender,
                      std::string identifier);

  // Unique per intent (a UUID text); the platform matches donations to updates by it.
  const std::string& identifier() const { return identifier_; }
  const std::optional<std::vector<INPerson>>& recipients() const { return recipients_; }
  INOutgoingMessageType outgoingMessageType() const { return outgoingMessageType_; }
  const std::optional<std::string>& content() const { return content_; }
  const std::optional<INSpeakableString>& speakableGroupName() const { return speakableGroupName_; }
  const std::optional<std::string>& conversationIdentifier() const {
    return conversationIdentifier_;
  }
  const std::optional<std::string>& serviceName() const { return serviceName_; }
  const std::optional<INPerson>& sender() const { return sender_; }

  const std::optional<INSendMessageIntentDonationMetadata>& donationMetadata() const {
    return donationMetadata_;
  }
  void setDonationMetadata(std::optional<INSendMessageIntentDonationMetadata> metadata) {
    donationMetadata_ = std::move(metadata);
  }

  // setImage:forParameterNamed: ("sender", "speakableGroupName"); an absent image clears it.
  void setImage(INImagePtr image, const std::string& parameterName);
  INImagePtr imageForParameterNamed(const std::string& parameterName) const;
  // The parameter names that carry an image, in name order.
  std::vector<std::string> imageParameterNames() const;

 private:
  std::string identifier_;
  std::optional<std::vector<INPerson>> recipients_;
  INOutgoingMessageType outgoingMessageType_;
  std::optional<std::string> content_;
  std::optional<INSpeakableString> speakableGroupName_;
  std::optional<std::string> conversationIdentifier_;
  std::optional<std::string> serviceName_;
  std::optional<INPerson> sender_;
  std::optional<INSendMessageIntentDonationMetadata> donationMetadata_;
  std::map<std::string, INImagePtr> images_;
};

class IntentPlatform;

// An intent as it happened (sent or received), to be donated to the system.
class INInteraction {
 public:
  using DonationCompletion = std::function<void(std::optional<NSError>)>;

  // initWithIntent:response: - a send-message intent carries no response here.
  explicit INInteraction(INSendMessageIntent intent) : intent_(std::move(intent)) {}
  const INSendMessageIntent& intent() const { return intent_; }
  INInteractionDirection direction() const { return direction_; }
  void setDirection(INInteractionDirection direction) { direction_ = direction; }

  // donateInteractionWithCompletion: hands the interaction to the platform's intent service.
  void donateInteraction(IntentPlatform& intents, DonationCompletion completion = {}) const;

 private:
  INSendMessageIntent intent_;
  INInteractionDirection direction_ = INInteractionDirection::Unspecified;
};

// The platform's message-intent service.
class IntentPlatform {
 public:
  virtual ~IntentPlatform() = default;
  // Records the interaction; the completion (when given) gets the outcome. Callers need not
  // wait for it.
  virtual void donate(const INInteraction& interaction,
                      INInteraction::DonationCompletion completion = {}) = 0;
  // contentByUpdatingWithProvider:error: - a new content made from the intent, or none and an
  // error value stored in *error when given.
  virtual std::optional<UNNotificationContent> contentByUpdatingWithProvider(
      const UNNotificationContent& content, const INSendMessageIntent& intent, NSError* error) = 0;
  // Bounds what the service keeps on disk for these calls (copies of avatars, records of
  // donations): what is older than maxAgeSeconds goes, and above maxBytes the oldest goes until
  // half of that is left. A service that keeps nothing does nothing.
  virtual void trimStoredRecords(double /*maxAgeSeconds*/, std::uint64_t /*maxBytes*/) {}
};

// Text names of the platform numbers, as records and the tool show them.
std::string personHandleTypeName(INPersonHandleType type);  // "email", "phone", "unknown"
std::string interactionDirectionName(INInteractionDirection direction);  // "outgoing", ...

}  // namespace zelk
