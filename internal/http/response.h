#pragma once
// What a handler answers, and the handler and middleware types.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/http/request.h"

namespace quarvel::http {

// The body of a streamed answer (server-sent events, live log tails). Thread-safe: any thread
// may push and close. Each push goes out as one chunk (what is queued goes out in one write);
// pushing never blocks on the client.
class Stream {
 public:
  virtual ~Stream() = default;
  // Queues data for the client; false when the stream has ended (the data is dropped). When the
  // client falls too far behind, the stream is cut and every later push gives false.
  virtual bool Push(std::string_view data) = 0;
  // Ends the stream once what is queued has gone out.
  virtual void Close() = 0;
  virtual bool Closed() const = 0;
  // Bytes queued and not yet written to the client.
  virtual std::size_t QueuedBytes() const = 0;
  // Runs once when the stream has ended, whatever the reason (Close, client gone, cut for
  // falling behind, server stop), on a network thread: keep it short and never block in it.
  // On a stream that has already ended it runs at once, in the caller's thread. Each callback
  // registered runs, in the order of registration.
  virtual void OnClose(std::function<void()> callback) = 0;
  // Runs work once on a worker thread after the delay (a keep-alive, a file poll), unless the
  // stream has ended by then; no thread waits meanwhile. A stream has one such timer: a later
  // call replaces a pending one. Work may push, close and call After again.
  virtual void After(std::chrono::steady_clock::duration delay, std::function<void()> work) = 0;
};

// Filled by the handler; the server sends it when the handler returns.
class ResponseWriter {
 public:
  using StreamStarter = std::function<std::shared_ptr<Stream>(ResponseWriter&)>;

  ResponseWriter() = default;
  explicit ResponseWriter(StreamStarter starter) : starter_(std::move(starter)) {}

  int status = 200;
  Headers headers;
  std::string body;
  // The answer goes out no earlier than this (e.g. a throttled failed login). The connection
  // waits on a timer, holding no thread, and closes after the answer.
  std::chrono::steady_clock::time_point notBefore{};

  void Write(std::string_view data) { body.append(data); }

  // Turns the answer into a stream: status and headers are sent as they are when the handler
  // returns, the body is ignored, and the stream's pushes follow. Without a length the body is
  // chunked, one chunk a push; with one, the answer carries that Content-Length and the pushes go
  // out as they are: they must add up to it (a stream closed short ends the connection, which
  // the client sees as a cut body). Calling it again gives the same stream.
  std::shared_ptr<Stream> StartStream(std::optional<std::size_t> length = std::nullopt);
  // False for an answer that cannot be streamed (one built outside a server).
  bool CanStream() const { return static_cast<bool>(starter_); }
  bool Streaming() const { return stream_ != nullptr; }
  const std::shared_ptr<Stream>& GetStream() const { return stream_; }

 private:
  StreamStarter starter_;
  std::shared_ptr<Stream> stream_;
};

using Handler = std::function<void(Request&, ResponseWriter&)>;
// Wraps a handler, e.g. to authenticate before it runs.
using Middleware = std::function<Handler(Handler next)>;

// Answers status with a plain-text body: "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff".
void WriteTextError(ResponseWriter& w, int status, std::string_view text);

}  // namespace quarvel::http
