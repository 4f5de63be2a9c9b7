// Fuzz target: file names that come from outside - a server's Content-Disposition header, a URL,
// a suggested file name, a MIME type, a sound URL - through the name sanitisers and the two steps
// that store downloads under such names (custom sound and attachment). The first byte picks the
// path. A name must always be one plain file name, and a stored file must land directly inside
// its folder (the sounds folder, the attachment folder) and nowhere else.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/pipeline/attachment_download.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/platform/internal/file_lock.h"
#include "zelkpush/platform/linux/internal/http_response_parts.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::fuzz {
namespace {

namespace fs = std::filesystem;

struct Graph {
  Graph() : fuzzPlatform(makeFuzzPlatform()) {
    fuzzPlatform.platform.timeouts.soundWait = 2;
    ExtensionGraph graph = makeExtensionGraph(fuzzPlatform.platform, CommunicationParts::kNone);
    retrieve = graph.retrieve;
    extension = graph.extension;
    extension->setAppGroupKey(kGroup);
    container = *fuzzPlatform.platform.device->containerPathForGroup(kGroup);
    soundsFolder = appendPathComponent(container, "Library/Sounds");
    attachmentFolder = appendPathComponent(fuzzPlatform.platform.device->cachesDirectory(),
                                           kAttachmentDirectoryName);
  }
  FuzzPlatform fuzzPlatform;
  std::shared_ptr<ZELKPushRetrieve> retrieve;
  std::shared_ptr<ZELKPushExtension> extension;
  std::string container;
  std::string soundsFolder;
  std::string attachmentFolder;
};

Graph& graph() {
  static Graph* const instance = new Graph();  // lives as long as the process
  return *instance;
}

bool isPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// True when `path` is `folder` or one of the folders that contain it.
bool isAtOrAbove(const std::string& path, const std::string& folder) {
  return folder == path || folder.rfind(path + "/", 0) == 0;
}

// Every path below the home, except the two folders the steps may create and fill.
std::set<std::string> treeOutside(const Graph& g) {
  std::set<std::string> paths;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(home(), error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    const std::string parent = it->path().parent_path().string();
    if (parent == g.soundsFolder || parent == g.attachmentFolder) continue;
    // The folders themselves and the folders on the way to them are made on demand, and so is
    // the lock file beside a folder that other processes fill too.
    if (isAtOrAbove(path, g.soundsFolder) || isAtOrAbove(path, g.attachmentFolder)) continue;
    if (path == FileLock::pathBeside(g.soundsFolder)) continue;
    paths.insert(path);
  }
  return paths;
}

void checkSanitisers(InputReader& reader) {
  const std::string header = reader.text(256);
  const std::string url = reader.rest();
  const std::string suggested = http_response::suggestedFilename(header, url);
  require(isPlainName(suggested), "a suggested file name is not one plain file name");
  require(isPlainName(http_response::suggestedFilename(std::nullopt, url)),
          "a name from a URL is not one plain file name");
  if (auto name = http_response::filenameFromContentDisposition(header)) {
    require(isPlainName(*name), "a Content-Disposition name is not one plain file name");
  }
  const auto subtype = mimeSubtype(http_response::mimeTypeFromContentType(header));
  const std::string uuid = "00000000-0000-0000-0000-000000000000";
  for (const std::string& given : {suggested, url, header}) {
    const std::string name = attachmentFileName(uuid, subtype, given);
    require(name.rfind(uuid, 0) == 0 && name.find('/') == std::string::npos,
            "an attachment file name leaves its folder");
    const std::string suffix = safeFileNameSuffix(given);
    require(suffix.empty() || (suffix.find('/') == std::string::npos && suffix.front() != '.'),
            "an unsafe suffix was kept");
  }
  attachmentTypeHint(subtype);
}

ScriptedTransfer::Outcome download(std::string suggestedName, std::optional<std::string> mime,
                                   long status) {
  ScriptedTransfer::Outcome outcome;
  outcome.data = bytesFromString("sound or picture bytes");
  outcome.response =
      URLResponse{"http://127.0.0.1:9/x", status, std::move(mime), std::move(suggestedName), {}};
  return outcome;
}

void checkSoundStep(Graph& g, InputReader& reader) {
  const long status = reader.byte() % 2 ? 200 : 404;
  const std::string suggested = reader.text(300);
  const std::string soundURL = reader.rest();
  g.fuzzPlatform.transfer->script(download(suggested, std::nullopt, status));

  const auto before = treeOutside(g);
  UNMutableNotificationContent content;
  content.userInfo = {{"sound_url", soundURL}};
  g.extension->attachCustomSoundWithContent(content);
  require(treeOutside(g) == before, "the sound step wrote outside the sounds folder");

  const Value params = g.extension->extraEventParams();
  if (!params.contains("ring_errno") && content.sound) {
    require(isPlainName(suggested) && suggested.front() != '.',
            "a download was stored under a name that is no plain file name");
  }
}

void checkAttachmentStep(Graph& g, InputReader& reader) {
  const std::string mime = reader.text(40);
  const std::string suggested = reader.rest();
  g.fuzzPlatform.transfer->script(
      download(suggested, mime.empty() ? std::nullopt : std::optional<std::string>(mime), 200));

  const auto before = treeOutside(g);
  std::optional<std::string> stored;
  g.extension->downloadAttachmentWithURL(
      "http://127.0.0.1:9/picture", [&](std::optional<std::string> file, std::optional<NSError>,
                                        std::optional<Value>) { stored = std::move(file); });
  require(treeOutside(g) == before, "the attachment step wrote outside the attachment folder");
  if (stored) {
    require(fs::path(*stored).parent_path().string() == g.attachmentFolder,
            "an attachment was stored outside the attachment folder");
    std::error_code ignored;
    fs::remove(*stored, ignored);
  }
}

}  // namespace
}  // namespace zelk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk::fuzz;
  InputReader reader(data, size);
  switch (reader.byte() % 3) {
    case 0:
      checkSanitisers(reader);
      break;
    case 1:
      checkSoundStep(graph(), reader);
      break;
    default:
      checkAttachmentStep(graph(), reader);
      break;
  }
  return 0;
}
