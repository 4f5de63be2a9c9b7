/*
 * Builds the HTML report of a replayed batch and writes it into a folder. replayPage takes its
 * tiles and cause tables from the summary's JSON, and its slowest, failed and unread lists from
 * the summary's own accessors. The folder has to exist before writeReportFile is called, which
 * prepareReportFolder sees to. The page refers to its failure previews only by the names
 * failurePreviewName gives, so the preview files must be stored under those names beside the page.
 */
#include "cli/report/replay_page.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "cli/commands.h"
#include "cli/report/plural.h"
#include "cli/report/preview_page.h"

namespace zelk::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStyle = R"(
body { font: 15px/1.4 system-ui, sans-serif; margin: 24px; color: #1c1c1e; background: #f2f2f7; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 28px 0 8px; }
p.lead { margin: 0 0 16px; color: #3a3a3c; }
table { border-collapse: collapse; background: #fff; border-radius: 8px; min-width: 320px; }
th, td { text-align: left; padding: 6px 12px; border-bottom: 1px solid #e5e5ea;
         vertical-align: top; }
td.count { text-align: right; font-variant-numeric: tabular-nums; }
.tiles { display: flex; flex-wrap: wrap; gap: 12px; }
.tile { background: #fff; border-radius: 8px; padding: 10px 14px; min-width: 110px; }
.tile b { display: block; font-size: 22px; }
.failure { background: #fff; border-radius: 8px; padding: 12px; margin: 12px 0; }
.failure iframe { width: 100%; height: 420px; border: 1px solid #e5e5ea; border-radius: 6px; }
)";

// Takes plain text and escapes it here, so callers must not escape it first or entities would show
// up literally.
std::string cell(const std::string& text) {
  return "<td>" + escapeHtml(text) + "</td>";
}
std::string countCell(std::size_t count) {
  return "<td class=\"count\">" + std::to_string(count) + "</td>";
}

std::string tile(const std::string& label, std::size_t count) {
  return "<div class=\"tile\"><b>" + std::to_string(count) + "</b>" + escapeHtml(label) + "</div>";
}

// Three decimals, rounded: 0.25 gives "0.250 s". snprintf cuts the text at 31 characters instead
// of overrunning the buffer.
std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

std::string stepName(const std::string& step) {
  return step == "show_event" ? "show event" : step;
}

}  // namespace

void prepareReportFolder(const std::string& folder) {
  std::error_code code;
  if (fs::exists(folder, code) && !fs::is_directory(folder, code)) {
    throw UsageError("--report '" + folder + "' is not a folder");
  }
  // Makes one level only, so a missing parent folder ends in the error below. A folder that is
  // already there is no error: the call returns false and leaves the code clear, which is why the
  // result is judged by the code and a second look at the path.
  fs::create_directory(folder, code);
  if (code || !fs::is_directory(folder, code)) {
    throw UsageError("cannot make the report folder '" + folder + "'" +
                     (code ? ": " + code.message() : ""));
  }
}

// Numbers start at 1 and follow the order of summary.failures(): the first failure's preview is
// "failure-1.html".
std::string failurePreviewName(std::size_t n) {
  return "failure-" + std::to_string(n) + ".html";
}

std::string replayPage(const BatchSummary& summary, double seconds, const std::string& log,
                       std::size_t previews) {
  // Built once, because both the outcome tiles and the cause tables read from it.
  const Value json = summary.json(seconds);
  std::ostringstream page;
  page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
       << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
       << "<title>zelkpush replay: " << escapeHtml(log) << "</title><style>" << kStyle
       << "</style></head><body>\n";
  page << "<h1>Replay of " << escapeHtml(log) << "</h1>\n<p class=\"lead\">"
       << escapeHtml(counted(summary.pushes(), "push", "pushes")) << " in " << secondsText(seconds)
       << "; " << summary.unreadable() << " unreadable</p>\n";

  page << "<section id=\"outcomes\"><h2>Outcomes</h2><div class=\"tiles\">";
  // Each name is both the JSON key and, with underscores turned into spaces, the label:
  // "not_delivered" reads "not delivered". The JSON is const, so looking up an absent key is
  // undefined instead of adding a null; a key renamed in the summary must be renamed here too.
  for (const char* key : {"delivered", "not_delivered", "unreadable", "shown_without_extension",
                          "replaced", "replacement_applied", "revoked", "silenced", "expired"}) {
    std::string label = key;
    for (char& c : label) c = c == '_' ? ' ' : c;
    page << tile(label, json[key].get<std::size_t>());
  }
  page << "</div></section>\n";

  page << "<section id=\"causes\"><h2>By cause</h2>";
  // Causes are grouped by step: an object whose keys are step names and whose values are arrays of
  // cause and count entries, each step getting its own table.
  for (const auto& [step, causes] : json["causes"].items()) {
    page << "<h3>" << escapeHtml(stepName(step)) << "</h3><table><tr><th>cause</th><th>pushes"
         << "</th></tr>";
    for (const Value& entry : causes) {
      page << "<tr>" << cell(entry["cause"].get<std::string>())
           << countCell(entry["count"].get<std::size_t>()) << "</tr>";
    }
    page << "</table>";
  }
  page << "</section>\n";

  page << "<section id=\"slowest\"><h2>Slowest pushes</h2><table><tr><th>push</th><th>from</th>"
       << "<th>title</th><th>whole request</th></tr>";
  for (const BatchExample& slow : summary.slowest()) {
    page << "<tr>" << countCell(slow.place.push) << cell(placeText(slow.place)) << cell(slow.title)
         << "<td class=\"count\">" << secondsText(slow.seconds) << "</td></tr>";
  }
  page << "</table></section>\n";

  page << "<section id=\"failures\"><h2>Failures</h2>";
  if (summary.failures().empty()) page << "<p>No step failed and every push was delivered.</p>";
  std::size_t n = 0;
  for (const BatchExample& failure : summary.failures()) {
    ++n;
    page << "<div class=\"failure\"><h3>" << escapeHtml(stepName(failure.step)) << ": "
         << escapeHtml(failure.cause) << "</h3><p>"
         << escapeHtml(counted(summary.failureCount(failure.step, failure.cause), "push", "pushes"))
         << "; the first: push " << failure.place.push << " ("
         << escapeHtml(placeText(failure.place)) << ")</p>";
    // Only the first `previews` failures get a frame: with 2 previews and 5 failures, the last
    // three show text alone. The caller must have that many files written, or a frame stays
    // without its page.
    if (n <= previews) {
      const std::string name = failurePreviewName(n);
      // The source is a bare file name, resolved against the page's own folder, so the report
      // folder can be moved as a whole. Lazy loading lets the browser put off frames that are far
      // from view.
      page << "<iframe src=\"" << escapeHtml(name) << "\" title=\"preview of push "
           << failure.place.push << "\" loading=\"lazy\"></iframe>";
    }
    page << "</div>";
  }
  page << "</section>\n";
  if (!summary.unreadableFirst().empty()) {
    page << "<section id=\"unreadable\"><h2>Not read</h2><table><tr><th>where</th><th>why"
         << "</th></tr>";
    for (const auto& [place, reason] : summary.unreadableFirst()) {
      page << "<tr>" << cell(placeText(place)) << cell(reason) << "</tr>";
    }
    page << "</table></section>\n";
  }
  page << "</body></html>\n";
  return page.str();
}

bool writeReportFile(const std::string& folder, const std::string& name, const std::string& page,
                     std::string* error) {
  // The name must be relative: joining an absolute one would discard the folder. On failure the
  // error text calls the file a "report page" and gives the joined path.
  return writeHtmlPage((fs::path(folder) / name).string(), page, "report page", error);
}

}  // namespace zelk::cli
