// A home laid out by a careless or hostile host application: a FIFO where a store should be, and
// symbolic links that lead the extension's folders and files out of the home. Every push is
// delivered within its budget, the read-only commands return, nothing outside the home is read,
// written or removed, and every unreadable store the extension replaces is kept aside, each copy
// named in the run's file errors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/tool_test_support.h"
#include "tests/hostile/hostile_fixture.h"
#include "tests/support/temp_home.h"
#include "zelkpush/base/limits.h"
#include "zelkpush/cache/cache_config.h"
#include "zelkpush/cache/disk_file_cache.h"
#include "zelkpush/cache/extension_cache.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/platform/digest.h"
#include "zelkpush/platform/file_system.h"
#include "zelkpush/platform/linux/internal/linux_intents.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

const std::string kAvatarBytes = "\x89PNG\r\n\x1a\n an avatar";

bool isFifo(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

class HostileHomeTest : public HostileTest {
 protected:
  HostileHomeTest() {
    server.route("GET", "/sounds/bell.caf", test::Answer{.body = "a sound", .contentType = ""});
    server.route("GET", "/media/picture.png",
                 test::Answer{.body = kAvatarBytes, .contentType = "image/png"});
    for (int i = 0; i < 32; ++i) {
      server.route(
          "GET", "/avatars/" + std::to_string(i) + ".png",
          test::Answer{.body = kAvatarBytes + std::to_string(i), .contentType = "image/png"});
    }
  }

  // Called on homes made hostile on purpose: a setting not stored shows in what the run does.
  void enableLog() {
    platform.device->suiteDefaults(kHostileGroup)
        ->setObject(Value("enable"), ZELKPushEnableNSELogKey)
        .ignore();
  }
  std::string avatarURL(int index) const {
    return server.url("/avatars/" + std::to_string(index) + ".png");
  }
  // A message push (a communication notification with the sender's avatar), with a sound to
  // download and an attachment: every folder the extension writes in.
  Value messagePush(int avatar) const {
    return mutablePayload({{"rid64", "message-" + std::to_string(avatar)},
                           {"sound_url", server.url("/sounds/bell.caf")},
                           {"attachment", server.url("/media/picture.png")},
                           {"apns_avatar_arg",
                            {{"is_communication", true},
                             {"avatar_url", avatarURL(avatar)},
                             {"display_name", "Ann"},
                             {"phone", "+15550100"},
                             {"direction", "incoming"}}}});
  }
  std::string diskCacheFolder() const {
    return appendPathComponent(
        appendPathComponent(platform.device->cachesDirectory(), kExtensionCacheDefaultName),
        kDiskCacheDirectoryName);
  }
  std::string avatarCopiesFolder() const {
    return appendPathComponent(platform.device->cachesDirectory(), "CommunicationAvatars");
  }
  std::string donationsFile() const {
    return appendPathComponent(home(), "Library/Intents/donations.jsonl");
  }
  std::string deliveredFile() const {
    return appendPathComponent(home(), "Library/Notifications/delivered.json");
  }
  std::string outside() const { return outer_ / "users-files"; }
};

struct StoreCase {
  std::string name;
  std::function<std::string()> path;
  bool replacedByTheExtension = false;  // a store the extension writes: kept aside, then afresh
};

// A FIFO in place of each store in turn: before, a read opened it for reading and waited for a
// writer for ever (the push, `delivered`, `log` and `settings list` hung).
TEST_F(HostileHomeTest, AFifoAtAnyStoreNeverHangsAPushOrTheReadOnlyCommands) {
  enableLog();
  // The avatar's disk cache file is named after its URL: a first push shows where.
  expectDelivered(deliver(messagePush(0)));
  const std::string cachedAvatar =
      ZELKExtensionDiskFileCache::cachePathForKey(avatarURL(1), diskCacheFolder());
  expectDelivered(deliver(messagePush(1)));
  ASSERT_TRUE(fs::is_regular_file(cachedAvatar)) << "the avatar's disk file is elsewhere";
  ASSERT_TRUE(fs::is_regular_file(donationsFile())) << "no donation was recorded";

  int avatar = 2;  // the avatar of the next push: a new one each time, so no cache has it
  const std::vector<StoreCase> cases = {
      {"delivered list", [this] { return deliveredFile(); }, true},
      {"extension log", [this] { return logFile(); }, true},
      {"the suite's defaults", [this] { return suiteDefaultsFile(); }},
      {"the extension's own defaults", [this] { return standardDefaultsFile(); }},
      {"shared settings file", [this] { return settingsFile(); }},
      {"donations record", [this] { return donationsFile(); }, true},
      {"a stored sound", [this] { return appendPathComponent(soundsFolder(), "bell.caf"); }},
      {"an avatar's disk cache file",
       [&] {
         return ZELKExtensionDiskFileCache::cachePathForKey(avatarURL(avatar), diskCacheFolder());
       }},
      {"the avatar's copy for the notification",
       [&] {
         return appendPathComponent(avatarCopiesFolder(),
                                    *md5Hex(kAvatarBytes + std::to_string(avatar)) + ".png");
       }},
      {"the delivered list's lock",
       [this] { return appendPathComponent(home(), "Library/Notifications/delivered.lock"); }},
      {"the log's lock", [this] { return logFile() + ".lock"; }},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path();
    fs::remove_all(path);
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
    const bool suite = path == suiteDefaultsFile();
    // Without the suite's push host the entry would turn to the real push server.
    const Value push = messagePush(avatar++);
    const ServiceHostResult result = suite ? deliverToPipeline(push) : deliver(push);
    expectDelivered(result);
    // The commands that only look return too, whatever they make of the store.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"delivered", "--home", home()},
          std::vector<std::string>{"log", "--home", home()},
          std::vector<std::string>{"settings", "list", "--home", home()}}) {
      const auto run = cli::testing::runCommand(command);
      EXPECT_GE(run.status, 0) << command[0];
    }
    if (c.replacedByTheExtension) {
      EXPECT_TRUE(isFifo(keptAsidePath(path, 1))) << "the FIFO was not kept aside";
      EXPECT_TRUE(fs::is_regular_file(path)) << "the store was not started afresh";
    }
    for (std::size_t number = 1; number <= kKeptAsideCopies; ++number) {
      fs::remove(keptAsidePath(path, number));
    }
    fs::remove(path);
  }
}

