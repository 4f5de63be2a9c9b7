/*
 * Draws a notification as a text card with a box edge on the left: the heading, the title,
 * subtitle and body, then labelled fields. The describe functions each turn one part of the
 * content into a phrase, and renderCard puts these through wrapText so that long values continue
 * under their own column. Widths are counted in code points while cutting is done in bytes, and
 * the two helpers at the top convert between them. Nothing is written to a stream here; the card
 * is returned as a string.
 */
#include "cli/report/notification_card.h"

#include <cstdio>
#include <sstream>

namespace zelk::cli {

namespace {

// The width of the text alone; the indent and the box edge come on top of it.
constexpr std::size_t kTextWidth = 68;

// Characters (code points) in UTF-8 text; continuation bytes do not count.
std::size_t characterCount(const std::string& text) {
  // A UTF-8 continuation byte has the top bits 10, which the mask 0xC0 isolates. "é" is two bytes,
  // the second a continuation, and counts as one.
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// The byte offset after the first `characters` characters.
std::size_t byteOffset(const std::string& text, std::size_t characters) {
  // For "éa" and 1 character the result is 2, the start of "a", so a cut there never splits a
  // character. Text with no more characters than asked for gives its full size.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == characters) return i;
      ++seen;
    }
  }
  return text.size();
}

}  // namespace

std::vector<std::string> wrapText(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::istringstream paragraphs(text);
  std::string paragraph;
  // Line breaks in the text are kept, since each line is wrapped by itself. With width 7, "aaa bbb
  // ccc" is cut at byte 7, giving "aaa bbb" and "ccc".
  while (std::getline(paragraphs, paragraph)) {
    while (characterCount(paragraph) > width) {
      // Break at the last space that fits; a longer word (a path, a URL) stays whole.
      std::size_t cut = byteOffset(paragraph, width);
      // rfind also looks at the cut position itself, so a word that ends exactly at the width
      // still fits.
      std::size_t space = paragraph.rfind(' ', cut);
      // A space at position 0 would give an empty line, so it counts as no space, and the next one
      // after the width is taken instead.
      if (space == std::string::npos || space == 0) space = paragraph.find(' ', cut);
      if (space == std::string::npos) break;
      cut = space;
      lines.push_back(paragraph.substr(0, cut));
      paragraph.erase(0, cut);
      // Only the space at the break is dropped; further spaces stay at the start of the next line.
      // Each pass removes at least that space, so the loop ends.
      if (!paragraph.empty() && paragraph.front() == ' ') paragraph.erase(0, 1);
    }
    lines.push_back(paragraph);
  }
  // Empty text still gives one empty line, so a field with no value keeps its label on the card.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::string describeSound(const std::optional<UNNotificationSound>& sound) {
  if (!sound) return "none (silent)";
  std::string text = sound->kind == UNNotificationSound::Kind::Default
                         ? "default"
                         : sound->name;  // where it is looked for is the sound step's to say
  if (sound->critical) {
    char volume[16];
    // Two significant digits: 0.333 prints as "0.33" and 1 as "1".
    std::snprintf(volume, sizeof volume, "%.2g", sound->volume);
    text += ", critical alert at volume " + std::string(volume);
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> describePresentation(
    const UNNotificationContent& content) {
  std::vector<std::pair<std::string, std::string>> lines;
  // Only what differs from the default gets a line: an active level, empty identifiers and a zero
  // relevance are left out.
  if (content.interruptionLevel != UNNotificationInterruptionLevel::Active) {
    lines.emplace_back("level", interruptionLevelName(content.interruptionLevel));
  }
  if (!content.threadIdentifier.empty()) lines.emplace_back("thread", content.threadIdentifier);
  if (!content.categoryIdentifier.empty()) {
    lines.emplace_back("category", content.categoryIdentifier);
  }
  if (content.relevanceScore != 0) {
    char score[16];
    std::snprintf(score, sizeof score, "%g", content.relevanceScore);
    lines.emplace_back("relevance", score);
  }
  if (content.targetContentIdentifier) {
    lines.emplace_back("target", *content.targetContentIdentifier);
  }
  return lines;
}

std::string describeAttachment(const UNNotificationAttachment& attachment) {
  std::string text = attachment.path;
  if (attachment.typeHint) text += "  [" + *attachment.typeHint + "]";
  if (attachment.thumbnailHidden.value_or(false)) text += "  (thumbnail hidden)";
  return text;
}

std::string describeSender(const UNCommunicationData& communication) {
  std::string text = communication.senderDisplayName.value_or("(no name)");
  if (communication.groupName) text += " in group \"" + *communication.groupName + "\"";
  // The sender's own avatar wins; the group picture is named only when there is none.
  if (communication.senderAvatarPath) {
    text += ", avatar " + *communication.senderAvatarPath;
  } else if (communication.groupAvatarPath) {
    text += ", group picture " + *communication.groupAvatarPath;
  } else {
    text += ", no avatar";
  }
  return text;
}

std::optional<std::string> pipelineErrorNote(const std::optional<NSError>& error) {
  // This one description is treated like no error at all and gives no note. The match is on the
  // exact text, so a change of wording where the error is made would let it through.
  if (!error || error->localizedDescription == "attachmentURL is nil") return std::nullopt;
  return error->localizedDescription;
}

std::string renderCard(const UNNotificationContent& content, const CardDetails& details,
                       const std::string& indent) {
  std::ostringstream card;
  card << indent << "┌ " << details.heading << "\n";
  auto line = [&](const std::string& text) { card << indent << "│ " << text << "\n"; };
  auto field = [&](const std::string& label, const std::string& text) {
    // Label, colon and padding fill 12 columns: "sound" is 5 + 1 + 6 and "attachment" 10 + 1 + 1.
    // Continuation lines start with 12 spaces to match. A label of 11 characters or more gets one
    // space and runs past the column.
    std::string pad(label.size() < 11 ? 11 - label.size() : 1, ' ');
    // 68 - 13 leaves 55 characters for the value beside its label.
    auto wrapped = wrapText(text, kTextWidth - 13);
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
      line((i == 0 ? label + ":" + pad : std::string(12, ' ')) + wrapped[i]);
    }
  };
  bool any = false;
  for (const auto& part : {content.title, content.subtitle, content.body}) {
    if (part.empty()) continue;
    for (const auto& text : wrapText(part, kTextWidth)) line(text);
    any = true;
  }
  if (!any) line("(no title, no body)");
  card << indent << "├\n";
  field("sound", describeSound(content.sound));
  if (content.attachments.empty()) {
    field("attachment", "none");  // not a wire key: the card's label
  } else {
    for (const auto& attachment : content.attachments) {
      field("attachment", describeAttachment(attachment));  // not a wire key: the card's label
    }
  }
  if (content.communication) field("sender", describeSender(*content.communication));
  if (content.badge) field("badge", std::to_string(*content.badge));
  for (const auto& [label, text] : describePresentation(content)) field(label, text);
  // The caller's notes come last and are laid out like the card's own fields.
  for (const auto& [label, text] : details.notes) field(label, text);
  card << indent << "└\n";
  return card.str();
}

}  // namespace zelk::cli
