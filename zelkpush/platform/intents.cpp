/*
 * Carries a message from raw parts to the platform's intent service. Encoded bytes become a shared
 * image, which a person holds directly or an intent keeps under a parameter name; an interaction
 * wraps the finished intent and passes itself to the service. Images and metadata are set on the
 * intent before it is wrapped, since the interaction owns its own intent and gives only const
 * access to it. The two functions at the end turn enum values into text and touch none of this
 * state.
 */
#include "zelkpush/platform/intents.h"

namespace zelk {

std::shared_ptr<const INImage> INImage::imageWithImageData(const std::optional<Bytes>& imageData) {
  // Tests presence before dereferencing; absent and zero-length data both give null, which
  // setImage treats as a removal.
  if (!imageData || imageData->empty()) return nullptr;
  return std::make_shared<const INImage>(*imageData);
}

INPerson::INPerson(std::optional<INPersonHandle> personHandle,
                   std::optional<NSPersonNameComponents> nameComponents,
                   std::optional<std::string> displayName, INImagePtr image,
                   std::optional<std::string> contactIdentifier,
                   std::optional<std::string> customIdentifier, std::vector<INPersonHandle> aliases,
                   INPersonSuggestionType suggestionType)
    : personHandle_(std::move(personHandle)),
      nameComponents_(std::move(nameComponents)),
      displayName_(std::move(displayName)),
      image_(std::move(image)),
      contactIdentifier_(std::move(contactIdentifier)),
      customIdentifier_(std::move(customIdentifier)),
      aliases_(std::move(aliases)),
      suggestionType_(suggestionType) {}

// The identifier comes last as a parameter but is initialised first, following the member order.
// Donation metadata and named images start empty and are filled through the setters.
INSendMessageIntent::INSendMessageIntent(std::optional<std::vector<INPerson>> recipients,
                                         INOutgoingMessageType outgoingMessageType,
                                         std::optional<std::string> content,
                                         std::optional<INSpeakableString> speakableGroupName,
                                         std::optional<std::string> conversationIdentifier,
                                         std::optional<std::string> serviceName,
                                         std::optional<INPerson> sender, std::string identifier)
    : identifier_(std::move(identifier)),
      recipients_(std::move(recipients)),
      outgoingMessageType_(outgoingMessageType),
      content_(std::move(content)),
      speakableGroupName_(std::move(speakableGroupName)),
      conversationIdentifier_(std::move(conversationIdentifier)),
      serviceName_(std::move(serviceName)),
      sender_(std::move(sender)) {}

void INSendMessageIntent::setImage(INImagePtr image, const std::string& parameterName) {
  if (image) {
    // Replaces an earlier image of the same name. Null is never stored, so a key in the map means
    // there is an image.
    images_[parameterName] = std::move(image);
  } else {
    images_.erase(parameterName);
  }
}

INImagePtr INSendMessageIntent::imageForParameterNamed(const std::string& parameterName) const {
  // Uses find because operator[] would insert a null entry for an unknown name and is not
  // available on a const map.
  auto found = images_.find(parameterName);
  return found == images_.end() ? nullptr : found->second;
}

std::vector<std::string> INSendMessageIntent::imageParameterNames() const {
  std::vector<std::string> names;
  // The map sorts its keys, so "sender" comes before "speakableGroupName" whatever the order they
  // were set in.
  for (const auto& [name, image] : images_) names.push_back(name);
  return names;
}

void INInteraction::donateInteraction(IntentPlatform& intents,
                                      DonationCompletion completion) const {
  // The service receives a reference to this object, so one that works on after returning needs
  // its own copy. The completion may be empty and must be tested before it is called.
  intents.donate(*this, std::move(completion));
}

std::string personHandleTypeName(INPersonHandleType type) {
  switch (type) {
    case INPersonHandleType::EmailAddress:
      return "email";  // not a wire key: a handle's type
    case INPersonHandleType::PhoneNumber:
      return "phone";  // not a wire key: a handle's type
    case INPersonHandleType::Unknown:
      break;
  }
  // Also reached by a number outside the enum, such as a cast 7.
  return "unknown";
}

std::string interactionDirectionName(INInteractionDirection direction) {
  switch (direction) {
    case INInteractionDirection::Outgoing:
      return "outgoing";
    case INInteractionDirection::Incoming:
      return "incoming";
    case INInteractionDirection::Unspecified:
      break;
  }
  return "unspecified";
}

}  // namespace zelk
