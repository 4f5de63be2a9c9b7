// The preview page of `zelkpush run --preview FILE.html`: one self-contained HTML file that shows
// the delivered notification as the lock screen first shows it (texts cut to the lines it
// shows, the picture as a thumbnail) beside its expanded form (every text in full, the picture,
// the sound), every picture embedded as a data: URI. Pure apart from reading the media files it
// embeds; one thread.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/platform.h"

namespace zelk::cli {

struct PreviewInput {
  ServiceHostResult result;
  std::string appName = "Zelk";
  std::string soundsFolder;  // where a named sound lives (the app group's Library/Sounds)
  double now = 0;            // seconds since 1970, for the lock screen's clock
};

// `steps`: the run report's steps, when there is a report. Its attachment step, when it says it
// failed, gives the reason the page lists (the HTTP status, the host); without a report the
// pipeline's error tells, which only a failed attachment step passes.
std::string previewPage(const PreviewInput& input, const Value& steps = Value());

// Writes a page of the tool's to `path`; false with "cannot write the <what> <path>" when it
// cannot. writePreviewPage names it a preview page.
bool writeHtmlPage(const std::string& path, const std::string& page, const std::string& what,
                   std::string* error);
bool writePreviewPage(const std::string& path, const std::string& page, std::string* error);

// For `run --preview`: fails with a UsageError, before anything runs, when the page cannot be
// written there (its folder is missing, or the path is a folder).
void checkPreviewPath(const std::string& path);
// What the page of a run's result shows: the result, the sounds folder of the app group the
// entry chose, and the device's clock.
PreviewInput previewInputOf(const ServiceHostResult& result, const Platform& platform);
// Writes the page of a run's result; a failure is reported as one line on `err` (the run's own
// result stands). `steps` as for previewPage.
void writePreview(const std::string& path, const ServiceHostResult& result,
                  const Platform& platform, std::ostream& err, const Value& steps = Value());

// HTML text escaping and data: URIs, shared with the tests.
std::string escapeHtml(const std::string& text);
// "data:<type>;base64,..." for a file, none when it cannot be read or exceeds the size limit.
std::optional<std::string> dataURIForFile(const std::string& path);

}  // namespace zelk::cli
