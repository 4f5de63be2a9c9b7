/*
 * Builds a message intent from a push's parameters and asks the platform to rewrite the
 * notification with it. The main method parses the parameters, fetches the avatar through the
 * cache loader, makes the sender, optionally donates the interaction and then requests the update.
 * If a step cannot go on, the content is delivered as it came in. Cache metrics and an update
 * error gather in one dictionary guarded by the mutex, which starts empty for each push that
 * passes the system version check.
 */
#include "zelkpush/communication/push_communication.h"

#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/cache/cache_manager.h"
#include "zelkpush/cache/cache_monitor.h"
#include "zelkpush/cache/extension_cache.h"

namespace zelk {

namespace {

constexpr std::int64_t kGroupConversation = 1;
constexpr const char* kSenderParameter = "sender";
constexpr const char* kGroupNameParameter = "speakableGroupName";
constexpr const char* kOutgoingDirection = "outgoing";
constexpr const char* kUpdateErrorKey = wire::kUpdateError;

// Separates usable text from a key that is present but holds an empty string.
bool presentAndNotEmpty(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// Used for groups only. A recipient count of 0 becomes 1, while 5 stays 5.
INSendMessageIntentDonationMetadata groupDonationMetadata(const ZELKPushCommunicationInfo& info) {
  INSendMessageIntentDonationMetadata metadata;
  metadata.setReplyToCurrentUser(info.isReply());
  metadata.setMentionsCurrentUser(info.isMentions());
  metadata.setNotifyRecipientAnyway(true);
  // The platform wants at least one recipient for a group message.
  metadata.setRecipientCount(info.recipientCount() == 0 ? 1 : info.recipientCount());
  return metadata;
}

}  // namespace

// The loader, monitor and cache may each be null; every use checks first, and the work that needs
// the missing one is skipped.
ZELKPushCommunication::ZELKPushCommunication(Platform platform,
                                             std::shared_ptr<ZELKExtensionCacheManager> loader,
                                             std::shared_ptr<ZELKExtensionCacheMonitor> monitor,
                                             std::shared_ptr<ZELKExtensionCache> cache)
    : platform_(std::move(platform)),
      loader_(std::move(loader)),
      monitor_(std::move(monitor)),
      cache_(std::move(cache)) {}

void ZELKPushCommunication::communicationNotificationContent(
    const UNNotificationContent& content, const std::optional<Bytes>& placeholder,
    const Completion& complete, const std::function<bool()>& requestEnded) {
  if (!complete) return;
  // Every early end delivers this copy unchanged.
  UNMutableNotificationContent builderCopy = content;
  // Passing this check also guarantees that the device exists when its identifier is read for the
  // intent below.
  if (!platform_.device || !platform_.device->systemVersionAtLeast(15)) {
    complete(std::move(builderCopy));
    return;
  }
  // Clears the previous push's metrics before the avatar fetch adds new ones. It comes before the
  // message test, so an ordinary push empties them too.
  setCommunicationParams(Value::object());

  const Value userInfo = builderCopy.userInfo.is_object() ? builderCopy.userInfo : Value::object();
  const auto info = ZELKPushCommunicationInfo::payloadInfoWithDictionary(
      dictionaryAt(userInfo, kZELKPushCommunicationArgKey));
  if (!info.isCommunication()) {
    complete(std::move(builderCopy));
    return;
  }

  INImagePtr avatar = qx_getImageWithUrlString(info.avatarUrl(), placeholder);
  // The platform stopped the request while the avatar was on its way: no donation, no copies.
  if (requestEnded && requestEnded()) {
    complete(std::move(builderCopy));
    return;
  }
  // A group shows the avatar on the group, a one-to-one conversation on the sender; never both.
  const bool isGroup = info.conversationType() == kGroupConversation;
  // The avatar is passed without being moved, because the intent needs it again below, for groups
  // and one-to-one conversations alike.
  INPerson sender =
      qx_getSendPersonWithCommunication(info, builderCopy, isGroup ? nullptr : avatar);

  // Only a parsed info gets this far, since the default one is not a communication, so the message
  // type is text or audio and the cast is exact.
  INSendMessageIntent intent(std::nullopt, static_cast<INOutgoingMessageType>(info.messageType()),
                             builderCopy.body, info.speakableGroupName(),
                             info.conversationIdentifier(), info.serviceName(), std::move(sender),
                             platform_.device->uuidString());
  std::string imageParameter = kSenderParameter;
  if (isGroup) {
    intent.setDonationMetadata(groupDonationMetadata(info));
    imageParameter = kGroupNameParameter;
  }
  // The image is tied to a parameter of the intent by name: "speakableGroupName" for a group,
  // "sender" otherwise. It is set before the intent goes into the interaction and the update.
  intent.setImage(avatar, imageParameter);

  if (info.direction() && platform_.intents) {
    INInteraction interaction(intent);
    // Only the exact text "outgoing" counts as sent by the user; "Outgoing" or an empty string
    // gives an incoming interaction.
    interaction.setDirection(*info.direction() == kOutgoingDirection
                                 ? INInteractionDirection::Outgoing
                                 : INInteractionDirection::Incoming);
    interaction.donateInteraction(*platform_.intents);  // not awaited, outcome ignored
  }

  // This preset error is what gets recorded when there is no intent service; otherwise the service
  // receives a pointer to it and can replace it.
  NSError updateError{NSURLErrorDomain, 0, "no message-intent service to update the content"};
  std::optional<UNNotificationContent> updated;
  if (platform_.intents) {
    updated = platform_.intents->contentByUpdatingWithProvider(builderCopy, intent, &updateError);
  }
  // The second copy of this run picks up what the monitor recorded after the avatar fetch. It
  // comes before the update error is written, so it cannot overwrite that error.
  copyMonitorEntries();

  if (!updated) {
    {
      // The inner scope releases the mutex before the completion runs. A completion that reads
      // communicationParams would otherwise lock the same non-recursive mutex again and hang.
      std::lock_guard lock(mutex_);
      setIfPresent(communicationParams_, kUpdateErrorKey, Value(updateError.description()));
    }
    // Shown as an ordinary notification, with every change the pipeline made before.
    complete(std::move(builderCopy));
    return;
  }
  complete(std::move(*updated));
}

INImagePtr ZELKPushCommunication::qx_getImageWithUrlString(
    const std::optional<std::string>& urlString, const std::optional<Bytes>& placeholder) {
  INImagePtr placeholderImage = INImage::imageWithImageData(placeholder);
  ObjectPtr loaded;
  if (loader_) {
    // The delegate has to be in place before the load, so that the loader can turn stored bytes
    // into an image through this object.
    loader_->setDelegate(weak_from_this());
    // An absent URL still asks the cache (and so records "download"); it finds and fetches
    // nothing. The empty text is a key like any other.
    loaded = loader_->loadCacheObjectWithURLString(urlString);
  }
  copyMonitorEntries();
  // The cast gives null both when nothing was loaded and when the object is not an image, so
  // either case falls back to the placeholder.
  auto avatar = std::dynamic_pointer_cast<const INImage>(loaded);
  return avatar ? avatar : placeholderImage;
}

INPerson ZELKPushCommunication::qx_getSendPersonWithCommunication(
    const ZELKPushCommunicationInfo& communication, const UNNotificationContent& content,
    INImagePtr image) const {
  std::vector<INPersonHandle> handles;
  if (communication.phone()) {
    handles.emplace_back(communication.phone(), INPersonHandleType::PhoneNumber);
  }
  if (communication.email()) {
    handles.emplace_back(communication.email(), INPersonHandleType::EmailAddress);
  }
  // An empty display name counts as missing: with "" and the title "Team", the sender is called
  // "Team".
  const std::string name = presentAndNotEmpty(communication.displayName())
                               ? *communication.displayName()
                               : content.title;
  // Starts from the weakest choice and lets better ones replace it. With an empty contact
  // identifier and both phone and e-mail present, the phone is used; with neither phone nor
  // identifier, the e-mail stays.
  std::optional<std::string> contactIdentifier = communication.email();
  if (presentAndNotEmpty(communication.contactIdentifier())) {
    contactIdentifier = communication.contactIdentifier();
  } else if (communication.phone()) {
    contactIdentifier = communication.phone();
  }
  NSPersonNameComponents nameComponents;
  nameComponents.setNickname(name);
  std::optional<INPersonHandle> personHandle;
  // The first handle, the phone when there is one, is copied out here because the list itself is
  // moved into the person below.
  if (!handles.empty()) personHandle = handles.front();
  return INPerson(std::move(personHandle), std::move(nameComponents), name, std::move(image),
                  std::move(contactIdentifier), std::nullopt, std::move(handles),
                  INPersonSuggestionType::None);
}

ObjectPtr ZELKPushCommunication::zelk_cacheObjectFromData(const Bytes& data) {
  return INImage::imageWithImageData(data);
}

void ZELKPushCommunication::trimDiskCache() {
  if (cache_) cache_->trimDiskCache();
}

void ZELKPushCommunication::setEnableMonitor(bool enable) {
  if (monitor_) monitor_->setEnableMonitor(enable);
}

Value ZELKPushCommunication::communicationParams() const {
  std::lock_guard lock(mutex_);
  return communicationParams_;
}

void ZELKPushCommunication::setCommunicationParams(Value params) {
  std::lock_guard lock(mutex_);
  // Keeps the dictionary an object whatever is passed in, because the monitor entries and the
  // update error are later written into it by key.
  communicationParams_ = params.is_object() ? std::move(params) : Value::object();
}

void ZELKPushCommunication::copyMonitorEntries() {
  if (!monitor_) return;
  // The monitor is asked before the mutex is taken, so its code never runs under this lock.
  const Value entries = monitor_->monitorParam();
  if (!entries.is_object()) return;
  std::lock_guard lock(mutex_);
  // Merges instead of replacing: a key the monitor reports again takes the newer value, and the
  // other keys stay.
  for (const auto& [key, value] : entries.items()) communicationParams_[key] = value;
}

}  // namespace zelk
