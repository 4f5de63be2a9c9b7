/*
 * Makes a key and certificate in memory, binds a free loopback port and serves from a background
 * thread, all within the constructor, which throws if the certificate or the port cannot be had.
 * The port is bound before the thread starts, so url() and port() are valid once construction
 * ends. The request count is atomic because the server's threads raise it while tests read it.
 */
#include "tests/support/tls_test_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zelk::test {
namespace {

constexpr char kLoopback[] = "127.0.0.1";

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

bool addAlternativeName(X509* certificate, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, value);
  if (extension == nullptr) return false;
  // Adding copies the extension, so the one made here is freed whether or not that worked.
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate valid for an hour around now, signed by its own key.
Certificate selfSignedCertificate(EVP_PKEY* key) {
  Certificate certificate(X509_new());
  if (!certificate) return nullptr;
  X509* cert = certificate.get();
  // This name belongs to the certificate: entries added to it change the subject in place, and it
  // must not be freed.
  X509_NAME* name = X509_get_subject_name(cert);
  // The chain stops at the first failure and its order matters. Version 2 means X.509 v3, as
  // versions count from zero, and extensions need v3. The subject is filled before it is copied as
  // issuer, and signing comes last because the signature covers everything set before it.
  const bool ok =
      X509_set_version(cert, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(cert), 3600) != nullptr &&
      X509_set_pubkey(cert, key) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(kLoopback), -1, -1,
                                 0) == 1 &&
      X509_set_issuer_name(cert, name) == 1 && addAlternativeName(cert, "IP:127.0.0.1") &&
      X509_sign(cert, key, EVP_sha256()) > 0;
  return ok ? std::move(certificate) : nullptr;
}

}  // namespace

class TlsTestServer::Impl {
 public:
  // Members are initialised in declaration order, so the key exists before the certificate. A
  // missing key gives a null certificate, and the one check below covers both.
  Impl()
      : key_(EVP_EC_gen("P-256")),
        certificate_(key_ ? selfSignedCertificate(key_.get()) : nullptr) {
    if (!certificate_) throw std::runtime_error("TLS test server: cannot make a certificate");
    server_ = std::make_unique<httplib::SSLServer>(certificate_.get(), key_.get());
    server_->Get(".*", [this](const httplib::Request&, httplib::Response& response) {
      ++requests_;
      response.set_content("secret", "text/plain");
    });
    port_ = server_->bind_to_any_port(kLoopback);
    if (port_ <= 0) throw std::runtime_error("TLS test server: cannot bind 127.0.0.1");
    // Construction ends only once the server reports that it is running, so clients can connect
    // and the destructor's stop() has a running loop to end.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~Impl() {
    // Stopping makes listen_after_bind() return; without it the join would wait forever.
    server_->stop();
    thread_.join();
  }

  Key key_;
  Certificate certificate_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<std::size_t> requests_{0};
};

TlsTestServer::TlsTestServer() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
TlsTestServer::~TlsTestServer() = default;

std::string TlsTestServer::url(std::string_view path) const {
  // The path is appended as it stands, so it should begin with "/".
  return "https://" + std::string(kLoopback) + ":" + std::to_string(impl_->port_) +
         std::string(path);
}

int TlsTestServer::port() const {
  return impl_->port_;
}

std::size_t TlsTestServer::requestCount() const {
  return impl_->requests_;
}

}  // namespace zelk::test
