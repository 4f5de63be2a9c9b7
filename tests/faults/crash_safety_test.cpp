// Crash safety: a child process (this test binary once more, in its child mode) writes the
// extension log, its standard user defaults and a disk cache entry in a tight loop and reports
// each finished write on a pipe; the parent kills it with SIGKILL at a random moment, several
// rounds on the same home, and after each round checks that every file still parses and holds
// either the last reported write or the one that was under way - never a mix or a torn file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_home.h"
#include "zelkpush/base/property_list.h"
#include "zelkpush/cache/disk_file_cache.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {
namespace {

constexpr const char* kChildHomeVariable = "ZELKPUSH_CRASH_TEST_CHILD_HOME";
constexpr const char* kChildFirstVariable = "ZELKPUSH_CRASH_TEST_FIRST_SEQUENCE";
constexpr int kProgressFd = 3;  // the child's end of the progress pipe
constexpr const char* kGroup = "group.com.zelk.push";
constexpr const char* kDefaultsKey = "crash_test_state";
constexpr const char* kCacheKey = "https://cdn.example.com/avatars/crash-test.png";
constexpr int kLogIdentifiers = 64;  // more than the log keeps, so eviction runs too
constexpr int kRounds = 10;
constexpr double kChildLifetimeSeconds = 60;  // an orphaned child stops on its own

// The content of write number `sequence`, of a length that changes from write to write so a torn
// file cannot pass for a whole one.
std::string blobFor(std::int64_t sequence) {
  const std::string unit = "<" + std::to_string(sequence) + ">";
  std::string blob;
  const std::size_t length = 200 + static_cast<std::size_t>(sequence * 7919 % 6000);
  while (blob.size() < length) blob += unit;
  return blob;
}

Value logParamsFor(std::int64_t sequence) {
  return {{"seq", sequence}, {"blob", blobFor(sequence)}};
}
std::string logIdentifierFor(std::int64_t sequence) {
  return "entry-" + std::to_string(sequence % kLogIdentifiers);
}
Value defaultsValueFor(std::int64_t sequence) {
  return {{"seq", sequence}, {"blob", blobFor(sequence)}};
}
Bytes cacheBytesFor(std::int64_t sequence) {
  return bytesFromString("seq=" + std::to_string(sequence) + ";" + blobFor(sequence));
}

// Tells the parent that a write finished; false once the parent is gone.
bool report(char file, std::int64_t sequence) {
  const std::string line = std::string(1, file) + " " + std::to_string(sequence) + "\n";
  return ::write(kProgressFd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// Runs only as the child: writes until it is killed.
TEST(CrashSafetyChild, WritesUntilKilled) {
  const char* home = std::getenv(kChildHomeVariable);
  if (!home) GTEST_SKIP() << "runs as the child of FilesSurviveSigkillAtRandomPoints";
  ::signal(SIGPIPE, SIG_DFL);  // a parent that stopped listening ends the child
  const std::int64_t first = std::atoll(std::getenv(kChildFirstVariable));

  Platform platform = testing::makeTestPlatform(home);
  auto retrieve = std::make_shared<ZELKPushRetrieve>(platform);
  retrieve->setAppGroupsIdentifier(kGroup);
  auto defaults = platform.device->standardDefaults();
  ZELKExtensionDiskFileCache cache(platform, platform.device->cachesDirectory(), nullptr);

  const auto end =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kChildLifetimeSeconds);
  for (std::int64_t sequence = first; std::chrono::steady_clock::now() < end; ++sequence) {
    auto log = ZELKNSELog::initWithLogIdentifier(logIdentifierFor(sequence), retrieve, platform);
    ASSERT_TRUE(log);
    log->setNSELogWithParams(logParamsFor(sequence));
    EXPECT_TRUE(log->flushLogToDisk());
    if (!report('L', sequence)) return;
    ASSERT_TRUE(defaults->setObject(defaultsValueFor(sequence), kDefaultsKey));
    if (!report('D', sequence)) return;
    cache.setData(cacheBytesFor(sequence), kCacheKey);
    if (!report('C', sequence)) return;
  }
}

// The last finished write of each file ('L' log, 'D' defaults, 'C' cache) a child reported.
using Progress = std::map<char, std::int64_t>;

void readProgress(const std::string& text, Progress& progress) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return;
    const std::string line = text.substr(start, end - start);
    if (line.size() > 2) progress[line[0]] = std::stoll(line.substr(2));
    start = end + 1;
  }
}

