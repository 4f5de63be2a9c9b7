/*
 * Runs a mock push server over a temporary media folder for as long as a RunMock lives, and points
 * a platform at it. The constructor leaves the server started, so its port and base URL can go
 * into the connect-to entry and the redirected transfer. Two free functions work out which push
 * host a platform would use, the value a redirect has to match.
 */
#include "cli/mock/run_mock.h"

#include <stdlib.h>

#include <filesystem>

#include "cli/commands.h"
#include "cli/mock/demo_media.h"
#include "cli/mock/mock_server_module.h"
#include "cli/mock/push_host_redirect.h"
#include "zelkpush/entry/notification_service.h"
#include "zelkpush/platform/temporary_folder.h"
#include "zelkpush/platform/user_defaults.h"

namespace zelk::cli {

RunMock::RunMock(const std::string& answersFile) {
  mock::MockPushServerOptions options;
  if (!answersFile.empty()) {
    std::string error;
    auto answers = mock::MockAnswers::fromFile(answersFile, &error);
    if (!answers) throw UsageError(error);
    options.answers = *answers;
  }
  auto folder = makeTemporaryFolder("zelkpush-mock-media");
  if (!folder) throw UsageError("cannot make a folder for the mock's media");
  mediaFolder_ = *folder;
  std::string error;
  if (!writeDemoMedia(mediaFolder_, &error)) throw UsageError(error);
  // The folder is filled and named in the options before the server is made from them.
  options.mediaDirectory = mediaFolder_;
  server_ = makeMockPushServer(options);
  if (!server_->start(&error)) throw UsageError("cannot start the mock push server: " + error);
}

RunMock::~RunMock() {
  // The lock yields nothing when no platform was redirected or its transfer is already gone; then
  // there are no connections to close here.
  if (auto transfer = clients_.lock()) transfer->closeConnections();
  server_->stop();
  std::error_code ignored;
  std::filesystem::remove_all(mediaFolder_, ignored);
}

std::vector<std::string> RunMock::connectTo() const {
  // Appended piece by piece: gcc 12 warns wrongly (array-bounds) on a chain of + here.
  std::string entry(kSampleMediaHost);
  entry.append(":80:127.0.0.1:").append(std::to_string(server_->port()));
  return {entry};
}

Platform RunMock::redirectPushHost(Platform platform, const std::string& pushHost) {
  platform = withPushHostRedirect(std::move(platform), pushHost, baseURL());
  // Held weakly, so the mock does not keep the transfer alive; a second call replaces the first
  // one's.
  clients_ = platform.transfer;
  return platform;
}

std::string appGroupOf(const Platform& platform) {
  const auto bundle = platform.device->facts().bundleIdentifier.value_or("");
  // A device without a bundle identifier counts as the empty string and gets the store group.
  return bundle.find(kZELKInHouseMarker) != std::string::npos ? kZELKInHouseAppGroup
                                                              : kZELKStoreAppGroup;
}

std::string pushHostOf(const Platform& platform) {
  if (auto defaults = platform.device->suiteDefaults(appGroupOf(platform))) {
    if (auto host = defaults->stringForKey(kZELKPushHostKey)) return *host;
  }
  return kZELKDefaultPushHost;
}

}  // namespace zelk::cli
