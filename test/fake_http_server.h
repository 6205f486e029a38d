#pragma once
// A fake of an outside HTTP service for tests: a cpp-httplib server (plain or TLS) on a free
// loopback port, serving on its own thread from Start() until it is destroyed.
#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quarvel::test {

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
