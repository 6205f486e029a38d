#pragma once
// Reads one request from the bytes of a connection as they arrive. Hostile input gives a status to
// answer, never an exception and never unbounded memory:
//   - a head (request line and header fields) over kHeadLimit bytes, and a chunk line or trailer
//     section over it: 431;
//   - bad syntax; a Transfer-Encoding that does not end in "chunked", or one beside a Content-Length;
//     two different Content-Lengths; an HTTP/1.1 request without exactly one Host: 400;
//   - a body over the limit set once the head is known: 413 (the caller refuses a declared length
//     before reading any of the body).
// After any failure the connection must close: the framing of what follows is unknown.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "internal/http/request.h"

namespace quarvel::http {

class RequestParser {
 public:
  static constexpr std::size_t kHeadLimit = 64 << 10;

  RequestParser();
  ~RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // Parses what it can of the bytes; returns how many it used. Keep the rest, add what arrives
  // next, and call again. Stops after the head, so that the body limit can be set.
  std::size_t Put(std::string_view data);
  bool HeadDone() const;
  bool Done() const;
  // 0 while the request is well formed; else the status to answer (400, 413 or 431).
  int Failure() const;

  // Known once the head is done.
  unsigned Version() const;
  bool KeepAlive() const;
  std::optional<std::uint64_t> ContentLength() const;  // none for a chunked body
  bool HasBody() const;
  // The largest body accepted; set it once the head is done, before the body is put.
  void SetBodyLimit(std::uint64_t limit);

  // The method, the target (as sent: SetTarget checks it), the header fields, then the body.
  Request& Get();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvel::http
