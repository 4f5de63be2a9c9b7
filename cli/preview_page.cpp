/*
 * Renders the outcome of a push as one HTML page that looks like a phone's lock screen, with a
 * table of facts below the card. Pictures, sounds and videos are embedded as data URIs, so the
 * page can be opened or moved without the files it shows. writePreview takes the time and the
 * sounds folder from the platform, previewPage builds the text and writePreviewPage stores it. A
 * path can be tested beforehand with checkPreviewPath, which throws, whereas a failed write at the
 * end is only printed.
 */
#include "cli/preview_page.h"

#include <openssl/evp.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands.h"
#include "cli/notification_card.h"
#include "mock_server/media_types.h"
#include "zelkpush/entry/notification_service.h"

namespace zelk::cli {

namespace {

// Attachments are at most 50 MB (video); a preview does not need more than that embedded.
constexpr std::uintmax_t kMaxEmbeddedBytes = 50 * 1024 * 1024;

// Base64 turns every started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
// closing NUL, hence the extra byte. For 4 bytes the buffer is 4 * 2 + 1 = 9; the call returns 8,
// without the NUL, and the resize drops it.
std::string base64(const std::string& bytes) {
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

// The type from the file's first bytes, which the browser needs to be right; the name decides
// only when the bytes say nothing known.
std::string sniffType(const std::string& bytes, const std::string& path) {
  // The length test must come first: compare() throws when the offset lies beyond the end, as it
  // would for "WAVE" at 8 in a 5-byte file. A file too short for a mark simply does not match.
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && bytes.compare(at, magic.size(), magic) == 0;
  };
  if (starts("\x89PNG")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  // RIFF and FORM are containers shared by several formats (WebP is RIFF too), so the format name
  // at offset 8, after the four-byte size, has to match as well.
  if (starts("RIFF") && starts("WAVE", 8)) return "audio/wav";
  if (starts("FORM") && (starts("AIFF", 8) || starts("AIFC", 8))) return "audio/aiff";
  if (starts("caff")) return "audio/x-caf";
  if (starts("ID3")) return "audio/mpeg";
  // In this format a four-byte box size comes first, so the mark starts at offset 4.
  if (starts("ftyp", 4)) return "video/mp4";
  return mock::mimeTypeForFileName(path);
}

// "video/mp4" gives "video". Without a slash, find() returns npos and the whole text comes back.
std::string kindOf(const std::string& type) {
  return type.substr(0, type.find('/'));
}

// Takes seconds since the epoch, drops the fraction and shows the time in the time zone of the
// machine that runs the tool.
std::string clockText(double now) {
  std::time_t seconds = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

std::string dateText(double now) {
  std::time_t seconds = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  // %e pads a one-digit day with a space, as in "Monday  3 June"; HTML shows the two spaces as
  // one.
  std::strftime(text, sizeof text, "%A %e %B", &local);
  return text;
}

// <img>, <audio> or <video> for an embedded file, or a note when it cannot be embedded.
std::string mediaElement(const std::string& path, const std::string& cssClass) {
  auto uri = dataURIForFile(path);
  if (!uri) return "<div class=\"missing\">(cannot embed " + escapeHtml(path) + ")</div>";
  // Reads the type back out of the URI: "data:" is 5 characters, so for a PNG the semicolon is at
  // 14 and the 9 characters from 5 on are "image/png". This relies on dataURIForFile putting the
  // type directly between "data:" and the first semicolon.
  std::string type = uri->substr(5, uri->find(';') - 5);
  std::string kind = kindOf(type);
  if (kind == "image") return "<img class=\"" + cssClass + "\" alt=\"\" src=\"" + *uri + "\">";
  if (kind == "audio") return "<audio controls src=\"" + *uri + "\"></audio>";
  if (kind == "video")
    return "<video class=\"" + cssClass + "\" controls src=\"" + *uri + "\"></video>";
  return "<div class=\"missing\">(" + escapeHtml(type) + " file " + escapeHtml(path) + ")</div>";
}

// The class names here are repeated in the markup of mediaElement and previewPage, so renaming one
// means changing both places.
const char* kStyle = R"(
body{margin:0;background:#111;font-family:-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;color:#fff}
.phone{width:390px;min-height:780px;margin:24px auto;border-radius:48px;padding:24px 14px;
  background:linear-gradient(160deg,#3a4a7a 0%,#7a4a6a 55%,#d98a5a 100%);box-sizing:border-box}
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
.title{font-weight:600;font-size:15px}
.subtitle{font-weight:500;font-size:15px}
.body{font-size:15px;white-space:pre-wrap;word-wrap:break-word}
.thumb{width:38px;height:38px;border-radius:6px;object-fit:cover;flex:none}
.media{width:100%;border-radius:12px;margin-top:10px}
.sound{font-size:12px;color:#555;margin-top:8px}
.none{background:rgba(0,0,0,.35);border-radius:20px;padding:18px;text-align:center}
.facts{margin:28px 6px 0;font-size:12px;color:#eee;background:rgba(0,0,0,.3);border-radius:14px;
  padding:10px 12px}
.facts td{vertical-align:top;padding:2px 6px;word-break:break-all}
.missing{font-size:12px;color:#a00}
audio{width:100%;margin-top:8px}
)";

}  // namespace

// Goes through the text once, so the ampersands it writes are not escaped again; calling it twice
// on the same text would escape them. Both kinds of quote are covered, which makes the result
// usable inside attribute values too. Bytes outside ASCII pass unchanged and keep UTF-8 intact.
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
  auto size = std::filesystem::file_size(path, code);
  // The error code is tested before the last call overwrites it. A file of exactly 52428800 bytes
  // is still embedded; one byte more gives no URI, and mediaElement then shows a note in its
  // place.
  if (code || size > kMaxEmbeddedBytes || !std::filesystem::is_regular_file(path, code)) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string data = bytes.str();
  // The data grows by a third, so a file at the limit becomes about 70 million characters. An
  // empty file gives a URI with nothing after the comma.
  return "data:" + sniffType(data, path) + ";base64," + base64(data);
}

std::string previewPage(const PreviewInput& input) {
  const ServiceHostResult& result = input.result;
  std::ostringstream page;
  std::string title = result.content ? result.content->title : std::string();
  // The page title falls back to the request identifier when the notification has no title or
  // there is no content.
  page << "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
       << "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
       << "<title>Push preview: " << escapeHtml(title.empty() ? result.requestIdentifier : title)
       << "</title><style>" << kStyle << "</style></head><body>\n<div class=\"phone\">\n"
       << "<div class=\"clock\">" << clockText(input.now) << "</div><div class=\"date\">"
       << escapeHtml(dateText(input.now)) << "</div>\n";

  // Both are needed for a card: content that was not delivered is not drawn, though the facts
  // below still list its attachments, sender and badge.
  if (!result.delivered || !result.content) {
    page << "<div class=\"none\">No notification was delivered.</div>\n";
  } else {
    const UNNotificationContent& content = *result.content;
    const auto& communication = content.communication;
    std::string initial = input.appName.empty() ? "?" : input.appName.substr(0, 1);
    page << "<div class=\"card\">\n<div class=\"head\"><div class=\"icon\">" << escapeHtml(initial)
         << "</div><span class=\"app\">" << escapeHtml(input.appName)
         << "</span><span>now</span></div>\n<div class=\"row\">";
    if (communication && communication->senderAvatarPath) {
      page << mediaElement(*communication->senderAvatarPath, "avatar");
    }
    page << "<div class=\"text\">";
    // The group is shown only along with a sender's name: group "Family" and sender "Ann" give
    // "Family · Ann". The notification's own title follows on a separate line.
    if (communication && communication->senderDisplayName) {
      std::string who = *communication->senderDisplayName;
      if (communication->groupName) who = *communication->groupName + " · " + who;
      page << "<div class=\"title sender\">" << escapeHtml(who) << "</div>";
    }
    if (!content.title.empty()) {
      page << "<div class=\"title\">" << escapeHtml(content.title) << "</div>";
    }
    if (!content.subtitle.empty()) {
      page << "<div class=\"subtitle\">" << escapeHtml(content.subtitle) << "</div>";
    }
    page << "<div class=\"body\">" << escapeHtml(content.body) << "</div></div>";
    const UNNotificationAttachment* attachment =
        content.attachments.empty() ? nullptr : &content.attachments.front();
    // A thumbnail is shown unless it is explicitly hidden; an unset flag counts as visible. The
    // same file is then embedded twice, small beside the text and large below it, so a 3 MB image
    // adds about 8 MB to the page. Later attachments appear only in the facts.
    bool thumbnail = attachment && !attachment->thumbnailHidden.value_or(false);
    if (thumbnail) page << mediaElement(attachment->path, "thumb");
    page << "</div>\n";
    if (attachment) page << mediaElement(attachment->path, "media") << "\n";
    page << "<div class=\"sound\">&#128276; " << escapeHtml(describeSound(content.sound))
         << "</div>\n";
    // A player is added only for a named sound whose file is in the sounds folder; otherwise the
    // line above describes the sound in words.
    if (content.sound && content.sound->kind == UNNotificationSound::Kind::Named &&
        !input.soundsFolder.empty()) {
      auto soundPath = std::filesystem::path(input.soundsFolder) / content.sound->name;
      if (std::filesystem::exists(soundPath)) page << mediaElement(soundPath.string(), "sound");
    }
    page << "</div>\n";
  }

  page << "<table class=\"facts\">";
  // Escapes the name and the value itself, so callers pass plain text; escaping beforehand would
  // show the entities on the page.
  auto fact = [&](const std::string& name, const std::string& value) {
    page << "<tr><td>" << escapeHtml(name) << "</td><td>" << escapeHtml(value) << "</td></tr>";
  };
  fact("request", result.requestIdentifier);
  fact("delivered",
       result.delivered ? (result.expired ? "yes, when the time ran out" : "yes") : "no");
  if (result.error) fact("error", result.error->localizedDescription);
  if (result.content) {
    for (const auto& attachment : result.content->attachments) {
      fact("attachment", describeAttachment(attachment));
    }
    if (result.content->communication) {
      fact("sender", describeSender(*result.content->communication));
    }
    if (result.content->badge) fact("badge", std::to_string(*result.content->badge));
  }
  page << "</table>\n</div>\n</body></html>\n";
  return page.str();
}

void checkPreviewPath(const std::string& path) {
  // An empty path means that no preview was asked for.
  if (path.empty()) return;
  std::error_code code;
  // Made absolute first because a bare name such as page.html has an empty parent path, which
  // would fail the folder test below; absolute, its parent is the current directory.
  const auto file = std::filesystem::absolute(path, code);
  if (std::filesystem::is_directory(file, code)) {
    throw UsageError("cannot write the preview page '" + path + "': it is a directory");
  }
  if (!std::filesystem::is_directory(file.parent_path(), code)) {
    throw UsageError("cannot write the preview page '" + path + "': no folder " +
                     file.parent_path().string());
  }
}

void writePreview(const std::string& path, const ServiceHostResult& result,
                  const Platform& platform, std::ostream& err) {
  // The group the entry chose, whose Library/Sounds holds a named sound.
  const auto& bundle = platform.device->facts().bundleIdentifier;
  // A device without a bundle identifier counts as not in-house and gets the store group. If the
  // group has no container, the sounds folder is left empty and previewPage adds no sound player.
  const bool inHouse = bundle && bundle->find(kZELKInHouseMarker) != std::string::npos;
  const auto container =
      platform.device->containerPathForGroup(inHouse ? kZELKInHouseAppGroup : kZELKStoreAppGroup);
  PreviewInput input{result, "Zelk", container ? *container + "/Library/Sounds" : "",
                     platform.device->now()};
  std::string error;
  // The push has already run by now, so a failed write is printed and does not throw or change the
  // result.
  if (!writePreviewPage(path, previewPage(input), &error)) err << "zelkpush: " << error << "\n";
}

bool writePreviewPage(const std::string& path, const std::string& page, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << page;
  // Closed before the test because buffered data may only reach the disk here, and a full disk
  // would otherwise go unnoticed. A failed open also leaves the stream in a failed state, so this
  // one test covers opening, writing and closing.
  out.close();
  if (!out) {
    if (error) *error = "cannot write the preview page " + path;
    return false;
  }
  return true;
}

}  // namespace zelk::cli
