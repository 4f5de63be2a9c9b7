/*
 * Stands in for the message-intent service by keeping copies in memory: one mutex guards both logs
 * and the error to fail with, and the getters return copies, so a test can inspect them while
 * other threads keep calling.
 */
#include "tests/support/fake_intents.h"

namespace zelk::test {

void FakeIntents::donate(const INInteraction& interaction,
                         INInteraction::DonationCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    donations_.push_back({interaction.intent(), interaction.direction()});
  }
  // Runs after the lock is released, so a completion that calls donations() does not deadlock.
  if (completion) completion(std::nullopt);
}

std::optional<UNNotificationContent> FakeIntents::contentByUpdatingWithProvider(
    const UNNotificationContent& content, const INSendMessageIntent& intent, NSError* error) {
  std::lock_guard lock(mutex_);
  // Logged before the failure check, so updates() also holds the attempts that failed.
  updates_.push_back({content, intent});
  if (failure_) {
    if (error) *error = *failure_;
    return std::nullopt;
  }
  UNNotificationContent updated = content;
  UNCommunicationData data;
  // Without a sender the display name keeps its default.
  if (intent.sender()) data.senderDisplayName = intent.sender()->displayName();
  data.conversationIdentifier = intent.conversationIdentifier();
  data.messageType = static_cast<std::int64_t>(intent.outgoingMessageType());
  updated.communication = std::move(data);
  return updated;
}

void FakeIntents::failUpdatesWith(std::optional<NSError> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::vector<FakeIntents::Donation> FakeIntents::donations() const {
  std::lock_guard lock(mutex_);
  return donations_;
}

std::vector<FakeIntents::Update> FakeIntents::updates() const {
  std::lock_guard lock(mutex_);
  return updates_;
}

}  // namespace zelk::test
