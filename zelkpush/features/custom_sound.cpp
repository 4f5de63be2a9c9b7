// Custom sound: a push may name its own sound by URL ("sound_url"). The file is reused from, or
// downloaded into, the "Library/Sounds" folder of the app-group container (capped at 15 files,
// one random file evicted to make room) and the notification's sound points at it. The outcome
// goes to "ring_errno" in the extra event parameters: absent after a download that was stored,
// 0 for a file already there, 1 for a failed download, 2 for a failed move.
//
// Names from outside (the URL's last path component, the server's suggested file name) must be
// plain file names: an empty, hidden ("." and ".." included) name, or one holding a path separator
// or a control character never reaches the file system. An unusable sound name is a failed
// download (1) and nothing is fetched; an unusable suggested name is a failed move (2).
//
// Threads: the step runs on the pipeline's thread and waits at most the sound wait; the download
// completion runs on a transfer thread, does its file work there and hands only its outcome over
// through a BoundedWait. A late completion still stores the file for later pushes but changes
// neither the content nor "ring_errno".

#include "zelkpush/features/custom_sound.h"

#include <memory>
#include <optional>
#include <string>

#include "zelkpush/base/file_name.h"
#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/platform/bounded_wait.h"
#include "zelkpush/platform/internal/file_lock.h"

namespace zelk {

namespace {

constexpr const char* kSoundsFolder = kSoundsFolderName;
// The folder holds at most this many entries after a download: one is evicted before the move
// when it already holds this many.
constexpr std::size_t kMaxSoundFiles = 15;

enum class RingErrno : int { kExisting = 0, kDownloadFailed = 1, kMoveFailed = 2 };

// The sound name: the text after the last "/" of the URL text ("" for a URL ending in "/").
std::string soundNameOf(const std::string& soundURL) {
  const auto slash = soundURL.rfind('/');
  return slash == std::string::npos ? soundURL : soundURL.substr(slash + 1);
}

// What the download completion found. Applied to the content by the step, never by the
// completion itself.
struct SoundOutcome {
  bool stored = false;            // the file is in the sounds folder under its name
  std::optional<RingErrno> code;  // set when the sound could not be obtained
};

struct SoundExchange {
  BoundedWait wait;
  SoundOutcome outcome;  // written only inside wait.complete()
};

// Makes room for one more file: with 15 or more entries, one chosen at random goes.
void evictOneIfFull(FileSystem& files, const Device& device, const std::string& folder) {
  auto entries = files.contentsOfDirectory(folder);
  if (!entries || entries->size() < kMaxSoundFiles) return;
  const std::string& victim = (*entries)[device.random32() % entries->size()];
  // A file that stays only leaves the folder one over the bound; the next store tries again.
  files.removeItem(appendPathComponent(folder, victim)).ignore();
}

// The file work of a finished download, on the transfer thread while the temporary file exists.
SoundOutcome storeDownloadedSound(FileSystem& files, const Device& device,
                                  const std::string& folder,
                                  const std::optional<std::string>& location,
                                  const std::optional<URLResponse>& response) {
  const bool statusOK = response && (response->statusCode == 200 || response->statusCode == 304);
  if (!statusOK || !location) return {false, RingErrno::kDownloadFailed};
  if (!isPlainFileName(response->suggestedFilename)) return {false, RingErrno::kMoveFailed};

  // Without the folder the move below fails, and that failure is the one reported.
  if (!files.isDirectory(folder)) files.createDirectory(folder).ignore();
  // Eviction and move as one step against other extension processes storing a sound at the
  // same time; otherwise both could count 14 files and leave 16. Without the lock the sound is
  // not stored (a failed move).
  FileLock folderLock(FileLock::pathBeside(folder));
  if (!folderLock.held()) return {false, RingErrno::kMoveFailed};
  evictOneIfFull(files, device, folder);
  // The move refuses an existing destination, so a file already there is never replaced.
  if (!files.moveItem(*location, appendPathComponent(folder, response->suggestedFilename))) {
    return {false, RingErrno::kMoveFailed};
  }
  return {true, std::nullopt};
}

}  // namespace

std::optional<UNNotificationSound> localCustomSound(const ExtensionState& state) {
  auto model = state.defaultReplaceModel.get();
  if (!model || !model->soundName || model->soundName->empty()) return std::nullopt;
  if (*model->soundName == "default") return UNNotificationSound::defaultSound();
  return UNNotificationSound::soundNamed(*model->soundName);
}

void attachCustomSoundWithContent(const ExtensionContext& context,
                                  UNMutableNotificationContent& content) {
  const Platform& platform = context.platform;
  ExtensionState& state = *context.state;
  state.removeExtraEventParam(wire::kRingErrno);

  auto group = state.appGroupKey.get();
  if (!group) return;
  auto soundURL = stringAt(content.userInfo, wire::kSoundURL);
  if (!soundURL || soundURL->empty()) return;
  // Without a container there is no sounds folder: the step stops, like without an app group.
  auto container = platform.device->containerPathForGroup(*group);
  if (!container) return;

  const std::string folder = appendPathComponent(*container, kSoundsFolder);
  const std::string soundName = soundNameOf(*soundURL);

  auto fallBack = [&](RingErrno code) {
    if (auto local = localCustomSound(state)) content.sound = *local;
    state.setExtraEventParam(wire::kRingErrno, Value(static_cast<int>(code)));
  };

  if (!isPlainFileName(soundName)) return fallBack(RingErrno::kDownloadFailed);
  // Only a regular file of the home's own is played again: a FIFO, or a link out of the home, is
  // no sound of ours (the download then cannot replace it either, and the fallback plays).
  if (regularFileExists(*platform.files, appendPathComponent(folder, soundName))) {
    content.sound = UNNotificationSound::soundNamed(soundName);
    state.setExtraEventParam(wire::kRingErrno, Value(static_cast<int>(RingErrno::kExisting)));
    return;
  }
  if (!isFetchableURL(*soundURL)) return fallBack(RingErrno::kDownloadFailed);

  auto exchange = std::make_shared<SoundExchange>();
  // The completion holds the file services only: never the transfer service that runs it.
  std::shared_ptr<FileSystem> files = platform.files;
  std::shared_ptr<Device> device = platform.device;
  // A sound that arrives after the step stopped waiting is still stored for the next push, but
  // not once the platform ended the request: then the extension writes nothing more.
  // This request's lifetime, not the shared state's: a late download may land during the next.
  std::shared_ptr<RequestLifetime> lifetime = state.request.get();
  platform.transfer->downloadTask(
      DownloadRequest(*soundURL, platform.limits.maxSoundBytes),
      [exchange, files, device, folder, lifetime](std::optional<std::string> location,
                                                  std::optional<URLResponse> response,
                                                  std::optional<NSError>) {
        SoundOutcome outcome{false, RingErrno::kMoveFailed};
        const auto store = [&] {
          outcome = storeDownloadedSound(*files, *device, folder, location, response);
        };
        if (lifetime) {
          lifetime->runWhileLive(store);
        } else {
          store();
        }
        exchange->wait.complete([&] { exchange->outcome = outcome; });
      });

  // Too late: the sound stays as it was and "ring_errno" stays absent.
  if (!exchange->wait.waitAndClose(
          announcedWait(platform, WaitKind::kSoundDownload, platform.timeouts.soundWait))) {
    return;
  }

  const SoundOutcome& outcome = exchange->outcome;
  if (outcome.stored) {
    content.sound = UNNotificationSound::soundNamed(soundName);
  } else if (outcome.code) {
    fallBack(*outcome.code);
  }
}

}  // namespace zelk
