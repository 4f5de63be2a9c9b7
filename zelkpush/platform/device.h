// The simulated device: its home layout (app-group containers, caches, preferences), the app's
// bundle facts, system facts, locale, a wall clock, UUIDs and random numbers. Facts are set once
// before use (by the tool or a test) and read from any thread afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zelkpush/base/limits.h"

namespace zelk {

class UserDefaults;
class FileSystem;

struct DeviceFacts {
  std::optional<std::string> bundleIdentifier = "com.zelk.app.notification-service";
  std::optional<std::string> shortVersion = "1.0.0";  // CFBundleShortVersionString
  std::string systemName = "iOS";
  std::string systemVersion = "17.0";
  std::optional<std::string> regionCode = "US";  // NSLocaleCountryCode
  std::vector<std::string> preferredLanguages = {"en-US"};
  // App groups the extension is entitled to; only they have a container.
  std::set<std::string> entitledAppGroups = {"group.com.zelk.push.inhouse", "group.com.zelk.push"};
};

class Device {
 public:
  // home: the directory that holds the whole simulated device. maxValueDepth: the platform's
  // Limits::maxValueDepth, which every store of the device reads and writes by.
  Device(std::string home, DeviceFacts facts, std::shared_ptr<FileSystem> files,
         std::size_t maxValueDepth = Limits{}.maxValueDepth);

  const std::string& home() const { return home_; }
  const DeviceFacts& facts() const { return facts_; }

  // AppGroups/<group>/ for an entitled group; none otherwise. Created on demand.
  std::optional<std::string> containerPathForGroup(const std::string& group) const;
  // Library/Caches, created on demand.
  std::string cachesDirectory() const;
  // The app-group suite's user defaults (none when the group is not entitled) and the
  // extension's own standard user defaults, written as binary property lists.
  std::shared_ptr<UserDefaults> suiteDefaults(const std::string& group) const;
  std::shared_ptr<UserDefaults> standardDefaults() const;
  // A dictionary property-list file the extension keeps beside its settings (the extension
  // log), read and written like user defaults. One store per path on this device, so a file one
  // part of a process wrote is not parsed again when the next part reads it.
  // Written as XML, as the platform writes such a file; a character XML cannot hold is written
  // as U+FFFD.
  std::shared_ptr<UserDefaults> propertyListStore(const std::string& path) const;

  // True when the system version is at least major.minor (the communication gate is 15.0).
  bool systemVersionAtLeast(int major, int minor = 0) const;

  double now() const;              // seconds since 1970
  std::string uuidString() const;  // 36 upper-case characters
  std::uint32_t random32() const;  // uniform

  // Test and tool hooks; set them before the device is shared between threads.
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
  void setRandom(std::function<std::uint32_t()> random) { random_ = std::move(random); }

 private:
  std::string home_;
  DeviceFacts facts_;
  std::shared_ptr<FileSystem> files_;
  std::size_t maxValueDepth_;
  std::function<double()> clock_;
  std::function<std::uint32_t()> random_;
  std::shared_ptr<UserDefaults> standardDefaults_;
  mutable std::mutex suitesMutex_;
  mutable std::map<std::string, std::shared_ptr<UserDefaults>> suites_;  // one store per group
  mutable std::map<std::string, std::shared_ptr<UserDefaults>> stores_;  // one store per path
};

}  // namespace zelk