struct LinkCase {
  std::string name;
  // Points a folder or file of the home at the outside folder (or a file in it).
  std::function<void()> link;
  // Makes the extension work in that place beyond a push, where a push alone does not reach.
  std::function<void()> exercise = [] {};
  // What the push showed.
  std::function<void(const ServiceHostResult&)> check = [](const ServiceHostResult&) {};
};

// Folders and files of the home linked to a folder of the user's own files: nothing there is
// written, removed or read, and the push is still shown.
TEST_F(HostileHomeTest, NothingOutsideTheHomeIsTouchedThroughALink) {
  const double monthAgo =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
      40 * 86400.0;
  const auto placeUsersFiles = [&] {
    fs::remove_all(outside());
    for (int i = 0; i < 15; ++i) {
      writeText(outside() + "/file-" + std::to_string(i) + ".caf",
                "the user's " + std::to_string(i));
      const std::string path = outside() + "/file-" + std::to_string(i) + ".caf";
      const timespec old{static_cast<time_t>(monthAgo), 0};
      const timespec times[2] = {old, old};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    writeText(outside() + "/elsewhere.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>outside-entry</key><dict><key>nse_log_time</key><integer>1</integer></dict>"
              "</dict></plist>\n");
  };
  const auto linkFolder = [](const std::string& folder, const std::string& target) {
    fs::remove_all(folder);
    fs::create_directories(fs::path(folder).parent_path());
    fs::create_symlink(target, folder);
  };
  int avatar = 0;  // the avatar of the next push
  const std::vector<LinkCase> cases = {
      {"sounds folder (15 files: an eviction is due)",
       [&] { linkFolder(soundsFolder(), outside()); }},
      {"avatar disk cache (month-old files: the clean-up removes them)",
       [&] { linkFolder(diskCacheFolder(), outside()); },
       [this] {
         ZELKExtensionDiskFileCache cache(
             platform,
             appendPathComponent(platform.device->cachesDirectory(), kExtensionCacheDefaultName),
             nullptr);
         cache.removeExpiredData();
         cache.removeAllData();
       }},
      {"avatar copies", [&] { linkFolder(avatarCopiesFolder(), outside()); },
       [this] { platform.intents->trimStoredRecords(1, 1); }},
      {"attachments", [&] { linkFolder(attachmentFolder(), outside()); }},
      {"extension log linked to an outside property list",
       [&] { linkFolder(logFile(), outside() + "/elsewhere.plist"); }},
      {"a stored sound linked to one of the user's files: not played, not replaced",
       [&] {
         fs::create_directories(soundsFolder());
         linkFolder(appendPathComponent(soundsFolder(), "bell.caf"), outside() + "/file-1.caf");
       },
       [] {},
       [](const ServiceHostResult& result) {
         ASSERT_TRUE(result.content);
         EXPECT_NE(result.content->sound, UNNotificationSound::soundNamed("bell.caf"));
       }},
      {"the avatar's copy linked to one of the user's files: replaced by a copy of the home's",
       [&] {
         const std::string copy = appendPathComponent(
             avatarCopiesFolder(), *md5Hex(kAvatarBytes + std::to_string(avatar)) + ".png");
         fs::create_directories(avatarCopiesFolder());
         linkFolder(copy, outside() + "/file-2.caf");
       },
       [] {},
       [](const ServiceHostResult& result) {
         ASSERT_TRUE(result.content && result.content->communication);
         const auto& path = result.content->communication->senderAvatarPath;
         ASSERT_TRUE(path);
         EXPECT_FALSE(fs::is_symlink(*path));
         EXPECT_TRUE(readText(*path).starts_with(kAvatarBytes)) << readText(*path);
       }},
      {"the delivered list's folder (its lock file would be made there)",
       [&] { linkFolder(appendPathComponent(home(), "Library/Notifications"), outside()); }},
      {"dangling links at the log's and the delivered list's locks",
       [&] {
         linkFolder(logFile() + ".lock", outside() + "/made-by-the-log-lock");
         linkFolder(appendPathComponent(home(), "Library/Notifications/delivered.lock"),
                    outside() + "/made-by-the-delivered-lock");
       }},
  };
  enableLog();
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    placeUsersFiles();
    c.link();
    const TreeSnapshot before = snapshot();
    const ServiceHostResult result = deliver(messagePush(avatar++));
    expectDelivered(result);
    c.check(result);
    c.exercise();
    expectSameTree(before, snapshot());
    // The log read nothing from the outside list; once kept aside, a log of the home's own
    // begins.
    if (const auto log = readPropertyListDictionary(*platform.files, logFile())) {
      EXPECT_FALSE(log->contains("outside-entry")) << "the outside list was copied into the log";
    }
    // Back to a home of the extension's own for the next row.
    for (const std::string& path :
         {soundsFolder(), diskCacheFolder(), avatarCopiesFolder(), attachmentFolder(), logFile(),
          logFile() + ".lock", appendPathComponent(home(), "Library/Notifications"),
          appendPathComponent(home(), "Library/Notifications/delivered.lock")}) {
      if (fs::is_symlink(path)) fs::remove(path);
    }
  }
}

