#pragma once
// A fake of an outside HTTP service for tests: a cpp-httplib server (plain or TLS) on a free
// loopback port, serving on its own thread from Start() until it is destroyed.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace quarvel::test {

// A fresh self-signed certificate for the common name, with its key (the caller frees both).
inline std::pair<X509*, EVP_PKEY*> SelfSignedCertificate(const char* commonName) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  if (key == nullptr || X509_sign(cert, key, EVP_sha256()) <= 0) throw std::runtime_error("Unable to make a certificate");
  return {cert, key};
}

// A TLS server with a fresh self-signed certificate for 127.0.0.1, for FakeHttpServer.
inline std::unique_ptr<httplib::Server> SelfSignedServer() {
  const auto [cert, key] = SelfSignedCertificate("127.0.0.1");
  auto server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return server;
}

// What a fake saw of a request.
struct SeenRequest {
  std::string method;
  std::string target;  // as sent, not decoded
  std::string body;
  httplib::Headers headers;

  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class FakeHttpServer {
 public:
  explicit FakeHttpServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {}
  ~FakeHttpServer() {
    if (!thread_.joinable()) return;
    // stop() is ignored until the serving loop runs
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
    thread_.join();
  }
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Routes are set here before Start().
  httplib::Server* operator->() { return server_.get(); }

  // Listens from here on (connections made before the loop runs wait in the backlog).
  void Start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }

  int Port() const { return port_; }

  // Handlers call Record(); the test reads the last request recorded.
  void Record(const httplib::Request& req) {
    std::lock_guard lock(m_);
    last_ = {req.method, req.target, req.body, req.headers};
  }
  SeenRequest Last() {
    std::lock_guard lock(m_);
    return last_;
  }

  // "http://127.0.0.1:<port>" (https for a TLS server).
  std::string Url(const std::string& scheme = "http") const { return scheme + "://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  SeenRequest last_;
};

}  // namespace quarvel::test
