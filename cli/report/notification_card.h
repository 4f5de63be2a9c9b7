// The human form of a delivered notification: a small text card with the title, subtitle, body
// and what the extension decided (sound, attachment, sender, what it removed). Pure functions;
// one thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelkpush/platform/notification_content.h"

namespace zelk::cli {

struct CardDetails {
  std::string heading;  // first line, e.g. "Zelk · request 4F1C..."
  // Extra "label: text" lines after the content's own (removed notifications, errors, ...).
  std::vector<std::pair<std::string, std::string>> notes;
};

// Several lines, each starting with `indent`, ending with a newline.
std::string renderCard(const UNNotificationContent& content, const CardDetails& details,
                       const std::string& indent = "  ");

// One-line descriptions used on cards and by other human output.
std::string describeSound(const std::optional<UNNotificationSound>& sound);
std::string describeAttachment(const UNNotificationAttachment& attachment);
std::string describeSender(const UNCommunicationData& communication);
// "label", "text" pairs for what sets the notification apart on a lock screen: the interruption
// level when it is not "active", the thread, category, relevance score and target content id.
std::vector<std::pair<std::string, std::string>> describePresentation(
    const UNNotificationContent& content);

// What a card says about the error the pipeline passed with the content: nothing for a push
// without an attachment (the pipeline passes "attachmentURL is nil" with every such push, which
// is no failure), else the error's description.
std::optional<std::string> pipelineErrorNote(const std::optional<NSError>& error);

// Breaks text into lines of at most `width` characters (UTF-8 aware), at spaces when it can.
std::vector<std::string> wrapText(const std::string& text, std::size_t width);

}  // namespace zelk::cli
