// Loopback figures of the transfer service: round trip of a small data task over a kept-alive
// connection, several tasks at once, and download throughput to disk. The server is a plain
// cpp-httplib server on 127.0.0.1.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "zelkpush/platform/linux/internal/curl_transfer.h"

namespace {

// Feeds both the size of the served body and the byte count of the throughput figure, so changing
// it keeps the two in step.
constexpr std::size_t kBlobSize = 8 * 1024 * 1024;

// Serves fixed bodies from a thread of its own; once the constructor returns, the server accepts
// connections. Each benchmark declares it before its CurlTransfer, so the transfer is destroyed
// first, while the server still runs.
class LoopbackServer {
 public:
  LoopbackServer() {
    // Small replies leave at once; otherwise Nagle's algorithm could hold them back and the round
    // trip would measure that wait.
    server_.set_tcp_nodelay(true);
    // Enough threads that connections kept alive by earlier rounds never hold up new ones.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.Get("/small", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("ok", "text/plain");
    });
    server_.Get("/blob", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(kBlobSize, 'b'), "application/octet-stream");
    });
    // Binding on this thread sets port_ before url() can read it; the new thread only runs the
    // accept loop.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    // Makes listen_after_bind return; without it the join below would never end.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// The callback refers to a promise on this stack frame, so the wait is also what keeps it alive
// until the callback has run.
void fetchAndWait(zelk::Transfer& transfer, const std::string& url) {
  std::promise<void> done;
  zelk::URLRequest request;
  request.url = url;
  transfer.dataTask(request, [&](auto, auto, auto) { done.set_value(); });
  done.get_future().wait();
}

void BM_SmallDataTaskRoundTrip(benchmark::State& state) {
  LoopbackServer server;
  zelk::CurlTransfer transfer;
  const std::string url = server.url("/small");
  fetchAndWait(transfer, url);  // opens the connection that the loop then reuses
  for (auto _ : state) fetchAndWait(transfer, url);
}
// Real time, because the benchmark's thread mostly sleeps in wait() and its CPU time would leave
// out the server's share.
BENCHMARK(BM_SmallDataTaskRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ConcurrentSmallDataTasks(benchmark::State& state) {
  LoopbackServer server;
  zelk::CurlTransfer transfer;
  const std::string url = server.url("/small");
  const auto count = static_cast<std::ptrdiff_t>(state.range(0));
  for (auto _ : state) {
    // A latch counts down only once, so each iteration needs a new one.
    std::latch done(count);
    zelk::URLRequest request;
    request.url = url;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      transfer.dataTask(request, [&](auto, auto, auto) { done.count_down(); });
    }
    done.wait();
  }
  // Counts tasks instead of rounds: 100 iterations with 16 tasks each report 1600 items.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ConcurrentSmallDataTasks)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadToDisk(benchmark::State& state) {
  LoopbackServer server;
  zelk::CurlTransfer transfer;
  const std::string url = server.url("/blob");
  for (auto _ : state) {
    std::promise<void> done;
    transfer.downloadTask(url, [&](auto, auto, auto) { done.set_value(); });
    done.get_future().wait();
  }
  // Ten iterations make 83,886,080 bytes, from which the library derives the rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlobSize));
}
BENCHMARK(BM_DownloadToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
