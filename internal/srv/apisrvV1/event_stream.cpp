/*
 * Turns an answer into an event stream and keeps the count of streams per user. StartEventStream
 * takes the user's place before it asks for the stream, gives it back if that throws, and
 * otherwise leaves the release to the stream's close handler.
 */
#include "internal/srv/apisrvV1/event_stream.h"

#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {

bool UserStreams::Open(const std::string& userId) {
  std::lock_guard lock(mutex_);
  // Adds a zero entry for a new user; the refusal below cannot leave it behind, as zero is under
  // the limit.
  std::size_t& count = open_[userId];
  if (count >= kMaxStreamsPerUser) return false;
  ++count;
  return true;
}

void UserStreams::Close(const std::string& userId) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(userId);
  if (it != open_.end() && --it->second == 0) open_.erase(it);
}

std::shared_ptr<http::Stream> StartEventStream(ApiServer& api, const http::Request& r, http::ResponseWriter& w) {
  const std::string userId = api.GetCaller(r).user.userId;
  if (!api.userStreams.Open(userId)) throw Error(ErrTooManyUserStreams);
  std::shared_ptr<http::Stream> stream;
  try {
    stream = w.StartStream();
  } catch (...) {
    api.userStreams.Close(userId);
    throw;
  }
  // The id is copied because the stream can outlive the request; the counter is held by reference,
  // so api must outlive the stream.
  stream->OnClose([&streams = api.userStreams, userId] { streams.Close(userId); });
  w.status = 200;
  w.headers.Set("Content-Type", "text/event-stream");
  w.headers.Set("Cache-Control", "no-cache");
  w.headers.Set("Connection", "keep-alive");
  w.headers.Set("X-Accel-Buffering", "no");
  return stream;
}

}  // namespace quarvel::apisrvV1
