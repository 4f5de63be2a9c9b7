/*
 * Records message-intent donations and attaches sender details to notification content. A donation
 * is remembered in memory by intent identifier and direction, then appended as one JSON line to a
 * log under the device's home. Updating content copies the sender, group and conversation fields
 * out of an intent and looks up the direction remembered for its identifier, so a donation has to
 * come first for the direction to be filled in. Both paths store images as files in the caches
 * directory and pass on only their paths. One mutex covers the remembered donations and the file
 * writes of both paths.
 */
#include "zelkpush/platform/linux/linux_intents.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>

namespace zelk {

namespace {

// Bounds the in-memory list only: the 65th donation drops the first, while the log file keeps its
// line.
constexpr std::size_t kRememberedDonations = 64;
// The platform's error for a file that could not be written.
constexpr const char* kNSCocoaErrorDomain = "NSCocoaErrorDomain";
constexpr std::int64_t kNSFileWriteUnknownError = 512;

// Lower-case hex of the MD5 digest, 32 characters for its 16 bytes. It serves as a file name for
// image content; none when OpenSSL cannot compute the digest.
std::optional<std::string> md5Hex(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    return std::nullopt;
  }
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits with a leading zero keep the length fixed: byte 10 gives "0a", not "a". The
    // buffer holds the pair and its terminator.
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// A missing text becomes JSON null, so its key stays in the record; an empty text stays an empty
// string.
Value optionalText(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value(nullptr);
}

// Appends one line with a single write on an O_APPEND descriptor, so concurrent appenders (other
// processes included) never interleave within a line.
bool appendLine(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t written = 0;
  bool ok = true;
  // A write may accept only part of the line, so the loop goes on from the first unwritten byte.
  // An interrupted call is retried; any other error, or a write of zero bytes, ends it as a
  // failure.
  while (written < line.size()) {
    ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // The close comes first in the condition so that the descriptor is released even after a failed
  // write; an error reported by close also counts as failure.
  return ::close(fd) == 0 && ok;
}

// The person's own handle comes first, then the aliases in their order. Handles without a value
// are skipped and repeats dropped, so an alias equal to the main handle yields one entry.
std::vector<UNCommunicationHandle> senderHandles(const INPerson& person) {
  std::vector<UNCommunicationHandle> handles;
  auto add = [&](const INPersonHandle& handle) {
    if (!handle.value()) return;
    UNCommunicationHandle entry{personHandleTypeName(handle.type()), *handle.value()};
    for (const auto& known : handles) {
      if (known == entry) return;
    }
    handles.push_back(std::move(entry));
  };
  if (person.personHandle()) add(*person.personHandle());
  for (const auto& alias : person.aliases()) add(alias);
  return handles;
}

// A sender the notification could not name: no display name, no handle, no contact identifier.
bool isAnonymous(const INPerson& person) {
  auto present = [](const std::optional<std::string>& text) { return text && !text->empty(); };
  return !present(person.displayName()) && senderHandles(person).empty() &&
         !present(person.contactIdentifier());
}

}  // namespace

// Chooses the extension from the leading bytes, not from any declared type. The size is checked
// before comparing, so empty or very short data falls through to "img".
std::string imageFileExtension(const Bytes& bytes) {
  auto startsWith = [&](std::initializer_list<std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  if (startsWith({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "png";
  if (startsWith({0xFF, 0xD8, 0xFF})) return "jpeg";
  if (startsWith({'G', 'I', 'F', '8', '7', 'a'}) || startsWith({'G', 'I', 'F', '8', '9', 'a'})) {
    return "gif";
  }
  return "img";
}

LinuxIntents::LinuxIntents(std::shared_ptr<Device> device, std::shared_ptr<FileSystem> files)
    : device_(std::move(device)), files_(std::move(files)) {}

std::string LinuxIntents::donationsPath() const {
  return appendPathComponent(appendPathComponent(device_->home(), "Library/Intents"),
                             "donations.jsonl");
}

std::string LinuxIntents::avatarsDirectory() const {
  return appendPathComponent(device_->cachesDirectory(), "CommunicationAvatars");
}

// Returns the path of the stored image, or none when there is no image or when hashing, creating
// the directory or writing fails. Callers carry on without a picture in that case.
std::optional<std::string> LinuxIntents::writeImage(const INImagePtr& image) {
  if (!image) return std::nullopt;
  auto digest = md5Hex(image->imageData());
  if (!digest) return std::nullopt;
  std::string directory = avatarsDirectory();
  std::string path =
      appendPathComponent(directory, *digest + "." + imageFileExtension(image->imageData()));
  // Same bytes, same name: an avatar shown by many pushes is written once.
  if (files_->fileExists(path)) return path;
  if (!files_->createDirectory(directory)) return std::nullopt;
  if (!files_->writeFileAtomically(path, image->imageData())) return std::nullopt;
  return path;
}

// Besides building the JSON, this writes the person's image to disk, since the record holds a path
// and not the bytes.
Value LinuxIntents::personToJson(const INPerson& person) {
  Value handles = Value::array();
  for (const auto& handle : senderHandles(person)) {
    handles.push_back({{"type", handle.type}, {"value", handle.value}});
  }
  std::optional<std::string> nickname;
  if (person.nameComponents()) nickname = person.nameComponents()->nickname();
  return {{"display_name", optionalText(person.displayName())},
          {"nickname", optionalText(nickname)},
          {"handles", handles},
          {"contact_identifier", optionalText(person.contactIdentifier())},
          {"avatar_path", optionalText(writeImage(person.image()))}};
}

Value LinuxIntents::intentToJson(const INSendMessageIntent& intent) {
  Value json = {
      {"identifier", intent.identifier()},
      {"content", optionalText(intent.content())},
      {"message_type", static_cast<std::int64_t>(intent.outgoingMessageType())},
      {"group_name",
       optionalText(intent.speakableGroupName() ? intent.speakableGroupName()->spokenPhrase()
                                                : std::nullopt)},
      {"conversation_identifier", optionalText(intent.conversationIdentifier())},
      {"service_name", optionalText(intent.serviceName())},
      {"sender", intent.sender() ? personToJson(*intent.sender()) : Value(nullptr)},
      {"donation_metadata", nullptr},
      {"images", Value::object()},
  };
  // The key already holds null from the initialiser; it becomes an object only when the intent
  // carries metadata.
  if (const auto& metadata = intent.donationMetadata()) {
    json["donation_metadata"] = {{"reply_to_current_user", metadata->replyToCurrentUser()},
                                 {"mentions_current_user", metadata->mentionsCurrentUser()},
                                 {"notify_recipient_anyway", metadata->notifyRecipientAnyway()},
                                 {"recipient_count", metadata->recipientCount()}};
  }
  for (const auto& name : intent.imageParameterNames()) {
    json["images"][name] = optionalText(writeImage(intent.imageForParameterNamed(name)));
  }
  return json;
}

void LinuxIntents::donate(const INInteraction& interaction,
                          INInteraction::DonationCompletion completion) {
  std::optional<NSError> failure;
  {
    std::lock_guard lock(mutex_);
    // Remembered before the file is touched, so the direction can be found later even if the log
    // line could not be written.
    donated_.emplace_back(interaction.intent().identifier(), interaction.direction());
    if (donated_.size() > kRememberedDonations) donated_.pop_front();

    Value record = {{"time", device_->now()},
                    {"direction", interactionDirectionName(interaction.direction())},
                    {"intent", intentToJson(interaction.intent())}};
    std::string path = donationsPath();
    // Compact output escapes line breaks inside strings, so a record takes exactly one line.
    // Invalid UTF-8 is replaced, because the default handler would throw.
    std::string line = record.dump(-1, ' ', false, Value::error_handler_t::replace) + "\n";
    // The directory must come first: opening the log creates a missing file but not its parent
    // directories.
    if (!files_->createDirectory(appendPathComponent(device_->home(), "Library/Intents")) ||
        !appendLine(path, line)) {
      failure = NSError{kNSCocoaErrorDomain, kNSFileWriteUnknownError,
                        "could not record the donation in " + path};
    }
  }
  // Called after the lock is released, so a completion may call back into this object without
  // deadlocking. It gets no error on success.
  if (completion) completion(failure);
}

// The caller must hold the mutex. The search runs from the newest entry, so if one identifier was
// donated as outgoing and later as incoming, the answer is incoming.
std::optional<INInteractionDirection> LinuxIntents::donatedDirection(
    const std::string& intentIdentifier) {
  for (auto it = donated_.rbegin(); it != donated_.rend(); ++it) {
    if (it->first == intentIdentifier) return it->second;
  }
  return std::nullopt;
}

std::optional<UNNotificationContent> LinuxIntents::contentByUpdatingWithProvider(
    const UNNotificationContent& content, const INSendMessageIntent& intent, NSError* error) {
  // Refused before the lock is taken and before any image is written; the error is filled in only
  // if the caller passed a place for it.
  if (!intent.sender() || isAnonymous(*intent.sender())) {
    if (error) {
      *error = NSError{UNErrorDomain, kUNErrorCodeIntentWithoutSender,
                       intent.sender() ? "The sender of the message intent has no name, handle "
                                         "or contact identifier"
                                       : "The message intent has no sender"};
    }
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  const INPerson& sender = *intent.sender();
  UNCommunicationData data;
  data.senderDisplayName = sender.displayName();
  data.senderHandles = senderHandles(sender);
  data.senderContactIdentifier = sender.contactIdentifier();
  // An image set on the intent for its sender parameter wins over the image of the person itself.
  INImagePtr senderImage = intent.imageForParameterNamed("sender");
  data.senderAvatarPath = writeImage(senderImage ? senderImage : sender.image());
  data.groupAvatarPath = writeImage(intent.imageForParameterNamed("speakableGroupName"));
  if (intent.speakableGroupName()) data.groupName = intent.speakableGroupName()->spokenPhrase();
  data.conversationIdentifier = intent.conversationIdentifier();
  data.serviceName = intent.serviceName();
  data.messageType = static_cast<std::int64_t>(intent.outgoingMessageType());
  // Left unset when this identifier was not donated to this instance or has since dropped out of
  // the remembered list.
  if (auto direction = donatedDirection(intent.identifier())) {
    data.direction = interactionDirectionName(*direction);
  }
  // Works on a copy, so the caller's content stays as it was; any earlier communication data is
  // replaced as a whole, not merged.
  UNNotificationContent updated = content;
  updated.communication = std::move(data);
  return updated;
}

}  // namespace zelk
