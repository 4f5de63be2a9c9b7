// zelkpush serve-mock: the mock push server on its own, on 127.0.0.1. It answers the replacement
// request from a rules file, serves media from a folder and prints every request it gets as one
// JSON line on standard output, so a back-end engineer can check the contract.
#include <limits>
#include <memory>
#include <ostream>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/mock/mock_server_module.h"
#include "mock_server/push_server.h"
#include "zelkpush/base/value.h"

namespace zelk::cli {

namespace {

struct ServeMockOptions {
  int port = 0;
  std::string answers;
  std::string media;
  std::size_t exitAfter = 0;  // 0: serve until interrupted
};

int runServeMock(const ServeMockOptions& options, const Streams& io) {
  mock::MockPushServerOptions serverOptions;
  serverOptions.port = options.port;
  serverOptions.mediaDirectory = options.media;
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
  io.out << address.dump() << std::endl;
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
         << (options.exitAfter ? "stops after " + std::to_string(options.exitAfter) + " requests"
                               : std::string("Ctrl-C stops it"))
         << "; one JSON line per request follows on standard output" << std::endl;

  const std::size_t until =
      options.exitAfter ? options.exitAfter : std::numeric_limits<std::size_t>::max();
  while (!server->waitForRequests(until, 3600)) {
  }
  server->stop();
  server->setRequestStream(nullptr);
  return kExitDelivered;
}

}  // namespace

Command addServeMockCommand(CLI::App& app, const Streams& io) {
  auto options = std::make_shared<ServeMockOptions>();
  CLI::App* command = app.add_subcommand(
      "serve-mock",
      "Run the mock push server on 127.0.0.1; print its address, then every request, as JSON "
      "lines");
  command->add_option("--port", options->port, "TCP port (0: any free port)")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  command
      ->add_option("--answers", options->answers,
                   "JSON rules for the replacement answer: {\"default\": ANSWER, \"targets\": "
                   "{ACCOUNT: ANSWER}}")
      ->type_name("FILE")
      ->check(CLI::ExistingFile);
  command->add_option("--media", options->media, "Folder served under /media/")
      ->type_name("DIR")
      ->check(CLI::ExistingDirectory);
  command->add_option("--exit-after", options->exitAfter, "Stop after N requests (0: never)")
      ->type_name("N")
      ->check(countValidator())
      ->capture_default_str();
  command->footer(
      "Standard output: the first line is one JSON object saying where the server listens\n"
      "({\"listening\": \"http://127.0.0.1:PORT\", \"port\": PORT, ...}); then one JSON line per "
      "request.\n\n"
      "Example:\n  zelkpush serve-mock --port 8642 --answers examples/mock/answers.json "
      "--media examples/media\n"
      "  zelkpush settings set push-host http://127.0.0.1:8642");
  return {command, [options, io] { return runServeMock(*options, io); }};
}

}  // namespace zelk::cli
