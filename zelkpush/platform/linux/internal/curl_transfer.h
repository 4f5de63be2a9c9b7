// CurlTransfer: the transfer service on libcurl. One I/O thread drives a curl multi handle (so
// requests to one host reuse a kept-alive connection); completions run on a pool of completion
// threads that grows when all are busy, so a completion may block on another transfer. Any thread
// may start or cancel tasks; the destructor cancels what is under way and joins every thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zelkpush/platform/transfer.h"

namespace zelk {

struct CurlTransferOptions {
  std::uint64_t maxDataBodyBytes = 16 * 1024 * 1024;  // a larger data-task answer is an error
  long maxRedirects = 10;
  std::string temporaryDirectory;      // where downloads stream to; empty: the system's temp dir
  double downloadTimeout = 60;         // seconds, for download tasks (the default request timeout)
  std::vector<std::string> connectTo;  // CURLOPT_CONNECT_TO entries; empty: connect as addressed
};

class CurlTransfer : public Transfer {
 public:
  explicit CurlTransfer(CurlTransferOptions options = {});
  ~CurlTransfer() override;
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataCompletion completion) override;
  std::shared_ptr<URLSessionTask> downloadTask(DownloadRequest request,
                                               DownloadCompletion completion) override;
  void cancelAll() override;
  void closeConnections() override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk
