#include "zelkpush/platform/device.h"

#include <sys/random.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <random>

#include "zelkpush/base/encoding.h"
#include "zelkpush/base/number_text.h"
#include "zelkpush/platform/file_system.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk {
namespace {

// A file name made from a fact the tool may take from its command line: path separators and
// the dot names could point the store outside the preferences folder, so they are replaced.
std::string safeFileStem(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return "default";
  std::string stem = name;
  for (char& c : stem) {
    if (c == '/' || c == '\0') c = '_';
  }
  return stem;
}

double systemNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::uint32_t systemRandom() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<std::uint32_t>(engine());
}

// 16 bytes from the kernel's random source; std::random_device (the same source, through the
// C++ library) only when the call itself fails.
std::array<unsigned char, 16> randomBytes() {
  std::array<unsigned char, 16> bytes{};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done < bytes.size()) {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  return bytes;
}

}  // namespace

Device::Device(std::string home, DeviceFacts facts, std::shared_ptr<FileSystem> files,
               std::size_t maxValueDepth)
    : home_(std::move(home)),
      facts_(std::move(facts)),
      files_(std::move(files)),
      maxValueDepth_(maxValueDepth) {
  const std::string stem = safeFileStem(facts_.bundleIdentifier.value_or(""));
  standardDefaults_ = std::make_shared<UserDefaults>(
      files_, appendPathComponent(home_, "Library/Preferences/" + stem + ".plist"),
      UserDefaults::Options{.maxDepth = maxValueDepth_});
}

std::optional<std::string> Device::containerPathForGroup(const std::string& group) const {
  // Only entitled groups have a container; the set holds fixed names, so no path tricks pass.
  if (!facts_.entitledAppGroups.count(group)) return std::nullopt;
  std::string path = appendPathComponent(home_, "AppGroups/" + group);
  if (!files_->createDirectory(path)) return std::nullopt;
  return path;
}

std::string Device::cachesDirectory() const {
  std::string path = appendPathComponent(home_, "Library/Caches");
  // A folder that cannot be made makes each write into it fail, and that write reports why.
  files_->createDirectory(path).ignore();
  return path;
}

std::shared_ptr<UserDefaults> Device::suiteDefaults(const std::string& group) const {
  if (!facts_.entitledAppGroups.count(group)) return nullptr;
  std::lock_guard lock(suitesMutex_);
  auto& store = suites_[group];
  if (!store) {
    const std::string container = appendPathComponent(home_, "AppGroups/" + group);
    store = std::make_shared<UserDefaults>(
        files_, appendPathComponent(container, "Library/Preferences/" + group + ".plist"),
        UserDefaults::Options{.maxDepth = maxValueDepth_});
  }
  return store;
}

std::shared_ptr<UserDefaults> Device::propertyListStore(const std::string& path) const {
  std::lock_guard lock(suitesMutex_);
  auto& store = stores_[path];
  if (!store) {
    store = std::make_shared<UserDefaults>(
        files_, path,
        UserDefaults::Options{PropertyListFormat::Xml, XmlUnholdable::Replace, maxValueDepth_});
  }
  return store;
}

std::shared_ptr<UserDefaults> Device::standardDefaults() const {
  return standardDefaults_;
}

bool Device::systemVersionAtLeast(int major, int minor) const {
  const std::string& version = facts_.systemVersion;
  const auto dot = version.find('.');
  const std::int64_t haveMajor = integerParse(version);
  const std::int64_t haveMinor =
      dot == std::string::npos ? 0 : integerParse(std::string_view(version).substr(dot + 1));
  if (haveMajor != major) return haveMajor > major;
  return haveMinor >= minor;
}

double Device::now() const {
  return clock_ ? clock_() : systemNow();
}

// A random (version 4) UUID: 122 random bits with the version and variant bits set, printed in
// upper case in its 8-4-4-4-12 groups, as the platform prints one.
std::string Device::uuidString() const {
  std::array<unsigned char, 16> bytes = randomBytes();
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string hex = hexText(bytes.data(), bytes.size());
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::size_t at : {8, 13, 18, 23}) hex.insert(at, 1, '-');
  return hex;
}

std::uint32_t Device::random32() const {
  return random_ ? random_() : systemRandom();
}

}  // namespace zelk
