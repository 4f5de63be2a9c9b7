// Notification values of the platform: sound, attachment, content, request and delivered
// notification. All are plain values ("a mutable copy is simply a copy"), safe to copy between
// threads; one instance must not be written by two threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelkpush/base/error.h"
#include "zelkpush/base/value.h"
#include "zelkpush/platform/file_system.h"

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
  // A critical alert plays even when the device is muted or in a focus, at its own volume.
  bool critical = false;
  double volume = 1.0;  // 0 to 1; used only when critical

  static UNNotificationSound defaultSound() { return {}; }
  static UNNotificationSound soundNamed(std::string name) { return {Kind::Named, std::move(name)}; }
  static UNNotificationSound defaultCriticalSound(double volume) {
    return {Kind::Default, {}, true, volume};
  }
  static UNNotificationSound criticalSoundNamed(std::string name, double volume) {
    return {Kind::Named, std::move(name), true, volume};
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
  // the type hint of the options or else by the file's extension. The file is looked at through
  // `files`, the device's file system. On failure returns none and stores an error value in
  // *error when given.
  static std::optional<UNNotificationAttachment> attachmentWithIdentifier(
      const FileSystem& files, const std::string& identifier, const std::string& fileURL,
      const Value& options, NSError* error);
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

// How urgently the system presents a notification: passive ones arrive quietly, time-sensitive
// ones break through a focus, critical ones also through mute.
enum class UNNotificationInterruptionLevel { Passive, Active, TimeSensitive, Critical };

// "passive", "active", "time-sensitive", "critical": the names pushes and the tool's JSON use.
const char* interruptionLevelName(UNNotificationInterruptionLevel level);
std::optional<UNNotificationInterruptionLevel> interruptionLevelNamed(const std::string& name);

struct UNNotificationContent {
  std::string title;
  std::string subtitle;
  std::string body;
  std::optional<std::int64_t> badge;
  std::optional<UNNotificationSound> sound;
  Value userInfo = Value::object();  // the payload; always a dictionary
  std::vector<UNNotificationAttachment> attachments;
  std::optional<UNCommunicationData> communication;
  std::string threadIdentifier;    // groups notifications of one conversation or topic
  std::string categoryIdentifier;  // names the app's set of actions for this notification
  UNNotificationInterruptionLevel interruptionLevel = UNNotificationInterruptionLevel::Active;
  double relevanceScore = 0;  // 0 to 1: which notification of a group leads its summary
  std::optional<std::string> targetContentIdentifier;  // the app window or content to open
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
// attachments, user_info, communication, thread_identifier, category_identifier,
// interruption_level, relevance_score, target_content_identifier) and back; the notification
// centre stores this shape. Keys missing from older stored files read as their defaults.
Value contentToJson(const UNNotificationContent& content);
UNNotificationContent contentFromJson(const Value& json);
// The same, taking the user info over from the given JSON instead of copying it.
UNNotificationContent contentFromJson(Value&& json);

}  // namespace zelk