// One child process writing on the home, its progress pipe read by the parent.
class WriterChild {
 public:
  WriterChild(const std::string& home, std::int64_t first) {
    // Everything the child needs is made before fork: after it, only exec is safe.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.push_back(std::string(kChildHomeVariable) + "=" + home);
    environment.push_back(std::string(kChildFirstVariable) + "=" + std::to_string(first));
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=CrashSafetyChild.WritesUntilKilled";
    char* argv[] = {exe.data(), filter.data(), nullptr};

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);  // the child's test output
    pid_ = ::fork();
    if (pid_ == 0) {
      // dup2 clears close-on-exec on the copies, so only these reach the child.
      if (::dup2(fds[1], kProgressFd) < 0 || (quiet >= 0 && ::dup2(quiet, STDOUT_FILENO) < 0)) {
        ::_exit(126);
      }
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (quiet >= 0) ::close(quiet);
    readFd_ = fds[0];
    if (pid_ < 0) throw std::runtime_error("fork");
  }

  ~WriterChild() {
    kill();
    if (readFd_ >= 0) ::close(readFd_);
  }
  WriterChild(const WriterChild&) = delete;
  WriterChild& operator=(const WriterChild&) = delete;

  // Reads progress until the child reported the given file once, or the seconds pass.
  bool waitForReport(char file, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!progress_.count(file)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  // SIGKILL, then collects the child and every report it made before it died.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    while (readSome(1000)) {
    }
  }

  const Progress& progress() {
    readProgress(pending_, progress_);
    return progress_;
  }

 private:
  // One read of the pipe; false at its end or when nothing came within the timeout.
  bool readSome(int timeoutMilliseconds) {
    pollfd ready{readFd_, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMilliseconds) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(readFd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
    const std::size_t complete = pending_.rfind('\n');
    if (complete != std::string::npos) {
      readProgress(pending_.substr(0, complete + 1), progress_);
      pending_.erase(0, complete + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int readFd_ = -1;
  std::string pending_;
  Progress progress_;
};

std::optional<Bytes> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The sequence a stored value belongs to, when the value is whole: its blob matches it.
std::optional<std::int64_t> wholeSequence(const Value& value) {
  if (!value.is_object() || !value.contains("seq") || !value["seq"].is_number_integer()) {
    return std::nullopt;
  }
  const std::int64_t sequence = value["seq"].get<std::int64_t>();
  if (value.value("blob", std::string()) != blobFor(sequence)) return std::nullopt;
  return sequence;
}

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kChildHomeVariable)) GTEST_SKIP() << "the child runs only its own test";
    Platform platform = testing::makeTestPlatform(home_.path());
    ASSERT_TRUE(platform.device->suiteDefaults(kGroup)->setObject(Value("enable"),
                                                                  ZELKPushEnableNSELogKey));
    logPath_ =
        appendPathComponent(*platform.device->containerPathForGroup(kGroup), kZELKNSELogFileName);
    defaultsPath_ = platform.device->standardDefaults()->path();
    cachePath_ = ZELKExtensionDiskFileCache::cachePathForKey(
        kCacheKey,
        appendPathComponent(platform.device->cachesDirectory(), "com.zelk.extension.file.cache"));
  }

  // The file holds the last reported write or the one under way when the child died; before
  // this round's first report, the write under way follows what the last round left.
  static void expectOldOrNew(const char* what, std::optional<std::int64_t> found,
                             std::optional<std::int64_t> reported,
                             std::optional<std::int64_t> previous, std::int64_t first) {
    ASSERT_TRUE(found) << what << " is torn or unreadable";
    std::set<std::int64_t> allowed;
    if (reported) {
      allowed = {*reported, *reported + 1};
    } else {
      allowed = {first};
      if (previous) allowed.insert(*previous);
    }
    EXPECT_TRUE(allowed.count(*found)) << what << " holds write " << *found;
  }

  std::optional<std::int64_t> checkLog() {
    LinuxFileSystem files;
    const auto bytes = readBytes(logPath_);
    EXPECT_TRUE(bytes) << "the log is gone";
    if (!bytes) return std::nullopt;
    const auto log = propertyListFromBytes(*bytes);
    EXPECT_TRUE(log && log->is_object()) << "the log does not parse";
    if (!log || !log->is_object()) return std::nullopt;
    EXPECT_LE(log->size(), kZELKNSELogMaxEntries);
    std::optional<std::int64_t> newest;
    for (const auto& [identifier, entry] : log->items()) {
      const auto sequence = wholeSequence(entry);
      EXPECT_TRUE(sequence) << "torn log entry " << identifier;
      if (!sequence) continue;
      EXPECT_EQ(identifier, logIdentifierFor(*sequence));
      EXPECT_TRUE(entry.contains(kZELKNSELogTimeKey));
      if (!newest || *sequence > *newest) newest = sequence;
    }
    return newest;
  }

  std::optional<std::int64_t> checkDefaults() {
    const auto bytes = readBytes(defaultsPath_);
    EXPECT_TRUE(bytes) << "the defaults are gone";
    if (!bytes) return std::nullopt;
    const auto stored = propertyListFromBytes(*bytes);
    EXPECT_TRUE(stored && stored->is_object()) << "the defaults do not parse";
    if (!stored || !stored->is_object() || !stored->contains(kDefaultsKey)) return std::nullopt;
    return wholeSequence(stored->at(kDefaultsKey));
  }

  std::optional<std::int64_t> checkCache() {
    const auto bytes = readBytes(cachePath_);
    EXPECT_TRUE(bytes) << "the cache entry is gone";
    if (!bytes) return std::nullopt;
    const std::string text(bytes->begin(), bytes->end());
    if (text.rfind("seq=", 0) != 0) return std::nullopt;
    const std::int64_t sequence = std::atoll(text.c_str() + 4);
    if (*bytes != cacheBytesFor(sequence)) return std::nullopt;
    return sequence;
  }

  // A write cut short leaves its temporary file (hidden, beside its target); the file it was to
  // replace is untouched, and readers never see the temporary one. The next write of that file
  // removes it, so kill after kill leaves at most one per file, not one more each time.
  void expectOnlyHiddenLeftovers() {
    std::map<std::string, int> temporariesPerFile;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
      const std::string name = entry.path().filename().string();
      const auto marker = name.rfind(".tmp-");
      if (marker != std::string::npos) {
        EXPECT_EQ(name.front(), '.') << entry.path();
        ++temporariesPerFile[(entry.path().parent_path() / name.substr(0, marker)).string()];
      }
    }
    for (const auto& [file, count] : temporariesPerFile) EXPECT_LE(count, 1) << file;
  }

  testing::TempHome home_;
  std::string logPath_;
  std::string defaultsPath_;
  std::string cachePath_;
};

