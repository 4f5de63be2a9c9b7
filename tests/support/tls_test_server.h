// TlsTestServer: an HTTPS server on 127.0.0.1 with a self-signed certificate made afresh for each
// instance (an EC P-256 key, subject and alternative name 127.0.0.1). Clients that verify TLS
// peers must refuse it; it answers every GET with "secret" to those that do not. Test threads
// only; the destructor stops it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zelk::test {

class TlsTestServer {
 public:
  TlsTestServer();
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  std::string url(std::string_view path) const;  // "https://127.0.0.1:<port><path>"
  int port() const;
  std::size_t requestCount() const;  // HTTP requests that got past the TLS handshake

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk::test
