// Many pushes through one running extension, as when the system keeps an extension alive for a
// day of pushes: the process's resident memory and open file descriptors are sampled every
// interval of pushes and must stay flat. The extension runs on a temporary home against the mock
// push server on 127.0.0.1 (its request records are dropped after every push, so what grows is
// the extension's). Prints one Markdown table; bench/push_bench --soak runs it.
//
//   soak_bench [--pushes N] [--every M] [--json]
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_device.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/host/service_host.h"

namespace {

namespace fs = std::filesystem;

struct Sample {
  long pushes = 0;
  long rssKb = 0;
  long openDescriptors = 0;
  long deliveredKept = 0;
  double secondsPerPush = 0;
};

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

long openDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the descriptor of the listing itself
}

// A device whose host application points at a mock push server of its own, with the extension
// log switched on as the demo does, and the one extension that receives every push.
class SoakDevice {
 public:
  SoakDevice() : service_(zelk::makeExtensionGraph(device_.platform()).service) {}
  ~SoakDevice() { service_.reset(); }
  SoakDevice(const SoakDevice&) = delete;
  SoakDevice& operator=(const SoakDevice&) = delete;

  // Every fourth push is a message push whose avatar the running extension has in memory; the
  // others are plain pushes. Each has its own push id, as real pushes do.
  bool push(long number) {
    zelk::Value payload = {
        {"aps",
         {{"alert", {{"title", "Order shipped"}, {"body", "Your parcel is on its way."}}},
          {"sound", "default"},
          {"mutable-content", 1}}},
        {"rid64", std::to_string(7301234567890000000 + number)},
        {"rid", 7301234567890000000 + number},
        {"aid", 1128}};
    if (number % 4 == 3) {
      payload["aps"]["alert"] = {{"title", "Ann"}, {"body", "Are we still on for lunch?"}};
      payload["apns_avatar_arg"] = {{"is_communication", true},
                                    {"conversation_type", 0},
                                    {"display_name", "Ann"},
                                    {"avatar_url", device_.server().mediaURL("avatar-ann.png")},
                                    {"conversation_identifier", "chat-ann"},
                                    {"service_name", "zelk"}};
    }
    const zelk::Platform& platform = device_.platform();
    zelk::ServiceHost host(platform, service_);
    const auto result = host.receive(payload, platform.device->uuidString());
    host.waitForWorker(platform.timeouts.showEventWait + 2);
    // The server shares the process; its request records must not count as the extension's.
    device_.server().clearRequests();
    return result.delivered;
  }

  long deliveredKept() const {
    return static_cast<long>(
        device_.platform().notificationCenter->deliveredNotifications().size());
  }

 private:
  zelk::bench::BenchDevice device_{"soak"};
  std::shared_ptr<zelk::NotificationService> service_;
};

struct Options {
  long pushes = 10000;
  long every = 1000;
  bool json = false;
};

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pushes" && i + 1 < argc) {
      options.pushes = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--every" && i + 1 < argc) {
      options.every = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--json") {
      options.json = true;
    } else {
      std::cerr << "usage: soak_bench [--pushes N] [--every M] [--json]\n";
      std::exit(2);
    }
  }
  if (options.pushes < 1 || options.every < 1) options = Options{};
  return options;
}

void printTable(const std::vector<Sample>& samples) {
  std::cout << "| pushes | RSS | open descriptors | delivered kept | wall per push (interval) |\n"
            << "|---|---|---|---|---|\n";
  for (const Sample& s : samples) {
    char line[160];
    std::snprintf(line, sizeof line, "| %ld | %.1f MB | %ld | %ld | %.1f ms |\n", s.pushes,
                  s.rssKb / 1024.0, s.openDescriptors, s.deliveredKept, s.secondsPerPush * 1000);
    std::cout << line;
  }
}

void printJson(const std::vector<Sample>& samples) {
  std::cout << "[";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    std::cout << (i ? "," : "") << "{\"pushes\":" << s.pushes << ",\"rss_kb\":" << s.rssKb
              << ",\"fds\":" << s.openDescriptors << ",\"delivered\":" << s.deliveredKept
              << ",\"seconds_per_push\":" << s.secondsPerPush << "}";
  }
  std::cout << "]\n";
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  SoakDevice device;
  std::vector<Sample> samples;
  auto intervalStart = std::chrono::steady_clock::now();
  for (long number = 0; number < options.pushes; ++number) {
    if (!device.push(number)) {
      std::cerr << "soak_bench: push " << number << " was not delivered\n";
      return 1;
    }
    if ((number + 1) % options.every == 0) {
      const auto now = std::chrono::steady_clock::now();
      const double seconds = std::chrono::duration<double>(now - intervalStart).count();
      samples.push_back({number + 1, residentKb(), openDescriptors(), device.deliveredKept(),
                         seconds / static_cast<double>(options.every)});
      std::cerr << "soak: " << number + 1 << " pushes\n";
      intervalStart = std::chrono::steady_clock::now();
    }
  }
  if (options.json) {
    printJson(samples);
  } else {
    printTable(samples);
  }
  return 0;
}