// Each unreadable delivered list is kept, not only the last one, and the run names the copy in
// its report and on standard error.
TEST_F(HostileHomeTest, TwoUnreadableStoresInARowLeaveBothCopiesEachNamedByTheRun) {
  const std::string payload = outer_ / "push.json";
  writeText(payload, mutablePayload({{"rid64", "kept"}}).dump());
  for (const std::string damaged : {"{first damaged list", "{second damaged list"}) {
    SCOPED_TRACE(damaged);
    writeText(deliveredFile(), damaged);
    const auto run = cli::testing::runCommand({"run", "--home", home(), "--json", payload});
    ASSERT_EQ(run.status, 0) << run.err;
    const Value report = run.json();
    const Value expected = {
        {"operation", "keep aside"},
        {"path", deliveredFile()},
        {"reason", "it could not be read; kept as " + keptAsidePath(deliveredFile(), 1)}};
    const Value& errors = report["file_errors"];
    EXPECT_NE(std::find(errors.begin(), errors.end(), expected), errors.end()) << errors;
    // Standard error says it too, as the run makes the copy.
    EXPECT_NE(run.err.find("zelkpush: " + deliveredFile() + ": it could not be read; kept as " +
                           keptAsidePath(deliveredFile(), 1) + "\n"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(readText(keptAsidePath(deliveredFile(), 1)), "{second damaged list");
  EXPECT_EQ(readText(keptAsidePath(deliveredFile(), 2)), "{first damaged list");
}

}  // namespace
}  // namespace zelk::testing
