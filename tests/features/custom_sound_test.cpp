// Custom sound: reuse of a file in the app group's sounds folder, downloads from a loopback
// server (200/304 rule, eviction at 15 entries, the move, the fallback), names from outside that
// must stay plain file names, and downloads that finish after the wait ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_test_server.h"
#include "tests/support/scripted_transfer.h"
#include "tests/support/temp_home.h"
#include "tests/support/tracking_transfer.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::Fault;
using test::HttpTestServer;

constexpr const char* kGroup = "group.com.zelk.push";
constexpr const char* kRingErrno = "ring_errno";

// How a scripted download ends: any status (or no response at all), with or without a temporary
// file, under any suggested name the real service would never produce.
struct DownloadScript {
  std::optional<long> status = 200;  // none: no HTTP response
  bool deliverFile = true;
  std::string suggestedFilename;
};

testing::ScriptedTransfer::Script scriptFor(const DownloadScript& script) {
  return [script](const testing::ScriptedCall& call) {
    if (!call.download) return testing::ScriptedTransfer::failure(url_error::kUnknown, "no");
    testing::ScriptedOutcome outcome;
    if (script.deliverFile) outcome.fileText = "sound bytes";
    if (script.status) {
      outcome.response =
          URLResponse{call.url, *script.status, "audio/x-caf", script.suggestedFilename, {}};
    }
    return outcome;
  };
}

Timeouts soundTimeouts() {
  Timeouts timeouts;
  timeouts.soundWait = 5;  // every in-time download ends long before; late ones set their own
  return timeouts;
}

class CustomSoundTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    platform = makeLinuxPlatform(LinuxPlatformOptions{homePath("device"), {}, soundTimeouts(), {}});
    transfer = std::make_shared<testing::TrackingTransfer>(platform.transfer);
    platform.transfer = transfer;
    rebuild();
  }
  // A new extension on the current platform (after a timeout or a service was swapped).
  void rebuild() {
    extension_ = makeExtensionGraph(platform, CommunicationParts::kNone).extension;
    extension().setAppGroupKey(kGroup);
  }

  ZELKPushExtension& extension() { return *extension_; }
  FileSystem& files() { return *platform.files; }
  std::string container() { return *platform.device->containerPathForGroup(kGroup); }
  std::string folder() { return container() + "/Library/Sounds"; }
  std::string soundPath(const std::string& name) { return folder() + "/" + name; }
  void putSound(const std::string& name, const std::string& text = "old sound") {
    EXPECT_TRUE(files().createDirectory(folder()));
    ASSERT_TRUE(files().writeFileAtomically(soundPath(name), bytesFromString(text)));
  }
  std::optional<std::string> fileText(const std::string& path) {
    auto bytes = files().readFile(path);
    if (!bytes) return std::nullopt;
    return stringFromBytes(*bytes);
  }
  std::optional<Value> ringErrno() {
    const Value params = extension().extraEventParams();
    if (!params.contains(kRingErrno)) return std::nullopt;
    return params[kRingErrno];
  }
  void setFallback(std::optional<std::string> soundName) {
    auto model = std::make_shared<ZELKPushReplaceModel>();
    model->soundName = std::move(soundName);
    extension().setDefaultReplaceModel(model);
  }
  void serveSound(const std::string& path, Answer answer = Answer{.body = "fresh sound"}) {
    server.route("GET", path, std::move(answer));
  }

  static UNMutableNotificationContent contentFor(const std::optional<std::string>& soundURL) {
    UNMutableNotificationContent content;
    content.sound = UNNotificationSound::soundNamed("own.caf");
    if (soundURL) content.userInfo["sound_url"] = *soundURL;
    return content;
  }

  HttpTestServer server;
  Platform platform;
  std::shared_ptr<testing::TrackingTransfer> transfer;
  std::shared_ptr<ZELKPushExtension> extension_;
};

const UNNotificationSound kOwnSound = UNNotificationSound::soundNamed("own.caf");

// --- Reuse and download ---

