// FakeIntents: a message-intent service for tests. It records every donation and every content
// update (with the intent it was given), and fails updates on demand; a successful update returns
// the content with communication data naming the sender. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "zelkpush/platform/intents.h"

namespace zelk::test {

class FakeIntents : public IntentPlatform {
 public:
  struct Donation {
    INSendMessageIntent intent;
    INInteractionDirection direction;
  };
  struct Update {
    UNNotificationContent content;
    INSendMessageIntent intent;
  };

  void donate(const INInteraction& interaction,
              INInteraction::DonationCompletion completion = {}) override;
  std::optional<UNNotificationContent> contentByUpdatingWithProvider(
      const UNNotificationContent& content, const INSendMessageIntent& intent,
      NSError* error) override;

  // From now on every update fails with this error (none: updates succeed again).
  void failUpdatesWith(std::optional<NSError> error);

  std::vector<Donation> donations() const;
  std::vector<Update> updates() const;

 private:
  mutable std::mutex mutex_;
  std::optional<NSError> failure_;
  std::vector<Donation> donations_;
  std::vector<Update> updates_;
};

}  // namespace zelk::test
