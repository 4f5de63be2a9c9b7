#include "zelkpush/platform/linux/internal/linux_intents.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "zelkpush/platform/digest.h"
#include "zelkpush/platform/internal/file_lock.h"

namespace zelk {

namespace {

// The donations record's names for the intent's fields. Some are spelled as the payload's
// communication parameters are, but the record keeps a form of its own.
constexpr const char* kDisplayNameField = "display_name";  // not a wire key: the record's field
constexpr const char* kContactIdentifierField =
    "contact_identifier";                                  // not a wire key: the record's field
constexpr const char* kMessageTypeField = "message_type";  // not a wire key: the record's field
constexpr const char* kConversationIdentifierField =
    "conversation_identifier";                             // not a wire key: the record's field
constexpr const char* kServiceNameField = "service_name";  // not a wire key: the record's field
constexpr const char* kRecipientCountField =
    "recipient_count";                                // not a wire key: the record's field
constexpr const char* kDirectionField = "direction";  // not a wire key: the record's field

constexpr std::size_t kRememberedDonations = 64;
// The platform's error for a file that could not be written.
constexpr const char* kNSCocoaErrorDomain = "NSCocoaErrorDomain";
constexpr std::int64_t kNSFileWriteUnknownError = 512;

Value optionalText(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value(nullptr);
}

// The record's "time" (seconds since 1970), or none for a line that is not a record.
std::optional<double> recordTime(std::string_view line) {
  const Value record = Value::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return std::nullopt;
  const auto time = record.find("time");
  if (time == record.end() || !time->is_number()) return std::nullopt;
  return time->get<double>();
}

// The lines of the donations record to keep: none older than maxAge (a line without a time is
// kept), and above maxBytes the oldest (first) go until at most half of that is left.
std::string keptDonationLines(std::string_view text, double now, double maxAgeSeconds,
                              std::uint64_t maxBytes) {
  std::vector<std::string_view> kept;
  std::uint64_t total = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(0, length);
    text.remove_prefix(length);
    const auto time = recordTime(line);
    if (time && *time <= now - maxAgeSeconds) continue;
    kept.push_back(line);
    total += line.size();
  }
  std::size_t first = 0;
  if (maxBytes != 0 && total > maxBytes) {
    while (first < kept.size() && total > maxBytes / 2) total -= kept[first++].size();
  }
  std::string result;
  result.reserve(static_cast<std::size_t>(total));
  for (std::size_t i = first; i < kept.size(); ++i) result.append(kept[i]);
  return result;
}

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

std::optional<std::string> LinuxIntents::writeImage(const INImagePtr& image) {
  if (!image) return std::nullopt;
  auto digest = md5Hex(image->imageData());
  if (!digest) return std::nullopt;
  std::string directory = avatarsDirectory();
  std::string path =
      appendPathComponent(directory, *digest + "." + imageFileExtension(image->imageData()));
  // Checked and written as one step against other processes writing or trimming the copies.
  // Without the lock a copy already there is still used (reading needs no lock), but it is not
  // renewed, and a missing one is not written: the notification then shows no avatar.
  FileLock lock(FileLock::pathBeside(directory));
  // Only a regular file of the home's own counts as a copy: a FIFO or a link leading out of the
  // home in its place is replaced by the write below.
  if (!lock.held())
    return regularFileExists(*files_, path) ? std::optional<std::string>(path) : std::nullopt;
  // Same bytes, same name: an avatar shown by many pushes is written once. Its time is renewed,
  // so the trim takes the copies no push has used for longest.
  if (regularFileExists(*files_, path)) {
    // An old time only makes the trim take this copy earlier; it is written again when needed.
    files_->touchItem(path).ignore();
    return path;
  }
  if (!files_->createDirectory(directory)) return std::nullopt;
  if (!files_->writeFileAtomically(path, image->imageData())) return std::nullopt;
  return path;
}

Value LinuxIntents::personToJson(const INPerson& person) {
  Value handles = Value::array();
  for (const auto& handle : senderHandles(person)) {
    handles.push_back({{"type", handle.type}, {"value", handle.value}});
  }
  std::optional<std::string> nickname;
  if (person.nameComponents()) nickname = person.nameComponents()->nickname();
  return {{kDisplayNameField, optionalText(person.displayName())},
          {"nickname", optionalText(nickname)},
          {"handles", handles},
          {kContactIdentifierField, optionalText(person.contactIdentifier())},
          {"avatar_path", optionalText(writeImage(person.image()))}};
}

Value LinuxIntents::intentToJson(const INSendMessageIntent& intent) {
  Value json = {
      {"identifier", intent.identifier()},
      {"content", optionalText(intent.content())},
      {kMessageTypeField, static_cast<std::int64_t>(intent.outgoingMessageType())},
      {"group_name",
       optionalText(intent.speakableGroupName() ? intent.speakableGroupName()->spokenPhrase()
                                                : std::nullopt)},
      {kConversationIdentifierField, optionalText(intent.conversationIdentifier())},
      {kServiceNameField, optionalText(intent.serviceName())},
      {"sender", intent.sender() ? personToJson(*intent.sender()) : Value(nullptr)},
      {"donation_metadata", nullptr},
      {"images", Value::object()},
  };
  if (const auto& metadata = intent.donationMetadata()) {
    json["donation_metadata"] = {{"reply_to_current_user", metadata->replyToCurrentUser()},
                                 {"mentions_current_user", metadata->mentionsCurrentUser()},
                                 {"notify_recipient_anyway", metadata->notifyRecipientAnyway()},
                                 {kRecipientCountField, metadata->recipientCount()}};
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
    donated_.emplace_back(interaction.intent().identifier(), interaction.direction());
    if (donated_.size() > kRememberedDonations) donated_.pop_front();

    const std::string path = donationsPath();
    // Appends hold the record's lock too, so a trim rewriting it cannot drop a line. It is taken
    // before the record is made, which writes the avatar copies: a donation that cannot be
    // recorded leaves no copies behind.
    FileLock recordLock(FileLock::pathBeside(path));
    if (!recordLock.held()) {
      failure =
          NSError{kNSCocoaErrorDomain, kNSFileWriteUnknownError,
                  "could not record the donation in " + path + ": " + recordLock.status().reason()};
    } else {
      const Value record = {{"time", device_->now()},
                            {kDirectionField, interactionDirectionName(interaction.direction())},
                            {"intent", intentToJson(interaction.intent())}};
      const std::string line = record.dump(-1, ' ', false, Value::error_handler_t::replace) + "\n";
      if (const Status appended = appendRecord(path, bytesFromString(line)); !appended) {
        failure = NSError{kNSCocoaErrorDomain, kNSFileWriteUnknownError,
                          "could not record the donation in " + path + ": " + appended.reason()};
      }
    }
  }
  if (completion) completion(failure);
}

Status LinuxIntents::appendRecord(const std::string& path, const Bytes& line) {
  Status made = files_->createDirectory(appendPathComponent(device_->home(), "Library/Intents"));
  if (!made) return made;
  // One write on an O_APPEND descriptor, whole or cut back: a record never joins the next one.
  Status appended = files_->appendToFile(path, line);
  // Something other than a file or folder in the record's place (a FIFO, a device, a link
  // leading out of the home) is an unreadable store: kept aside, and the record starts a new file.
  if (!appended && files_->fileExists(path) && !files_->isDirectory(path) &&
      !files_->identity(path)) {
    if (Status kept = moveUnreadableStoreAside(*files_, path, appended.reason()); !kept) {
      return appended;
    }
    appended = files_->appendToFile(path, line);
  }
  return appended;
}

void LinuxIntents::trimStoredRecords(double maxAgeSeconds, std::uint64_t maxBytes) {
  std::lock_guard lock(mutex_);
  const double now = device_->now();
  trimAvatarCopies(now, maxAgeSeconds, maxBytes);
  trimDonations(now, maxAgeSeconds, maxBytes);
}

void LinuxIntents::trimAvatarCopies(double now, double maxAgeSeconds, std::uint64_t maxBytes) {
  const std::string directory = avatarsDirectory();
  FileLock lock(FileLock::pathBeside(directory));
  if (!lock.held()) return;  // trimmed by a later clean-up
  // A copy a delivered notification names is its picture: it stays however old it is, and does
  // not count against the size bound, which only the other copies can be brought under.
  std::set<std::string> shown;
  if (avatarsInUse_) {
    std::optional<std::set<std::string>> inUse = avatarsInUse_();
    if (!inUse) return;  // which copies are shown cannot be told: a later clean-up trims them
    shown = std::move(*inUse);
  }
  std::vector<FileEntry> live;
  std::uint64_t total = 0;
  for (FileEntry& entry : files_->enumerate(directory, /*skipHidden=*/true)) {
    if (entry.isDirectory || shown.count(lastPathComponent(entry.path))) continue;
    if (entry.modificationTime && *entry.modificationTime <= now - maxAgeSeconds) {
      files_->removeItem(entry.path).ignore();  // tried again in the next trim
      continue;
    }
    total += entry.allocatedSize;
    live.push_back(std::move(entry));
  }
  if (maxBytes == 0 || total <= maxBytes) return;
  std::stable_sort(live.begin(), live.end(), [](const FileEntry& a, const FileEntry& b) {
    return a.modificationTime.value_or(0) < b.modificationTime.value_or(0);
  });
  for (const FileEntry& entry : live) {
    if (total <= maxBytes / 2) break;
    if (files_->removeItem(entry.path)) total -= entry.allocatedSize;
  }
}

void LinuxIntents::trimDonations(double now, double maxAgeSeconds, std::uint64_t maxBytes) {
  const std::string path = donationsPath();
  FileLock lock(FileLock::pathBeside(path));
  if (!lock.held()) return;  // a rewrite could drop a line appended meanwhile
  const auto bytes = files_->readFile(path);
  if (!bytes) return;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::string kept = keptDonationLines(text, now, maxAgeSeconds, maxBytes);
  // Not rewritten, the old lines stay until the next trim; none is lost.
  if (kept.size() != text.size()) {
    files_->writeFileAtomically(path, bytesFromString(kept)).ignore();
  }
}

std::optional<INInteractionDirection> LinuxIntents::donatedDirection(
    const std::string& intentIdentifier) {
  for (auto it = donated_.rbegin(); it != donated_.rend(); ++it) {
    if (it->first == intentIdentifier) return it->second;
  }
  return std::nullopt;
}

std::optional<UNNotificationContent> LinuxIntents::contentByUpdatingWithProvider(
    const UNNotificationContent& content, const INSendMessageIntent& intent, NSError* error) {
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
  INImagePtr senderImage = intent.imageForParameterNamed("sender");
  data.senderAvatarPath = writeImage(senderImage ? senderImage : sender.image());
  data.groupAvatarPath = writeImage(intent.imageForParameterNamed("speakableGroupName"));
  if (intent.speakableGroupName()) data.groupName = intent.speakableGroupName()->spokenPhrase();
  data.conversationIdentifier = intent.conversationIdentifier();
  data.serviceName = intent.serviceName();
  data.messageType = static_cast<std::int64_t>(intent.outgoingMessageType());
  if (auto direction = donatedDirection(intent.identifier())) {
    data.direction = interactionDirectionName(*direction);
  }
  UNNotificationContent updated = content;
  updated.communication = std::move(data);
  return updated;
}

}  // namespace zelk
