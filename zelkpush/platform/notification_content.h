// Notification values of the platform: sound, attachment, content, request and delivered
// notification. All are plain values ("a mutable copy is simply a copy"), safe to copy between
// threads; one instance must not be written by two threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelkpush/platform/error.h"
#include "zelkpush/platform/value.h"

namespace zelk {

// Option keys accepted by UNNotificationAttachment::attachmentWithIdentifier.
inline constexpr const char* UNNotificationAttachmentOptionsTypeHintKey =
    "UNNotificationAttachmentOptionsTypeHintKey";
inline constexpr const char* UNNotificationAttachmentOptionsThumbnailHiddenKey =
    "UNNotificationAttachmentOptionsThumbnailHiddenKey";

struct UNNotificationSound {
  enum class Kind { Default, Named };
  Kind kind = Kind::Default;
  std::string name;  // the file name in the app group's Library/Sounds folder, for Kind::Named

  static UNNotificationSound defaultSound() { return {}; }
  static UNNotificationSound soundNamed(std::string name) {
    return {Kind::Named, std::move(name)};
  }
  bool operator==(const UNNotificationSound&) const = default;
};

struct UNNotificationAttachment {
  std::string identifier;
  std::string path;  // the local file
  std::optional<std::string> typeHint;
  std::optional<bool> thumbnailHidden;

  // Validates a local regular file and its type (JPEG, GIF or PNG images up to 10 MB; AIFF, WAV,
  // MP3 or MPEG-4 audio up to 5 MB; MPEG, MPEG-2, MPEG-4 or AVI video up to 50 MB), recognised by
  // the type hint of the options or else by the file's extension. On failure returns none and
  // stores an error value in *error when given.
  static std::optional<UNNotificationAttachment> attachmentWithIdentifier(
      const std::string& identifier, const std::string& fileURL, const Value& options,
      NSError* error);
  bool operator==(const UNNotificationAttachment&) const = default;
};

// Communication data a content carries once it was updated from a message intent.
struct UNCommunicationHandle {
  std::string type;  // "phone" or "email"
  std::string value;
  bool operator==(const UNCommunicationHandle&) const = default;
};
struct UNCommunicationData {
  std::optional<std::string> senderDisplayName;
  std::vector<UNCommunicationHandle> senderHandles;
  std::optional<std::string> senderContactIdentifier;
  std::optional<std::string> senderAvatarPath;
  std::optional<std::string> groupAvatarPath;  // the group's image, for group conversations
  std::optional<std::string> groupName;
  std::optional<std::string> conversationIdentifier;
  std::optional<std::string> serviceName;
  std::int64_t messageType = 1;
  std::optional<std::string> direction;  // "incoming" / "outgoing" when donated
  bool operator==(const UNCommunicationData&) const = default;
};

struct UNNotificationContent {
  std::string title;
  std::string subtitle;
  std::string body;
  std::optional<std::int64_t> badge;
  std::optional<UNNotificationSound> sound;
  Value userInfo = Value::object();  // the payload; always a dictionary
  std::vector<UNNotificationAttachment> attachments;
  std::optional<UNCommunicationData> communication;
  bool operator==(const UNNotificationContent&) const = default;
};
// Contents are values: the mutable copy is the same type.
using UNMutableNotificationContent = UNNotificationContent;

struct UNNotificationRequest {
  std::string identifier;
  UNNotificationContent content;
};

struct UNNotification {
  UNNotificationRequest request;
  double date = 0;  // seconds since 1970 when it was delivered
};

// Converts a content to the JSON shape the tool prints (title, subtitle, body, badge, sound,
// attachments, user_info, communication) and back; the notification centre stores this shape.
Value contentToJson(const UNNotificationContent& content);
UNNotificationContent contentFromJson(const Value& json);

}  // namespace zelk
