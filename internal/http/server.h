#pragma once
// The HTTP/1.1 server: network threads read and write asynchronously, handlers run on a separate
// pool of worker threads (they may block on the database), keep-alive, streamed answers.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "internal/http/response.h"
#include "internal/tool/log.h"

namespace quarvel::http {

struct ServerOptions {
  std::string address;                  // "" listens on every interface
  int port = 0;                         // 0: any free port (see Server::Port)
  std::chrono::seconds readTimeout{0};  // for a whole request, counted from the wait for it; 0: none
  std::size_t bodyLimit = 64 << 20;
  int networkThreads = 0;               // 0: the core count, at least 2
  int workerThreads = 0;                // 0: twice the core count, at least 4
  std::size_t streamQueueLimit = 4 << 20;  // bytes a stream may hold for a slow client before it is cut
  // Requests whose whole handling never blocks (e.g. Router::RunsInline): handled on the network
  // thread, which saves the hop to a worker and back. Everything else goes to the workers.
  std::function<bool(const Request&)> runsInline;
};

class Server {
 public:
  Server(ServerOptions options, Handler handler, tool::Logger logger = tool::DefaultLogger().With({"origin", "http"}));
  // Shuts down at once when still running.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket; throws quarvel::Error with the system's text (port in use, no permission).
  void Bind();
  // The bound port.
  int Port() const;
  // Starts the threads and accepts connections; returns at once.
  void Start();
  // Stops accepting, closes idle connections at once, ends open streams, lets requests in
  // progress finish until the deadline, then closes everything and joins every thread.
  void Shutdown(std::chrono::steady_clock::duration deadline);

  struct Impl;  // opaque: the network side lives in server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvel::http
