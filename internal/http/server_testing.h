#pragma once
// Test helpers: a server on a free loopback port, and a raw client for what an HTTP library hides.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "internal/http/server.h"

namespace quarvel::http::testing {

inline std::unique_ptr<Server> StartServer(Handler handler, ServerOptions options = {}) {
  options.address = "127.0.0.1";
  auto server = std::make_unique<Server>(std::move(options), std::move(handler));
  server->Start();
  return server;
}

// One TCP connection with a receive timeout, so that a failing test never hangs.
class RawClient {
 public:
  explicit RawClient(int port, int timeoutMs = 5000) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect failed");
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Send(const std::string& data) {
    if (::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size()))
      throw std::runtime_error("send failed");
  }

  // Reads until the text appears in what was received; false on close or timeout.
  bool ReadUntil(const std::string& text) {
    while (received_.find(text) == std::string::npos)
      if (!ReadSome()) return false;
    return true;
  }

  // Reads until the peer closes or resets the connection; false on timeout.
  bool ReadToEnd() {
    for (;;) {
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0) return false;
      received_.append(buf, static_cast<std::size_t>(n));
    }
  }

  const std::string& Received() const { return received_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // One read; false on close or timeout.
  bool ReadSome() {
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    received_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int fd_;
  std::string received_;
};

}  // namespace quarvel::http::testing
