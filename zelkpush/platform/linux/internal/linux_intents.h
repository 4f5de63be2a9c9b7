// LinuxIntents: the message-intent service of the simulated device. Donated interactions are
// appended, one JSON object a line, to <home>/Library/Intents/donations.jsonl so a user can read
// them; a content updated from an intent carries the communication data, with the avatar written
// as an image file under the caches directory. Both are trimmed with the extension's disk cache.
// Any thread may call; a lock serialises the writes, and file locks keep other processes out.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "zelkpush/platform/device.h"
#include "zelkpush/platform/file_system.h"
#include "zelkpush/platform/intents.h"

namespace zelk {

// Error values of a rejected content update.
inline constexpr const char* UNErrorDomain = "UNErrorDomain";
inline constexpr std::int64_t kUNErrorCodeIntentWithoutSender = 1;

class LinuxIntents : public IntentPlatform {
 public:
  // The file names of the avatar copies that delivered notifications still show; none when that
  // cannot be told (the delivered list is unreadable).
  using AvatarsInUse = std::function<std::optional<std::set<std::string>>()>;

  LinuxIntents(std::shared_ptr<Device> device, std::shared_ptr<FileSystem> files);

  // Where the trim learns which copies are shown: it never removes one of those, and removes
  // nothing while that cannot be told. Without it, every copy is judged by age and size alone.
  // Set once, before the first trim.
  void setAvatarsInUse(AvatarsInUse avatarsInUse) { avatarsInUse_ = std::move(avatarsInUse); }

  // Appends the record synchronously (a single short write), then calls the completion.
  void donate(const INInteraction& interaction,
              INInteraction::DonationCompletion completion = {}) override;
  // Fails when the intent has no sender, or one with neither a name, a handle nor a contact
  // identifier (nobody to show the message as from). The direction comes from an earlier donation
  // of the same intent; absent when it was not donated.
  std::optional<UNNotificationContent> contentByUpdatingWithProvider(
      const UNNotificationContent& content, const INSendMessageIntent& intent,
      NSError* error) override;

  // Avatar copies by their time (renewed whenever a content uses one), donation records by their
  // "time"; each under the lock its writers take.
  void trimStoredRecords(double maxAgeSeconds, std::uint64_t maxBytes) override;

  std::string donationsPath() const;     // <home>/Library/Intents/donations.jsonl
  std::string avatarsDirectory() const;  // <caches>/CommunicationAvatars

 private:
  // Writes the image (once per distinct content, named by its MD5 digest); its path or none.
  std::optional<std::string> writeImage(const INImagePtr& image);
  Value personToJson(const INPerson& person);
  Value intentToJson(const INSendMessageIntent& intent);
  std::optional<INInteractionDirection> donatedDirection(const std::string& intentIdentifier);
  void trimAvatarCopies(double now, double maxAgeSeconds, std::uint64_t maxBytes);
  void trimDonations(double now, double maxAgeSeconds, std::uint64_t maxBytes);
  // Appends one donation record to the file, through the file system (so a run sees a failure).
  Status appendRecord(const std::string& path, const Bytes& line);

  std::shared_ptr<Device> device_;
  std::shared_ptr<FileSystem> files_;
  AvatarsInUse avatarsInUse_;
  std::mutex mutex_;  // serialises file writes and guards donated_
  // The directions of the latest donations by intent identifier (bounded, oldest dropped).
  std::deque<std::pair<std::string, INInteractionDirection>> donated_;
};

// The file extension for encoded image bytes, from their magic: "png", "jpeg", "gif", else "img".
std::string imageFileExtension(const Bytes& bytes);

}  // namespace zelk