TEST_F(CustomSoundTest, ExistingFileIsUsedWithoutDownload) {
  putSound("ring.caf");
  auto content = contentFor(server.url("/sounds/ring.caf"));
  extension().attachCustomSoundWithContent(content);
  EXPECT_EQ(content.sound, UNNotificationSound::soundNamed("ring.caf"));
  EXPECT_EQ(ringErrno(), Value(0));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CustomSoundTest, DownloadIntoEmptyFolderStoresTheFileAndClearsRingErrno) {
  extension().setExtraEventParam(kRingErrno, Value(1));
  extension().setExtraEventParam("attachment_errno", Value(0));
  serveSound("/sounds/new.caf");
  ASSERT_FALSE(files().fileExists(folder()));

  auto content = contentFor(server.url("/sounds/new.caf"));
  extension().attachCustomSoundWithContent(content);

  EXPECT_EQ(content.sound, UNNotificationSound::soundNamed("new.caf"));
  EXPECT_EQ(ringErrno(), std::nullopt);
  EXPECT_EQ(extension().extraEventParams()["attachment_errno"], 0);  // not ours: untouched
  EXPECT_EQ(fileText(soundPath("new.caf")), "fresh sound");
}

TEST_F(CustomSoundTest, StepStopsWithoutAppGroupContainerOrSoundURL) {
  serveSound("/sounds/new.caf");
  struct Case {
    const char* name;
    std::optional<std::string> group;
    std::optional<Value> soundURL;
  };
  const Case cases[] = {
      {"no app group", std::nullopt, Value(server.url("/sounds/new.caf"))},
      {"group without container", "group.not.entitled", Value(server.url("/sounds/new.caf"))},
      {"no sound_url", kGroup, std::nullopt},
      {"empty sound_url", kGroup, Value("")},
      {"sound_url not text", kGroup, Value::array({1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    extension().setExtraEventParam(kRingErrno, Value(2));
    extension().setAppGroupKey(c.group);
    auto content = contentFor(std::nullopt);
    if (c.soundURL) content.userInfo["sound_url"] = *c.soundURL;
    extension().attachCustomSoundWithContent(content);
    EXPECT_EQ(content.sound, kOwnSound);
    EXPECT_EQ(ringErrno(), std::nullopt);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CustomSoundTest, FifteenEntriesEvictOneRandomFileFourteenEvictNone) {
  for (size_t existing : {14u, 15u}) {
    SCOPED_TRACE(existing);
    files().removeItem(folder()).ignore();
    for (size_t i = 0; i < existing; ++i) putSound("f" + std::to_string(i) + ".caf");
    putSound(".hidden");  // hidden entries are neither counted nor evicted
    const std::vector<std::string> before = *files().contentsOfDirectory(folder());
    ASSERT_EQ(before.size(), existing);
    platform.device->setRandom([] { return 1000003u; });
    serveSound("/sounds/new.caf");

    auto content = contentFor(server.url("/sounds/new.caf"));
    extension().attachCustomSoundWithContent(content);

    EXPECT_EQ(content.sound, UNNotificationSound::soundNamed("new.caf"));
    const std::vector<std::string> after = *files().contentsOfDirectory(folder());
    EXPECT_EQ(after.size(), 15u);
    EXPECT_TRUE(files().fileExists(soundPath(".hidden")));
    EXPECT_TRUE(files().fileExists(soundPath("new.caf")));
    std::vector<std::string> gone;
    for (const auto& name : before) {
      if (!files().fileExists(soundPath(name))) gone.push_back(name);
    }
    if (existing == 14) {
      EXPECT_TRUE(gone.empty());
    } else {
      EXPECT_EQ(gone, (std::vector<std::string>{before[1000003u % before.size()]}));
    }
  }
}

// --- Failures and the fallback ---

TEST_F(CustomSoundTest, NotFoundGivesRingErrnoOneAndTheFallback) {
  server.route("GET", "/sounds/missing.caf", Answer{.status = 404, .body = "no such sound"});
  struct Case {
    const char* name;
    bool withModel;
    std::optional<std::string> soundName;
    UNNotificationSound expected;
  };
  const Case cases[] = {
      {"no model", false, std::nullopt, kOwnSound},
      {"model without sound", true, std::nullopt, kOwnSound},
      {"empty sound name", true, "", kOwnSound},
      {"default", true, "default", UNNotificationSound::defaultSound()},
      {"named", true, "fallback.caf", UNNotificationSound::soundNamed("fallback.caf")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.withModel) {
      setFallback(c.soundName);
    } else {
      extension().setDefaultReplaceModel(nullptr);
    }
    auto content = contentFor(server.url("/sounds/missing.caf"));
    extension().attachCustomSoundWithContent(content);
    EXPECT_EQ(content.sound, c.expected);
    EXPECT_EQ(ringErrno(), Value(1));
    EXPECT_FALSE(files().fileExists(soundPath("missing.caf")));
  }
}

// The longest sounds the device plays (under 30 s of uncompressed PCM) fit the real limit: a
// 29.9 s 44.1 kHz 16-bit stereo file and 30 s at 48 kHz with its headers.
TEST_F(CustomSoundTest, TheLongestSoundsTheDevicePlaysAreStored) {
  for (const std::uint64_t size : {5278456ull, 5760000ull + 4096}) {
    SCOPED_TRACE(size);
    const std::string name = "long" + std::to_string(size) + ".caf";
    serveSound("/sounds/" + name, Answer{.contentType = "audio/x-caf", .generatedBodySize = size});
    auto content = contentFor(server.url("/sounds/" + name));
    extension().attachCustomSoundWithContent(content);
    EXPECT_EQ(content.sound, UNNotificationSound::soundNamed(name));
    EXPECT_FALSE(ringErrno());  // a stored sound clears it
    EXPECT_EQ(files().attributes(soundPath(name))->logicalSize, size);
  }
}

// A sound past the limit is a failed download: "ring_errno" 1, the fallback, no file in the
// sounds folder and none left among the transfer's temporary files.
TEST_F(CustomSoundTest, ASoundPastTheSizeLimitIsAFailedDownload) {
  // At the real limit, announced: refused before the first byte (the body would take an hour).
  serveSound("/sounds/announced.caf", Answer{.contentType = "audio/x-caf",
                                             .dripInterval = 1h,
                                             .generatedBodySize = Limits{}.maxSoundBytes + 1});
  serveSound("/sounds/packed.caf",
             Answer{.body = std::string(5000, 's'), .contentType = "text/plain"});
  serveSound("/sounds/fits.caf",
             Answer{.body = std::string(4096, 'f'), .contentType = "text/plain"});
  setFallback("default");
  for (const char* name : {"announced.caf", "packed.caf"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "packed.caf") {
      platform.limits.maxSoundBytes = 4096;  // lowered: only the decoded bytes pass it
      rebuild();
      setFallback("default");
    }
    auto content = contentFor(server.url(std::string("/sounds/") + name));
    extension().attachCustomSoundWithContent(content);
    EXPECT_EQ(content.sound, UNNotificationSound::defaultSound());
    EXPECT_EQ(ringErrno(), Value(1));
    EXPECT_FALSE(files().fileExists(soundPath(name)));
    EXPECT_EQ(files().contentsOfDirectory(homePath("device/tmp")), std::vector<std::string>{});
  }
  auto content = contentFor(server.url("/sounds/fits.caf"));
  extension().attachCustomSoundWithContent(content);
  EXPECT_EQ(content.sound, UNNotificationSound::soundNamed("fits.caf"));
  EXPECT_EQ(fileText(soundPath("fits.caf")), std::string(4096, 'f'));
}

TEST_F(CustomSoundTest, MoveOntoAnExistingNameFailsAndKeepsThatFile) {
  putSound("taken.caf", "the old one");
  setFallback("default");
  serveSound("/sounds/fresh.caf",
             Answer{.body = "new bytes",
                    .headers = {{"Content-Disposition", "attachment; filename=\"taken.caf\""}}});

  auto content = contentFor(server.url("/sounds/fresh.caf"));
  extension().attachCustomSoundWithContent(content);

  EXPECT_EQ(ringErrno(), Value(2));
  EXPECT_EQ(content.sound, UNNotificationSound::defaultSound());
  EXPECT_EQ(fileText(soundPath("taken.caf")), "the old one");
  EXPECT_FALSE(files().fileExists(soundPath("fresh.caf")));
}

// Eviction and move hold the folder's lock; a sound whose lock cannot be taken (here a folder
// stands where the lock file goes) is not stored: a failed move, the fallback, an empty folder.
TEST_F(CustomSoundTest, ASoundWhoseFolderCannotBeLockedIsNotStored) {
  EXPECT_TRUE(files().createDirectory(folder()));
  EXPECT_TRUE(files().createDirectory(folder() + ".lock/in-the-way"));
  setFallback("default");
  serveSound("/sounds/new.caf");

  auto content = contentFor(server.url("/sounds/new.caf"));
  extension().attachCustomSoundWithContent(content);

  EXPECT_EQ(ringErrno(), Value(2));
  EXPECT_EQ(content.sound, UNNotificationSound::defaultSound());
  EXPECT_FALSE(files().fileExists(soundPath("new.caf")));
}

TEST_F(CustomSoundTest, OnlyHttpAndHttpsSoundURLsAreFetched) {
  for (const std::string url : {"ftp://127.0.0.1/sounds/a.caf", "file:///etc/a.caf",
                                "gopher://127.0.0.1/a.caf", "not a url.caf"}) {
    SCOPED_TRACE(url);
    auto content = contentFor(url);
    extension().attachCustomSoundWithContent(content);
    EXPECT_EQ(ringErrno(), Value(1));
    EXPECT_EQ(content.sound, kOwnSound);
  }
  EXPECT_EQ(transfer->completions(), 0u);
}

// The sound name is the URL's last path component: a name that is empty, hidden, "." or ".."
// is never looked up, fetched or attached. Before, "..../sounds/.." found the container's
// Library folder and was reported as an existing sound.
TEST_F(CustomSoundTest, UnusableSoundNameIsAFailedDownload) {
  putSound("real.caf");
  setFallback("default");
  for (const std::string tail : {"..", ".", "", ".hidden", "a\\b.caf"}) {
    SCOPED_TRACE(tail);
    serveSound("/sounds/" + tail);
    auto content = contentFor(server.url("/sounds/" + tail));
    extension().attachCustomSoundWithContent(content);
    EXPECT_EQ(ringErrno(), Value(1));
    EXPECT_EQ(content.sound, UNNotificationSound::defaultSound());
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(*files().contentsOfDirectory(folder()), std::vector<std::string>{"real.caf"});
}

// The real transfer service reduces a suggested name to its last component; a hidden name still
// comes through and must not be stored.
TEST_F(CustomSoundTest, ServerSuggestedNamesStayInsideTheSoundsFolder) {
  serveSound(
      "/sounds/a.caf",
      Answer{.body = "x",
             .headers = {{"Content-Disposition", "attachment; filename=\"../escape.caf\""}}});
  serveSound("/sounds/b.caf",
             Answer{.body = "x",
                    .headers = {{"Content-Disposition", "attachment; filename=\".hidden.caf\""}}});

  auto first = contentFor(server.url("/sounds/a.caf"));
  extension().attachCustomSoundWithContent(first);
  EXPECT_EQ(ringErrno(), std::nullopt);
  EXPECT_TRUE(files().fileExists(soundPath("escape.caf")));
  EXPECT_FALSE(files().fileExists(container() + "/Library/escape.caf"));

  auto second = contentFor(server.url("/sounds/b.caf"));
  extension().attachCustomSoundWithContent(second);
  EXPECT_EQ(ringErrno(), Value(2));
  EXPECT_EQ(second.sound, kOwnSound);
  EXPECT_FALSE(files().fileExists(soundPath(".hidden.caf")));
}

TEST_F(CustomSoundTest, DownloadOutcomesByStatusFileAndSuggestedName) {
  // Completions run on threads of their own, as the real service's do.
  auto scripted = std::make_shared<testing::ScriptedTransfer>(
      nullptr, testing::ScriptedDelivery::kOnThread, home());
  platform.transfer = scripted;
  rebuild();
  struct Case {
    const char* name;
    DownloadScript script;
    std::optional<int> ring;  // none: stored under the suggested name
  };
  const Case cases[] = {
      {"200", {200, true, "ok200.caf"}, std::nullopt},
      {"304", {304, true, "ok304.caf"}, std::nullopt},
      {"200 without file", {200, false, "nofile.caf"}, 1},
      {"no response", {std::nullopt, true, "x.caf"}, 1},
      {"500 with file", {500, true, "x.caf"}, 1},
      {"suggested ..", {200, true, ".."}, 2},
      {"suggested .", {200, true, "."}, 2},
      {"suggested empty", {200, true, ""}, 2},
      {"suggested hidden", {200, true, ".x.caf"}, 2},
      {"suggested parent path", {200, true, "../x.caf"}, 2},
      {"suggested sub path", {200, true, "sub/x.caf"}, 2},
      {"suggested backslash", {200, true, "..\\x.caf"}, 2},
      {"suggested control", {200, true, "x\n.caf"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted->setScript(scriptFor(c.script));
    auto content = contentFor("https://sounds.example/s/tone.caf");
    extension().attachCustomSoundWithContent(content);
    if (c.ring) {
      EXPECT_EQ(ringErrno(), Value(*c.ring));
      EXPECT_EQ(content.sound, kOwnSound);
    } else {
      EXPECT_EQ(ringErrno(), std::nullopt);
      EXPECT_EQ(content.sound, UNNotificationSound::soundNamed("tone.caf"));
      EXPECT_EQ(fileText(soundPath(c.script.suggestedFilename)), "sound bytes");
    }
  }
  // Only the two good downloads landed; nothing was written beside the folder.
  auto stored = *files().contentsOfDirectory(folder());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"ok200.caf", "ok304.caf"}));
  EXPECT_FALSE(files().fileExists(container() + "/Library/x.caf"));
}

// --- Downloads after the wait ---

TEST_F(CustomSoundTest, ServerThatNeverAnswersEndsTheStepWithinItsBound) {
  platform.timeouts.soundWait = 0.2;
  rebuild();
  server.fault("GET", "/sounds/stall.caf", Fault::kNeverAnswer);

  auto content = contentFor(server.url("/sounds/stall.caf"));
  extension().attachCustomSoundWithContent(content);
  EXPECT_EQ(content.sound, kOwnSound);
  EXPECT_EQ(ringErrno(), std::nullopt);

  // The download now fails late: its outcome (ring_errno 1) must not reach the report.
  transfer->cancelAll();
  ASSERT_TRUE(transfer->waitForCompletions(1));
  EXPECT_EQ(ringErrno(), std::nullopt);
}

TEST_F(CustomSoundTest, LateDownloadStoresTheFileButChangesNothingTheReportReads) {
  platform.timeouts.soundWait = 0.1;
  rebuild();
  setFallback("default");
  serveSound("/sounds/late.caf", Answer{.body = "late sound", .delay = 400ms});

  auto content = contentFor(server.url("/sounds/late.caf"));
  extension().attachCustomSoundWithContent(content);
  EXPECT_EQ(content.sound, kOwnSound);

  // The report's reading of the extra event parameters, while the late completion runs.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      EXPECT_FALSE(extension().extraEventParams().contains(kRingErrno));
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_TRUE(transfer->waitForCompletions(1));
  done = true;
  reader.join();

  EXPECT_EQ(ringErrno(), std::nullopt);
  EXPECT_EQ(content.sound, kOwnSound);
  EXPECT_EQ(fileText(soundPath("late.caf")), "late sound");  // ready for the next push
}

}  // namespace
}  // namespace zelk
