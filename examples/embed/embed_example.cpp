// Embedding zelkpush: one push through the whole extension on a simulated device under a
// temporary home, the way an app's notification service (or a back-end test) runs it.
// Built with the tests so that it keeps compiling; see README "Embedding the library".
#include <cstdlib>
#include <iostream>
#include <memory>

#include "zelkpush/entry/notification_service.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/platform.h"

int main(int argc, char** argv) {
  zelk::LinuxPlatformOptions options;
  options.home = argc > 1 ? argv[1] : "/tmp/zelkpush-embed";
  options.facts.systemVersion = "17.0";
  options.timeouts.serviceTimeBudget = 10;  // what the host grants one push
  // Before the first request: the process-wide objects are built on this platform.
  zelk::configureDefaultPlatform(zelk::makeLinuxPlatform(options));

  // The extension's entry on the process-wide pipeline, and a host playing the system's part.
  auto service = std::make_shared<zelk::NotificationService>();
  zelk::ServiceHost host(zelk::defaultPlatform(), service);

  const zelk::Value payload = {
      {"aps", {{"alert", {{"title", "Ann"}, {"body", "Lunch?"}}}, {"mutable-content", 1}}},
      {"rid64", "7001"},
      {"new_alert", {{"title", "Ann Lee"}}}};
  const zelk::ServiceHostResult result = host.receive(payload, "request-1");
  if (!result.delivered || !result.content) {
    std::cerr << "nothing was delivered\n";
    return EXIT_FAILURE;
  }
  std::cout << result.content->title << ": " << result.content->body
            << (result.expired ? " (time ran out)" : "") << '\n';
  host.waitForWorker(10);  // let the show event finish before the process ends
  return EXIT_SUCCESS;
}
