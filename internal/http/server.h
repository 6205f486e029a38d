#pragma once
// The HTTP/1.1 server: network threads read and write asynchronously, handlers run on a separate
// pool of worker threads (they may block on the database), keep-alive, streamed answers, answers
// held back on a timer until their ResponseWriter::notBefore.
// Whatever a client sends, the server answers or closes the connection and goes on: a handler that
// throws gets a 500, malformed or oversized input a 400, 413 or 431 (see RequestParser).
// Every answer carries "Date".
//
// Who writes an answer: each connection has a strand (its network side, one thread at a time),
// and a request that may block goes to a worker. The worker writes the answer itself when the
// socket takes it whole at once (the socket never blocks), and then starts reading the next
// request, so that a short answer costs no trip back to a network thread. Anything the worker
// cannot finish at once is the strand's: the rest of an answer the socket did not take, a
// stream, an answer held back until its notBefore. Strand work that may run while a worker
// holds the connection (a stop, an eviction, the watch below) and the worker's answer take the
// connection's hand-off lock, so that they never touch the socket at once.
//
// A request handled by a worker carries a context (Request::ctx) that ends when the client goes
// away meanwhile (the connection ends or fails), so that the handler's queries stop; a client
// that only half-closes its side counts as gone.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "internal/http/response.h"
#include "internal/service/serviceerror/error.h"
#include "internal/tool/log.h"

namespace quarvel::http {

struct ServerOptions {
  std::string address;                  // "" listens on every interface
  int port = 0;                         // 0: any free port (see Server::Port)
  // For a whole request, counted from its first byte; also how long a connection may wait for its
  // next request. 0: none. Streams being written are never cut.
  std::chrono::seconds readTimeout{0};
  // For the request line and header fields, counted from their first byte; 0: none.
  std::chrono::seconds headTimeout{30};
  // The largest body of a request, decided from its head (e.g. Router::BodyLimitOf); empty:
  // kDefaultBodyLimit. A longer declared body is refused unread: the handler gets the request with
  // bodyTooLarge set, and the connection closes after the answer.
  std::function<std::size_t(const Request&)> bodyLimit;
  // Bytes of all the bodies being read or handled at once; a body beyond it is answered 503 at once.
  std::size_t bodyBudget = 256 << 20;
  // Open connections; at the ceiling the connection idle for longest is closed for a new one, and
  // with none idle the new one is answered 503 service_unavailable and closed. Streams, and
  // requests whose head or body is still arriving, hold at most half of them, so that the rest
  // stays for short requests: beyond that a request is answered 503 and StartStream throws
  // ErrStreamSlotsFull. 0: from the descriptor limit, leaving room for the rest of the process.
  std::size_t maxConnections = 0;
  int networkThreads = 0;               // 0: the core count, at least 2
  int workerThreads = 0;                // 0: twice the core count, at least 4
  std::size_t streamQueueLimit = 4 << 20;  // bytes a stream may hold for a slow client before it is cut
  // Requests whose whole handling never blocks (e.g. Router::RunsInline): handled on the network
  // thread, which saves the hop to a worker and back. Everything else goes to the workers.
  std::function<bool(const Request&)> runsInline;
};

// Thrown by ResponseWriter::StartStream when streams and requests still arriving hold their share
// of the connections (see ServerOptions::maxConnections).
inline const Sentinel ErrStreamSlotsFull{"Too many open streams on the server"};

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
  // Stops accepting, closes at once the connections without a complete request head, ends open
  // streams, lets requests in progress finish until the deadline, then closes everything and joins
  // every thread.
  void Shutdown(std::chrono::steady_clock::duration deadline);

  struct Impl;  // opaque: the network side lives in server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvel::http
