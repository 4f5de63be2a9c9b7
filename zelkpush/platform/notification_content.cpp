/*
 * Turns notification content into the JSON form the delivered list stores and back again, and
 * checks a file on disk before it may become an attachment. Writing and reading mirror each other:
 * contentToJson and contentFromJson pass the sound, the attachments and the communication data to
 * paired helpers that must agree on key names. Writers put null for an absent optional, and
 * readers take null, a missing key or a wrong type as absent, so reading does not fail but falls
 * back to defaults. attachmentWithIdentifier is separate from that path: it resolves the URL, then
 * checks file, kind, size and first bytes, and stops at the first failure. The only state kept
 * between calls is constant tables and one constant null.
 */
#include "zelkpush/platform/notification_content.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "zelkpush/base/media_sniff.h"
#include "zelkpush/platform/url_text.h"

namespace zelk {
namespace {

// ---- JSON form -----------------------------------------------------------------------------

// The delivered store's names for the communication fields. Some are spelled as the payload's
// communication parameters are, but the store keeps a form of its own.
constexpr const char* kStoredDisplayName = "display_name";  // not a wire key: the store's field
// communicationToJson and communicationFromJson share these constants, so the two sides cannot
// drift apart. Changing a spelling still makes that field read as absent in lists already on disk.
constexpr const char* kStoredContactIdentifier =
    "contact_identifier";  // not a wire key: the store's field
constexpr const char* kStoredConversationIdentifier =
    "conversation_identifier";                              // not a wire key: the store's field
constexpr const char* kStoredServiceName = "service_name";  // not a wire key: the store's field
constexpr const char* kStoredMessageType = "message_type";  // not a wire key: the store's field
constexpr const char* kStoredDirection = "direction";       // not a wire key: the store's field

// An absent text becomes null, which textAt reads back as absent; an empty text stays "" and so
// remains distinct from it.
Value optionalText(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

std::optional<std::string> textAt(const Value& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Reads a number as a signed 64-bit integer without wrapping or an undefined cast; none when there
// is no usable number.
std::optional<std::int64_t> integerAt(const Value& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Tested before is_number_integer, which is true for unsigned values as well and would let a
  // large one wrap to a negative. Here 18446744073709551615 is held at 9223372036854775807.
  if (it->is_number_unsigned()) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(
        it->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double value = it->get<double>();
    // Casting a double outside the int64 range is undefined, and 9e18 lies just below the limit of
    // about 9.22e18. The cast cuts toward zero: 3.9 gives 3 and -3.9 gives -3, while 1e19 gives
    // none.
    if (std::isfinite(value) && std::fabs(value) < 9e18) return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

// Returns a shared null instead of failing, so lookups can be chained: the member of a missing
// member is null again. The reference points into object or to that null, so object must outlive
// it and must not be a temporary.
const Value& memberAt(const Value& object, const char* key) {
  static const Value kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// Takes integers and floats alike. NaN and infinity count as absent, so the callers' std::clamp
// gets an ordinary number or their default.
std::optional<double> numberAt(const Value& object, const char* key) {
  const Value& value = memberAt(object, key);
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// "critical" and "volume" appear only for a critical sound, so the shape of ordinary sounds stays
// what scripts already read.
Value soundToJson(const std::optional<UNNotificationSound>& sound) {
  if (!sound) return Value();
  Value json = sound->kind == UNNotificationSound::Kind::Default
                   ? Value{{"kind", "default"}}
                   : Value{{"kind", "named"}, {"name", sound->name}};
  if (sound->critical) {
    json["critical"] = true;
    json["volume"] = sound->volume;
  }
  return json;
}

// Null, a missing kind or an unknown kind all mean no sound, and "critical" is then not looked at.
// A named sound without a name is kept with an empty one.
std::optional<UNNotificationSound> soundFromJson(const Value& json) {
  const auto kind = textAt(json, "kind");
  std::optional<UNNotificationSound> sound;
  if (kind == "default") sound = UNNotificationSound::defaultSound();
  if (kind == "named") sound = UNNotificationSound::soundNamed(textAt(json, "name").value_or(""));
  // Only the JSON value true counts; 1 or "true" leaves the sound ordinary.
  if (sound && memberAt(json, "critical") == Value(true)) {
    sound->critical = true;
    // A critical sound without a usable volume plays at full: missing gives 1.0, 1.7 is cut to 1.0
    // and -0.5 is raised to 0.0.
    sound->volume = std::clamp(numberAt(json, "volume").value_or(1.0), 0.0, 1.0);
  }
  return sound;
}

Value attachmentToJson(const UNNotificationAttachment& attachment) {
  // The JSON library makes an object of such braces only because every inner list is a pair that
  // begins with a string; one entry of another shape would turn the whole into an array.
  return {{"identifier", attachment.identifier},
          {"path", attachment.path},
          {"type_hint", optionalText(attachment.typeHint)},
          {"thumbnail_hidden",
           attachment.thumbnailHidden ? Value(*attachment.thumbnailHidden) : Value()}};
}

// Rebuilds the record from its text alone. The file is not looked at again, so an attachment whose
// file has since gone is still listed.
UNNotificationAttachment attachmentFromJson(const Value& json) {
  UNNotificationAttachment attachment;
  attachment.identifier = textAt(json, "identifier").value_or("");
  attachment.path = textAt(json, "path").value_or("");
  attachment.typeHint = textAt(json, "type_hint");
  const Value& hidden = memberAt(json, "thumbnail_hidden");
  if (hidden.is_boolean()) attachment.thumbnailHidden = hidden.get<bool>();
  return attachment;
}

Value communicationToJson(const std::optional<UNCommunicationData>& data) {
  if (!data) return Value();
  // Made an array explicitly, so that no handles are written as [] and not as null.
  Value handles = Value::array();
  for (const auto& handle : data->senderHandles) {
    handles.push_back({{"type", handle.type}, {"value", handle.value}});
  }
  return {{"sender",
           {{kStoredDisplayName, optionalText(data->senderDisplayName)},
            {"handles", std::move(handles)},
            {kStoredContactIdentifier, optionalText(data->senderContactIdentifier)},
            {"avatar_path", optionalText(data->senderAvatarPath)}}},
          {"group_name", optionalText(data->groupName)},
          {"group_avatar_path", optionalText(data->groupAvatarPath)},
          {kStoredConversationIdentifier, optionalText(data->conversationIdentifier)},
          {kStoredServiceName, optionalText(data->serviceName)},
          {kStoredMessageType, data->messageType},
          {kStoredDirection, optionalText(data->direction)}};
}

// Null gives none, but any object gives a value, even {}: its texts are then absent, its handles
// empty and its message type 1.
std::optional<UNCommunicationData> communicationFromJson(const Value& json) {
  if (!json.is_object()) return std::nullopt;
  UNCommunicationData data;
  const Value& sender = memberAt(json, "sender");
  data.senderDisplayName = textAt(sender, kStoredDisplayName);
  const Value& handles = memberAt(sender, "handles");
  if (handles.is_array()) {
    for (const auto& handle : handles) {
      // An entry with missing parts is kept with empty texts, so the number and order of handles
      // survive a round trip.
      data.senderHandles.push_back(
          {textAt(handle, "type").value_or(""), textAt(handle, "value").value_or("")});
    }
  }
  data.senderContactIdentifier = textAt(sender, kStoredContactIdentifier);
  data.senderAvatarPath = textAt(sender, "avatar_path");
  data.groupName = textAt(json, "group_name");
  data.groupAvatarPath = textAt(json, "group_avatar_path");
  data.conversationIdentifier = textAt(json, kStoredConversationIdentifier);
  data.serviceName = textAt(json, kStoredServiceName);
  data.messageType = integerAt(json, kStoredMessageType).value_or(1);
  data.direction = textAt(json, kStoredDirection);
  return data;
}

// ---- Attachment validation -----------------------------------------------------------------

constexpr const char* kErrorDomain = "UNErrorDomain";
constexpr std::int64_t kInvalidFile = 100;
constexpr std::int64_t kUnrecognizedType = 101;
constexpr std::int64_t kInvalidFileSize = 102;

enum class MediaKind { Image, Audio, Video };

// The name goes into the error texts; maxBytes is inclusive.
struct MediaLimit {
  const char* name;
  std::uint64_t maxBytes;
};

// Megabytes are binary here, so an image may have 10 * 1048576 = 10485760 bytes. Video leaves the
// switch and returns below it, which gives the function a result on every path.
MediaLimit limitOf(MediaKind kind) {
  constexpr std::uint64_t kMB = 1024 * 1024;
  switch (kind) {
    case MediaKind::Image:
      return {"image", 10 * kMB};
    case MediaKind::Audio:
      return {"audio", 5 * kMB};
    case MediaKind::Video:
      break;
  }
  return {"video", 50 * kMB};
}

std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Type identifiers, including the "public.<MIME subtype>" hints the attachment downloader makes.
std::optional<MediaKind> kindOfTypeHint(const std::string& hint) {
  // Keys must be lower case, since the hint is lowered before the lookup; a key with a capital
  // would never match. The same holds for the extension table below.
  static const std::map<std::string, MediaKind> kHints = {
      {"public.jpeg", MediaKind::Image},         {"public.jpg", MediaKind::Image},
      {"public.pjpeg", MediaKind::Image},        {"public.png", MediaKind::Image},
      {"public.x-png", MediaKind::Image},        {"com.compuserve.gif", MediaKind::Image},
      {"public.gif", MediaKind::Image},          {"public.aiff-audio", MediaKind::Audio},
      {"public.aifc-audio", MediaKind::Audio},   {"public.aiff", MediaKind::Audio},
      {"public.x-aiff", MediaKind::Audio},       {"com.microsoft.waveform-audio", MediaKind::Audio},
      {"public.wav", MediaKind::Audio},          {"public.wave", MediaKind::Audio},
      {"public.x-wav", MediaKind::Audio},        {"public.vnd.wave", MediaKind::Audio},
      {"public.mp3", MediaKind::Audio},          {"public.mpeg-4-audio", MediaKind::Audio},
      {"com.apple.m4a-audio", MediaKind::Audio}, {"public.x-m4a", MediaKind::Audio},
      {"public.mpeg", MediaKind::Video},         {"public.mpeg-2-video", MediaKind::Video},
      {"public.mpeg-4", MediaKind::Video},       {"public.mp4", MediaKind::Video},
      {"public.avi", MediaKind::Video},          {"public.x-msvideo", MediaKind::Video},
      {"public.msvideo", MediaKind::Video},
  };
  const auto it = kHints.find(lowerCased(hint));
  if (it == kHints.end()) return std::nullopt;
  return it->second;
}

std::optional<MediaKind> kindOfExtension(const std::string& path) {
  static const std::map<std::string, MediaKind> kExtensions = {
      {"jpg", MediaKind::Image},  {"jpeg", MediaKind::Image}, {"jpe", MediaKind::Image},
      {"png", MediaKind::Image},  {"gif", MediaKind::Image},  {"aif", MediaKind::Audio},
      {"aiff", MediaKind::Audio}, {"aifc", MediaKind::Audio}, {"wav", MediaKind::Audio},
      {"wave", MediaKind::Audio}, {"mp3", MediaKind::Audio},  {"m4a", MediaKind::Audio},
      {"mpg", MediaKind::Video},  {"mpeg", MediaKind::Video}, {"mpe", MediaKind::Video},
      {"m2v", MediaKind::Video},  {"mp4", MediaKind::Video},  {"m4v", MediaKind::Video},
      {"avi", MediaKind::Video},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "/tmp/v1.2/clip" the dot is at 7 and the
  // slash at 9, so there is no extension. Only the last extension counts, so "photo.png.mp4" is a
  // video.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  const auto it = kExtensions.find(lowerCased(path.substr(dot + 1)));
  if (it == kExtensions.end()) return std::nullopt;
  return it->second;
}

// True when the text starts like "<scheme>:" ("https:", "data:"). A relative file name with a
// colon before any "/" reads as a URL too; pass "./name" for such a file.
bool hasURLScheme(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text) {
    if (c == ':') return true;
    // Stops at the first character a scheme cannot hold, so a colon further on does not count:
    // "a/b:c" ends at the slash and is a plain path.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return false;
}

// The local path a "file://" URL names (percent-escapes decoded), or a plain path as is; none
// for another scheme or a file URL naming another host.
std::optional<std::string> localPathOf(const std::string& fileURL) {
  if (fileURL.empty()) return std::nullopt;
  if (fileURL.rfind("file:", 0) != 0) {
    if (hasURLScheme(fileURL)) return std::nullopt;  // http:, data:, ... are no local files
    return fileURL;
  }
  auto result = urlPart(fileURL, UrlPart::kPath, true);
  // An escape such as %00 decodes to a NUL, at which the system's file calls would end the path
  // and so open another name than the one checked.
  if (!result || result->find('\0') != std::string::npos || result->empty()) return std::nullopt;
  return result;
}

// Fills in the error, when the caller wants one, and returns none, so a failed check is a single
// return statement.
std::optional<UNNotificationAttachment> fail(NSError* error, std::int64_t code,
                                             std::string description) {
  if (error) *error = NSError{kErrorDomain, code, std::move(description)};
  return std::nullopt;
}

// Both directions search this table. A level added to the enum but not here is written as "active"
// and comes back as Active.
constexpr std::pair<UNNotificationInterruptionLevel, const char*> kLevelNames[] = {
    {UNNotificationInterruptionLevel::Passive, "passive"},
    {UNNotificationInterruptionLevel::Active, "active"},
    {UNNotificationInterruptionLevel::TimeSensitive, "time-sensitive"},
    {UNNotificationInterruptionLevel::Critical, "critical"},
};

}  // namespace

const char* interruptionLevelName(UNNotificationInterruptionLevel level) {
  for (const auto& [known, name] : kLevelNames) {
    if (known == level) return name;
  }
  return "active";
}

// The match is exact and case-sensitive; the caller decides what an unknown name means.
std::optional<UNNotificationInterruptionLevel> interruptionLevelNamed(const std::string& name) {
  for (const auto& [level, known] : kLevelNames) {
    if (name == known) return level;
  }
  return std::nullopt;
}

// Returns the attachment with the resolved local path, not the URL, and keeps the hint as it was
// spelled. The error is written only on failure. The file itself is neither moved nor copied, and
// its contents are read last, after the checks that need only its name and attributes.
std::optional<UNNotificationAttachment> UNNotificationAttachment::attachmentWithIdentifier(
    const FileSystem& files, const std::string& identifier, const std::string& fileURL,
    const Value& options, NSError* error) {
  const auto path = localPathOf(fileURL);
  if (!path) return fail(error, kInvalidFile, "Invalid attachment file URL: " + fileURL);
  const std::optional<FileEntry> info = files.attributes(*path);
  if (!info) return fail(error, kInvalidFile, "Attachment file does not exist: " + *path);
  if (!info->isRegularFile) {
    return fail(error, kInvalidFile, "Attachment is not a regular file: " + *path);
  }

  std::optional<std::string> typeHint;
  std::optional<bool> thumbnailHidden;
  if (options.is_object()) {
    typeHint = textAt(options, UNNotificationAttachmentOptionsTypeHintKey);
    const Value& hidden = memberAt(options, UNNotificationAttachmentOptionsThumbnailHiddenKey);
    // A boolean or a number sets the flag (0 is false, 2 is true); anything else leaves it unset,
    // which is kept apart from false.
    if (hidden.is_boolean()) thumbnailHidden = hidden.get<bool>();
    if (hidden.is_number()) thumbnailHidden = hidden.get<double>() != 0;
  }
  // A known hint wins over the name: "public.png" on a file called a.mp4 makes it an image with
  // the image limit. An unknown hint falls back to the extension.
  std::optional<MediaKind> kind = typeHint ? kindOfTypeHint(*typeHint) : std::nullopt;
  if (!kind) kind = kindOfExtension(*path);
  if (!kind) {
    return fail(error, kUnrecognizedType,
                "Unrecognized attachment file type" +
                    (typeHint ? " (type hint " + *typeHint + ")" : std::string()) + ": " + *path);
  }

  const std::uint64_t size = info->logicalSize;
  const MediaLimit limit = limitOf(*kind);
  if (size == 0) return fail(error, kInvalidFileSize, "Attachment file is empty: " + *path);
  // The limit itself still passes: an image of 10485760 bytes is accepted, one of 10485761 is
  // refused.
  if (size > limit.maxBytes) {
    return fail(error, kInvalidFileSize,
                "Attachment " + std::string(limit.name) + " file is too large (" +
                    std::to_string(size) + " bytes, at most " + std::to_string(limit.maxBytes) +
                    "): " + *path);
  }
  // A page served under a picture's name (an error page, a captive portal) passes the checks
  // by name and size, but no device can show it.
  // A file whose start cannot be read is judged by its name alone, as before.
  const std::optional<Bytes> start = files.readFileStart(*path, kMediaSniffBytes);
  const SniffedMedia sniffed =
      start ? sniffMedia(
                  std::string_view(reinterpret_cast<const char*>(start->data()), start->size()))
            : SniffedMedia{};
  // Only a text page is refused here. The kind and its limit stay as chosen from hint or name,
  // whatever other data the file starts with.
  if (looksLikeTextPage(sniffed)) {
    return fail(error, kUnrecognizedType,
                "Unrecognized attachment file type: the file is " + sniffed.name + " text, not " +
                    limit.name + " data" +
                    (typeHint ? " (type hint " + *typeHint + ")" : std::string()) + ": " + *path);
  }
  return UNNotificationAttachment{identifier, *path, typeHint, thumbnailHidden};
}

// Writes all keys even when there is nothing to say, so readers of the list find a fixed shape.
// User info that is not an object is written as {}.
Value contentToJson(const UNNotificationContent& content) {
  Value attachments = Value::array();
  for (const auto& attachment : content.attachments) {
    attachments.push_back(attachmentToJson(attachment));
  }
  return {{"title", content.title},
          {"subtitle", content.subtitle},
          {"body", content.body},
          {"badge", content.badge ? Value(*content.badge) : Value()},
          {"sound", soundToJson(content.sound)},
          {"attachments", std::move(attachments)},
          {"user_info", content.userInfo.is_object() ? content.userInfo : Value::object()},
          {"communication", communicationToJson(content.communication)},
          {"thread_identifier", content.threadIdentifier},
          {"category_identifier", content.categoryIdentifier},
          {"interruption_level", interruptionLevelName(content.interruptionLevel)},
          {"relevance_score", content.relevanceScore},
          {"target_content_identifier", optionalText(content.targetContentIdentifier)}};
}

// Accepts any value: one that is not an object gives content with default fields. This overload
// copies user_info and leaves json untouched.
UNNotificationContent contentFromJson(const Value& json) {
  UNNotificationContent content;
  content.title = textAt(json, "title").value_or("");
  content.subtitle = textAt(json, "subtitle").value_or("");
  content.body = textAt(json, "body").value_or("");
  content.badge = integerAt(json, "badge");
  content.sound = soundFromJson(memberAt(json, "sound"));
  const Value& attachments = memberAt(json, "attachments");
  if (attachments.is_array()) {
    for (const auto& attachment : attachments) {
      content.attachments.push_back(attachmentFromJson(attachment));
    }
  }
  const Value& userInfo = memberAt(json, "user_info");
  if (userInfo.is_object()) content.userInfo = userInfo;
  content.communication = communicationFromJson(memberAt(json, "communication"));
  content.threadIdentifier = textAt(json, "thread_identifier").value_or("");
  content.categoryIdentifier = textAt(json, "category_identifier").value_or("");
  // A missing name is looked up as "", which is not in the table, so it ends as Active just like
  // an unknown name.
  content.interruptionLevel =
      interruptionLevelNamed(textAt(json, "interruption_level").value_or(""))
          .value_or(UNNotificationInterruptionLevel::Active);
  // Held to the range 0 to 1: 1.5 becomes 1.0, and a missing score becomes 0.0.
  content.relevanceScore = std::clamp(numberAt(json, "relevance_score").value_or(0.0), 0.0, 1.0);
  content.targetContentIdentifier = textAt(json, "target_content_identifier");
  return content;
}

// For callers that no longer need json: user_info, which can be large and deeply nested, is moved
// out instead of copied. Afterwards json lacks that key.
UNNotificationContent contentFromJson(Value&& json) {
  Value userInfo;
  if (json.is_object()) {
    if (const auto found = json.find("user_info"); found != json.end() && found->is_object()) {
      userInfo = std::move(*found);
      json.erase(found);
    }
  }
  // Must reach the const overload; passing std::move(json) here would call this function again
  // without end.
  UNNotificationContent content = contentFromJson(std::as_const(json));
  // Still null when no user_info object was found, and then the content keeps what the const
  // overload gave it.
  if (userInfo.is_object()) content.userInfo = std::move(userInfo);
  return content;
}

}  // namespace zelk
