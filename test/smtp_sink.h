#pragma once
// A real SMTP server on loopback for tests (test/smtp_sink.py on Debian's python3-aiosmtpd):
// STARTTLS and AUTH (user "mailer", password "mail-pass") required, a fresh self-signed
// certificate, each message kept as it was received.
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "test/fake_http_server.h"
#include "test/process.h"

namespace quarvel::test {

class SmtpSink {
 public:
  // The script's folder: this header's own.
  explicit SmtpSink(const std::string& scriptDir) {
    WriteCertificate();
    port_ = FreePort();
    child_ = std::make_unique<ChildProcess>("/usr/bin/python3",
                                            std::vector<std::string>{scriptDir + "/smtp_sink.py", std::to_string(port_), dir_.Path()},
                                            dir_.Path());
    if (!Until([&] { return child_->OutputSoFar().find("smtp ready") != std::string::npos || !child_->Running(); }) ||
        !child_->Running())
      throw std::runtime_error("the SMTP sink did not start: " + child_->Stop(15).err);
  }
  ~SmtpSink() { child_->Stop(15); }

  int Port() const { return port_; }
  // Message n (from 1) as received, and its envelope (JSON text); waits for it.
  std::string Message(int n) { return Read(n, ".eml"); }
  std::string Envelope(int n) { return Read(n, ".json"); }
  bool Has(int n) const { return std::filesystem::exists(dir_.Path() + "/" + std::to_string(n) + ".json"); }

 private:
  template <class Done>
  static bool Until(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling for a file or a line, not a timing
    }
    return true;
  }
  std::string Read(int n, const char* suffix) {
    if (!Until([&] { return Has(n); })) throw std::runtime_error("no message " + std::to_string(n));
    std::ifstream in(dir_.Path() + "/" + std::to_string(n) + suffix, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(a.sin_port);
  }
  void WriteCertificate() {
    const auto [cert, key] = SelfSignedCertificate("localhost");
    FILE* k = std::fopen((dir_.Path() + "/key.pem").c_str(), "w");
    FILE* c = std::fopen((dir_.Path() + "/cert.pem").c_str(), "w");
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_X509(c, cert);
    std::fclose(k);
    std::fclose(c);
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace quarvel::test
