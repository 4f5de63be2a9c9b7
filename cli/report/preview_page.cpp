#include "cli/report/preview_page.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands.h"
#include "cli/report/notification_card.h"
#include "cli/report/output.h"
#include "mock_server/media_types.h"
#include "zelkpush/base/encoding.h"
#include "zelkpush/base/media_sniff.h"
#include "zelkpush/entry/notification_service.h"

namespace zelk::cli {

namespace {

// Attachments are at most 50 MB (video); a preview does not need more than that embedded.
constexpr std::uintmax_t kMaxEmbeddedBytes = 50 * 1024 * 1024;

// The type from the file's first bytes, which the browser needs to be right (a page served
// under a picture's name stays a page); the name decides only when the bytes say nothing known.
std::string sniffType(const std::string& bytes, const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"png", "image/png"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"heic", "image/heic"},
      {"webp", "image/webp"},
      {"mp4", "video/mp4"},
      {"quicktime", "video/quicktime"},
      {"avi", "video/x-msvideo"},
      {"mpeg", "video/mpeg"},
      {"m4a", "audio/mp4"},
      {"wav", "audio/wav"},
      {"aiff", "audio/aiff"},
      {"caf", "audio/x-caf"},
      {"mp3", "audio/mpeg"},
      {"html", "text/html"},
      {"xml", "text/xml"},
      {"json", "application/json"},
      {"text", "text/plain"},
  };
  const SniffedMedia sniffed = sniffMedia(bytes);
  for (const auto& [name, type] : kTypes) {
    if (sniffed.name == name) return type;
  }
  return mock::mimeTypeForFileName(path);
}

std::string kindOf(const std::string& type) {
  // "image/png" gives "image"; a type without a slash comes back whole.
  return type.substr(0, type.find('/'));
}

std::string clockText(double now) {
  return localTimeText(now, "%H:%M");
}

std::string dateText(double now) {
  return localTimeText(now, "%A %e %B");
}

// <img>, <audio> or <video> for an embedded file, or a note when it cannot be embedded.
std::string mediaElement(const std::string& path, const std::string& cssClass) {
  auto uri = dataURIForFile(path);
  if (!uri) return "<div class=\"missing\">(cannot embed " + escapeHtml(path) + ")</div>";
  // Reads the type back out of the URI, so the file is not sniffed twice. "data:" is 5 characters;
  // in "data:image/png;base64," the semicolon is at 14, and 14 - 5 = 9 characters give
  // "image/png".
  std::string type = uri->substr(5, uri->find(';') - 5);
  std::string kind = kindOf(type);
  if (kind == "image") return "<img class=\"" + cssClass + "\" alt=\"\" src=\"" + *uri + "\">";
  if (kind == "audio") return "<audio controls src=\"" + *uri + "\"></audio>";
  if (kind == "video")
    return "<video class=\"" + cssClass + "\" controls src=\"" + *uri + "\"></video>";
  return "<div class=\"missing\">(" + escapeHtml(type) + " file " + escapeHtml(path) + ")</div>";
}