TEST_F(CrashSafety, FilesSurviveSigkillAtRandomPoints) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> killDelayMilliseconds(0, 60);

  Progress previous;  // what the files held after the last round
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::int64_t first = (round + 1) * 1'000'000;
    WriterChild child(home_.path(), first);
    // Every file has been written once in this round before the kill may come.
    ASSERT_TRUE(child.waitForReport('C', 30)) << "the child never wrote";
    std::this_thread::sleep_for(std::chrono::milliseconds(killDelayMilliseconds(random)));
    child.kill();

    const Progress& reported = child.progress();
    auto lastOf = [](const Progress& progress, char file) -> std::optional<std::int64_t> {
      const auto it = progress.find(file);
      return it == progress.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
    };
    const auto log = checkLog();
    const auto defaults = checkDefaults();
    const auto cache = checkCache();
    expectOldOrNew("the log", log, lastOf(reported, 'L'), lastOf(previous, 'L'), first);
    expectOldOrNew("the defaults file", defaults, lastOf(reported, 'D'), lastOf(previous, 'D'),
                   first);
    expectOldOrNew("the cache entry", cache, lastOf(reported, 'C'), lastOf(previous, 'C'), first);
    expectOnlyHiddenLeftovers();
    if (log) previous['L'] = *log;
    if (defaults) previous['D'] = *defaults;
    if (cache) previous['C'] = *cache;
  }
}

}  // namespace
}  // namespace zelk
