#pragma once
// Server-sent events as the execution event stream and the live log tails write them, and the
// count of the streams each user holds open.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/http/response.h"
#include "internal/logtail/log_tail.h"
#include "internal/service/serviceerror/error.h"

namespace quarvel::apisrvV1 {

class ApiServer;

// The comment that keeps an idle stream open, the same for event streams and log tails.
using logtail::kKeepAlive;

// Event streams and live log tails that one user may hold open at once: each takes a connection,
// and memory for what its client has not read yet.
inline constexpr std::size_t kMaxStreamsPerUser = 32;

// Raised by StartEventStream for a user who holds kMaxStreamsPerUser streams already.
inline const Sentinel ErrTooManyUserStreams{"Too many open streams for this user"};

// The open streams of each user.
class UserStreams {
 public:
  // Counts one more open stream of the user; false, counting nothing, when the user holds
  // kMaxStreamsPerUser already.
  bool Open(const std::string& userId);
  // One stream of the user has ended.
  void Close(const std::string& userId);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> open_;  // only users with an open stream
};

// Sets the event-stream headers and turns the answer into a stream, counted among the caller's
// open streams until it ends. Throws ErrTooManyUserStreams when the caller holds too many, and
// http::ErrStreamSlotsFull when the server does.
std::shared_ptr<http::Stream> StartEventStream(ApiServer& api, const http::Request& r, http::ResponseWriter& w);

}  // namespace quarvel::apisrvV1