// Each form is one phone-wide column: side by side where the window is wide, one above the
// other on a phone. Text has a fixed line height, so a cut can be counted in lines.
const char* kStyle = R"(
body{margin:0;background:#111;font-family:-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;color:#fff}
.forms{display:flex;flex-wrap:wrap;justify-content:center;gap:24px;margin:24px auto 0;max-width:1200px}
.form{width:390px;max-width:100%;margin:0}
.caption{font-size:13px;font-weight:600;color:#ccc;margin:0 14px 8px;letter-spacing:.02em}
.caption span{font-weight:400;color:#999}
.phone{min-height:520px;border-radius:48px;padding:24px 14px;box-sizing:border-box;
  background:linear-gradient(160deg,#3a4a7a 0%,#7a4a6a 55%,#d98a5a 100%)}
.phone.held{min-height:0;background:linear-gradient(160deg,#2a2f45 0%,#4a3346 100%)}
.clock{text-align:center;font-size:76px;font-weight:200;margin-top:36px}
.date{text-align:center;font-size:19px;margin-bottom:36px;opacity:.9}
.card{background:rgba(245,245,245,.78);color:#111;border-radius:20px;padding:12px 14px;
  backdrop-filter:blur(20px)}
.head{display:flex;align-items:center;font-size:13px;color:#555;margin-bottom:6px}
.icon{width:20px;height:20px;border-radius:5px;background:#2e8ca0;color:#fff;font-size:12px;
  font-weight:700;display:flex;align-items:center;justify-content:center;margin-right:7px}
.app{flex:1;text-transform:uppercase;letter-spacing:.03em}
.row{display:flex;gap:10px;align-items:flex-start}
.avatar{width:38px;height:38px;border-radius:50%;object-fit:cover;flex:none}
.text{flex:1;min-width:0}
.title{font-weight:600;font-size:15px;line-height:20px}
.subtitle{font-weight:500;font-size:15px;line-height:20px}
.body{font-size:15px;line-height:20px;white-space:pre-wrap}
.expanded .title,.expanded .subtitle,.expanded .body{overflow-wrap:anywhere}
.collapsed .title,.collapsed .subtitle{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.collapsed .body{display:-webkit-box;-webkit-box-orient:vertical;-webkit-line-clamp:4;
  line-clamp:4;overflow:hidden;overflow-wrap:anywhere}
.thumb{width:38px;height:38px;border-radius:6px;object-fit:cover;flex:none}
.media{width:100%;border-radius:12px;margin:4px 0 10px;display:block}
.sound{font-size:12px;color:#555;margin-top:8px;display:flex;gap:5px;align-items:flex-start}
.sound svg{flex:none;margin-top:1px}
.sound span{min-width:0;overflow-wrap:anywhere}
.level{font-size:11px;font-weight:700;letter-spacing:.04em;text-transform:uppercase;
  margin-right:8px;white-space:nowrap}
.card.time-sensitive{box-shadow:0 0 0 2px #f5b400}
.card.time-sensitive .level{color:#9a6b00}
.card.critical{background:rgba(255,236,236,.92);box-shadow:0 0 0 2px #e0241b}
.card.critical .level{color:#c0150d}
.card.passive{opacity:.82}
.none{background:rgba(0,0,0,.35);border-radius:20px;padding:18px;text-align:center}
.facts{margin:24px auto;width:390px;max-width:calc(100% - 28px);box-sizing:border-box;
  font-size:12px;color:#eee;background:rgba(255,255,255,.08);border-radius:14px;
  padding:10px 12px}
.facts th{vertical-align:top;padding:2px 6px;text-align:left;font-weight:400;opacity:.8;
  white-space:nowrap}
.facts td{vertical-align:top;padding:2px 6px;overflow-wrap:anywhere}
.missing{font-size:12px;color:#a00}
audio{width:100%;margin-top:8px}
)";

const char* kBellIcon =
    "<svg width=\"12\" height=\"12\" viewBox=\"0 0 24 24\" aria-hidden=\"true\">"
    "<path fill=\"#555\" d=\"M12 22a2.5 2.5 0 0 0 2.45-2h-4.9A2.5 2.5 0 0 0 12 22zm7-6V11a7 "
    "7 0 0 0-5.5-6.84V3a1.5 1.5 0 0 0-3 0v1.16A7 7 0 0 0 5 11v5l-2 2v1h18v-1z\"/></svg>";

// " time-sensitive" and so on, to add to the card's class; nothing for an active push.
std::string levelClass(UNNotificationInterruptionLevel level) {
  // The leading space matters, since the caller appends this directly to "card": a critical push
  // gives the two classes "card critical".
  if (level == UNNotificationInterruptionLevel::Active) return "";
  return std::string(" ") + interruptionLevelName(level);
}

// The lock screen names the levels that break through a focus; a passive one goes unmarked.
std::string levelLabel(UNNotificationInterruptionLevel level) {
  switch (level) {
    case UNNotificationInterruptionLevel::TimeSensitive:
      return "<span class=\"level\">Time sensitive</span>";
    case UNNotificationInterruptionLevel::Critical:
      return "<span class=\"level\">Critical</span>";
    default:
      return "";
  }
}

}  // namespace

// Goes over the text once, character by character, so the ampersands it adds are not escaped
// again. Both kinds of quote are replaced too, which makes the result fit inside a quoted
// attribute. Bytes of multi-byte characters pass through unchanged.
std::string escapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> dataURIForFile(const std::string& path) {
  std::error_code code;
  // With an error code a missing file is reported in `code` instead of by an exception, so the
  // caller gets nullopt and can show a note.
  auto size = std::filesystem::file_size(path, code);
  // A file of exactly 52428800 bytes is still embedded and one byte more is not. The page grows by
  // more than the file's size, as base64 turns 3 bytes into 4 characters.
  if (code || size > kMaxEmbeddedBytes || !std::filesystem::is_regular_file(path, code)) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // The whole file is held in memory, and the encoded copy is made from it. An empty file gives an
  // empty string, whose type then comes from the file name.
  std::string data = bytes.str();
  return "data:" + sniffType(data, path) + ";base64," + base64Encode(data);
}

namespace {

// The lock screen shows a notification collapsed: the heading (title, or the sender of a
// message) on one line, the subtitle on one, and the body on at most four, each cut with an
// ellipsis. Four is what current phones show at the default text size on the lock screen and
// in the notification list; a person sees the rest only in the expanded form (pressed and
// held), so text past the fourth line is text most people never read.
constexpr int kCollapsedBodyLines = 4;

std::string cardHead(const PreviewInput& input, const UNNotificationContent& content) {
  std::string initial = input.appName.empty() ? "?" : input.appName.substr(0, 1);
  return "<div class=\"head\"><div class=\"icon\">" + escapeHtml(initial) +
         "</div><span class=\"app\">" + escapeHtml(input.appName) + "</span>" +
         levelLabel(content.interruptionLevel) + "<span>now</span></div>\n";
}

std::string avatarOf(const UNNotificationContent& content) {
  const auto& communication = content.communication;
  if (communication && communication->senderAvatarPath) {
    return mediaElement(*communication->senderAvatarPath, "avatar");
  }
  if (communication && communication->groupAvatarPath) {
    return mediaElement(*communication->groupAvatarPath, "avatar");
  }
  return "";
}

// The heading, subtitle and body, in the order the card shows them. A message shows who sent
// it as its heading (the group's name first in a group); the content's own title is shown only
// when it says something the heading does not.
std::string textBlock(const UNNotificationContent& content) {
  std::ostringstream text;
  text << "<div class=\"text\">";
  std::vector<std::string> shown;
  if (const auto& communication = content.communication) {
    if (communication->groupName) {
      text << "<div class=\"title sender\">" << escapeHtml(*communication->groupName) << "</div>";
      shown.push_back(*communication->groupName);
    }
    if (communication->senderDisplayName) {
      const std::string& who = *communication->senderDisplayName;
      const bool inBody = content.body.rfind(who + ":", 0) == 0;
      if (!inBody) {
        text << "<div class=\"" << (communication->groupName ? "subtitle" : "title") << " sender\">"
             << escapeHtml(who) << "</div>";
      }
      shown.push_back(who);
    }
  }
  if (!content.title.empty() &&
      std::find(shown.begin(), shown.end(), content.title) == shown.end()) {
    text << "<div class=\"title\">" << escapeHtml(content.title) << "</div>";
  }
  if (!content.subtitle.empty()) {
    text << "<div class=\"subtitle\">" << escapeHtml(content.subtitle) << "</div>";
  }
  text << "<div class=\"body\">" << escapeHtml(content.body) << "</div></div>";
  return text.str();
}

const UNNotificationAttachment* firstAttachment(const UNNotificationContent& content) {
  return content.attachments.empty() ? nullptr : &content.attachments.front();
}

// As the lock screen first shows it: the texts cut, a picture only as a thumbnail.
std::string collapsedCard(const PreviewInput& input, const UNNotificationContent& content) {
  std::ostringstream card;
  card << "<div class=\"card collapsed" << levelClass(content.interruptionLevel)
       << "\" data-body-lines=\"" << kCollapsedBodyLines << "\">\n"
       << cardHead(input, content) << "<div class=\"row\">" << avatarOf(content)
       << textBlock(content);
  const UNNotificationAttachment* attachment = firstAttachment(content);
  if (attachment && !attachment->thumbnailHidden.value_or(false)) {
    card << mediaElement(attachment->path, "thumb");
  }
  card << "</div>\n</div>\n";
  return card.str();
}

// Pressed and held: the attachment at full width above every text in full, and the sound.
std::string expandedCard(const PreviewInput& input, const UNNotificationContent& content) {
  std::ostringstream card;
  card << "<div class=\"card expanded" << levelClass(content.interruptionLevel) << "\">\n"
       << cardHead(input, content);
  if (const UNNotificationAttachment* attachment = firstAttachment(content)) {
    card << mediaElement(attachment->path, "media") << "\n";
  }
  card << "<div class=\"row\">" << avatarOf(content) << textBlock(content) << "</div>\n";
  // A drawn bell: an emoji would be a missing-glyph box where no emoji font is installed.
  card << "<div class=\"sound\">" << kBellIcon << "<span>"
       << escapeHtml(describeSound(content.sound)) << "</span></div>\n";
  if (content.sound && content.sound->kind == UNNotificationSound::Kind::Named &&
      !input.soundsFolder.empty()) {
    auto soundPath = std::filesystem::path(input.soundsFolder) / content.sound->name;
    if (std::filesystem::exists(soundPath)) card << mediaElement(soundPath.string(), "sound");
  }
  card << "</div>\n";
  return card.str();
}

std::string lockScreen(const PreviewInput& input, const std::string& inside) {
  return "<section class=\"form lock\"><h2 class=\"caption\">Lock screen <span>as it first "
         "appears: the title on one line, the body on at most " +
         std::to_string(kCollapsedBodyLines) +
         " lines</span></h2>\n<div class=\"phone\">\n<div class=\"clock\">" + clockText(input.now) +
         "</div><div class=\"date\">" + escapeHtml(dateText(input.now)) + "</div>\n" + inside +
         "</div></section>\n";
}

// What the page says about the attachment step: the run report's reason when it said the step
// failed; without a report, the pipeline's error (a push without an attachment is no failure).
std::optional<std::string> attachmentFailureOf(const ServiceHostResult& result,
                                               const Value& steps) {
  const char* step = "attachment";  // not a wire key: the run report's name of the step
  const auto attachment = steps.find(step);
  if (attachment == steps.end() || !attachment->is_object() || !attachment->contains("status")) {
    return pipelineErrorNote(result.error);
  }
  if (attachment->value("status", "") != "failed") return std::nullopt;
  return attachment->value("why", attachment->value("summary", "failed"));
}

void writeFacts(std::ostream& page, const ServiceHostResult& result, const Value& steps) {
  page << "<table class=\"facts\">";
  auto fact = [&](const std::string& name, const std::string& value) {
    page << "<tr><th>" << escapeHtml(name) << "</th><td>" << escapeHtml(value) << "</td></tr>";
  };
  fact("request", result.requestIdentifier);
  fact("delivered",
       result.delivered ? (result.expired ? "yes, when the time ran out" : "yes") : "no");
  if (const auto failure = attachmentFailureOf(result, steps)) fact("attachment failed", *failure);
  if (result.content) {
    for (const auto& attachment : result.content->attachments) {
      fact("attachment", describeAttachment(attachment));  // not a wire key: the page's label
    }
    if (result.content->communication) {
      fact("sender", describeSender(*result.content->communication));
    }
    if (result.content->badge) fact("badge", std::to_string(*result.content->badge));
    for (const auto& [label, text] : describePresentation(*result.content)) fact(label, text);
  }
  page << "</table>\n";
}

}  // namespace

std::string previewPage(const PreviewInput& input, const Value& steps) {
  const ServiceHostResult& result = input.result;
  std::ostringstream page;
  std::string title = result.content ? result.content->title : std::string();
  page << "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
       << "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
       << "<title>Push preview: " << escapeHtml(title.empty() ? result.requestIdentifier : title)
       << "</title><style>" << kStyle << "</style></head><body>\n<main class=\"forms\">\n";

  if (!result.delivered || !result.content) {
    std::string none = "<div class=\"none\">No notification was delivered.";
    if (result.presentation != PushPresentation::kAlert) {
      none += " " + escapeHtml(presentationReason(result.presentation)) + ".";
    }
    page << lockScreen(input, none + "</div>\n");
  } else {
    page << lockScreen(input, collapsedCard(input, *result.content))
         << "<section class=\"form held\"><h2 class=\"caption\">Expanded <span>pressed and held: "
            "every text in full</span></h2>\n<div class=\"phone held\">\n"
         << expandedCard(input, *result.content) << "</div></section>\n";
  }
  page << "</main>\n";
  writeFacts(page, result, steps);
  page << "</body></html>\n";
  return page.str();
}

void checkPreviewPath(const std::string& path) {
  // An empty path is accepted and nothing is checked.
  if (path.empty()) return;
  std::error_code code;
  // Makes the path absolute so that a bare "page.html" has a parent folder to test; the parent of
  // the relative name would be empty.
  const auto file = std::filesystem::absolute(path, code);
  if (std::filesystem::is_directory(file, code)) {
    throw UsageError("cannot write the preview page '" + path + "': it is a directory");
  }
  if (!std::filesystem::is_directory(file.parent_path(), code)) {
    throw UsageError("cannot write the preview page '" + path + "': no folder " +
                     file.parent_path().string());
  }
}

PreviewInput previewInputOf(const ServiceHostResult& result, const Platform& platform) {
  // The group the entry chose, whose Library/Sounds holds a named sound.
  const auto& bundle = platform.device->facts().bundleIdentifier;
  const bool inHouse = bundle && bundle->find(kZELKInHouseMarker) != std::string::npos;
  const auto container =
      platform.device->containerPathForGroup(inHouse ? kZELKInHouseAppGroup : kZELKStoreAppGroup);
  return PreviewInput{result, "Zelk", container ? *container + "/Library/Sounds" : "",
                      platform.device->now()};
}

void writePreview(const std::string& path, const ServiceHostResult& result,
                  const Platform& platform, std::ostream& err, const Value& steps) {
  std::string error;
  if (!writePreviewPage(path, previewPage(previewInputOf(result, platform), steps), &error))
    err << "zelkpush: " << error << "\n";
}

bool writeHtmlPage(const std::string& path, const std::string& page, const std::string& what,
                   std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  if (!out) {
    if (error) *error = "cannot write the " + what + " " + path;
    return false;
  }
  return true;
}

bool writePreviewPage(const std::string& path, const std::string& page, std::string* error) {
  return writeHtmlPage(path, page, "preview page", error);
}

}  // namespace zelk::cli
