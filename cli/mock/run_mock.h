// `zelkpush run --mock`: the built-in mock push server for one run. It serves the sample media
// (the files of examples/media, compiled into the tool) and answers the push server's requests;
// the run's platform maps the samples' media host to it (libcurl's connect-to, so the URLs stay
// as sent) and sends what the extension addresses to its push host there instead. One thread
// starts and stops it; the server answers on threads of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mock_server/push_server.h"
#include "zelkpush/platform/platform.h"

namespace zelk::cli {

// The host the sample payloads fetch their media from, over plain HTTP.
inline constexpr const char* kSampleMediaHost = "media.zelk.example";

class RunMock {
 public:
  // answersFile: replacement rules as for serve-mock; empty: never replace. UsageError when the
  // server cannot start or the rules cannot be read.
  explicit RunMock(const std::string& answersFile);
  ~RunMock();  // closes the platform's connections to it, stops it, removes the media folder
  RunMock(const RunMock&) = delete;
  RunMock& operator=(const RunMock&) = delete;

  std::string baseURL() const { return server_->baseURL(); }
  // LinuxPlatformHooks::connectTo entries for the samples' media host.
  std::vector<std::string> connectTo() const;
  // The platform with requests to `pushHost` sent to the mock server instead. Its transfer
  // service is the one whose kept-alive connections are closed before the server stops: the
  // server waits for an idle client to leave (its keep-alive time) before it can stop.
  Platform redirectPushHost(Platform platform, const std::string& pushHost);
  // Drops the server's records of the requests answered so far (a run reads none of them), so
  // a batch of any length keeps none.
  void forgetRequests() { server_->clearRequests(); }

 private:
  std::string mediaFolder_;
  std::unique_ptr<mock::PushServer> server_;
  std::weak_ptr<Transfer> clients_;
};

// The app group the extension uses on this platform (the bundle identifier selects it).
std::string appGroupOf(const Platform& platform);
// The push host the extension will use on this platform: the group's "PushHost" setting, else
// the default.
std::string pushHostOf(const Platform& platform);

}  // namespace zelk::cli
