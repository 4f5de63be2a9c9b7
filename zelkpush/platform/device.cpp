#include "zelkpush/platform/device.h"

#include <uuid/uuid.h>

#include <chrono>
#include <random>

#include "zelkpush/platform/file_system.h"
#include "zelkpush/platform/number_text.h"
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

}  // namespace

Device::Device(std::string home, DeviceFacts facts, std::shared_ptr<FileSystem> files)
    : home_(std::move(home)), facts_(std::move(facts)), files_(std::move(files)) {
  const std::string stem = safeFileStem(facts_.bundleIdentifier.value_or(""));
  standardDefaults_ = std::make_shared<UserDefaults>(
      files_, appendPathComponent(home_, "Library/Preferences/" + stem + ".plist"));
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
  files_->createDirectory(path);
  return path;
}

std::shared_ptr<UserDefaults> Device::suiteDefaults(const std::string& group) const {
  if (!facts_.entitledAppGroups.count(group)) return nullptr;
  std::lock_guard lock(suitesMutex_);
  auto& store = suites_[group];
  if (!store) {
    const std::string container = appendPathComponent(home_, "AppGroups/" + group);
    store = std::make_shared<UserDefaults>(
        files_, appendPathComponent(container, "Library/Preferences/" + group + ".plist"));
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

std::string Device::uuidString() const {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_upper(uuid, text);
  return std::string(text, 36);
}

std::uint32_t Device::random32() const {
  return random_ ? random_() : systemRandom();
}

}  // namespace zelk
