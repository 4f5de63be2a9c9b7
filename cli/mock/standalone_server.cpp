/*
 * Runs the mock push server in the foreground: it reads the answer rules, starts the server,
 * announces the address and then waits for requests. Standard output carries JSON alone, first the
 * address and then the request records, while the text for people goes to the error stream. The
 * server has to be started before its base URL and port are printed.
 */
#include "cli/mock/standalone_server.h"
#include "cli/report/plural.h"

#include <limits>
#include <memory>
#include <ostream>

#include "cli/cli.h"
#include "cli/mock/mock_server_module.h"
#include "mock_server/push_server.h"
#include "zelkpush/base/value.h"

namespace zelk::cli {

int serveMock(const ServeMockOptions& options, const Streams& io) {
  mock::MockPushServerOptions serverOptions;
  serverOptions.port = options.port;
  serverOptions.mediaDirectory = options.media;
  // Without a rules file the options keep their default answers; an unreadable one ends the
  // command before a server is made.
  if (!options.answers.empty()) {
    std::string error;
    auto answers = mock::MockAnswers::fromFile(options.answers, &error);
    if (!answers) throw UsageError(error);
    serverOptions.answers = *answers;
  }
  const std::unique_ptr<mock::PushServer> server = makeMockPushServer(serverOptions);
  std::string error;
  if (!server->start(&error)) throw UsageError(error);
  const std::string base = server->baseURL();
  // The first line says where the server listens, so a script can read it before any request.
  Value address{{"listening", base},
                {"port", server->port()},
                {"replace", base + mock::kReplacePath},  // not a wire key: an endpoint's name
                {"show_event", base + mock::kShowEventPath}};
  if (!options.media.empty()) address["media"] = base + mock::kMediaPrefix;
  // The flush lets a script reading through a pipe see the address at once.
  io.out << address.dump() << std::endl;
  // Attached after the address is written, so that no request record can come before it.
  server->setRequestStream(&io.out);

  io.err << "mock push server listening on " << base << "\n"
         << "  replacement: POST " << base << mock::kReplacePath << "\n"
         << "  show event:  POST " << base << mock::kShowEventPath << "\n";
  if (!options.media.empty()) {
    io.err << "  media:       GET  " << base << mock::kMediaPrefix << "<file> from "
           << options.media << "\n";
  }
  io.err << "  no answer:   GET  " << base << mock::kStallPrefix << "<anything>\n"
         << "point the simulated device at it:  zelkpush settings set push-host " << base << "\n"
         << (options.exitAfter ? "stops after " + counted(options.exitAfter, "request", "requests")
                               : std::string("Ctrl-C stops it"))
         << "; one JSON line per request follows on standard output" << std::endl;

  // An exitAfter of 0 becomes the largest count, which in practice is never reached, so the loop
  // below goes on until the process is interrupted.
  const std::size_t until =
      options.exitAfter ? options.exitAfter : std::numeric_limits<std::size_t>::max();
  // A wait that ends without reaching the count is simply begun again.
  while (!server->waitForRequests(until, 3600)) {
  }
  server->stop();
  // The stream belongs to the caller, so the server lets go of it once stopped.
  server->setRequestStream(nullptr);
  return kExitDelivered;
}

}  // namespace zelk::cli
