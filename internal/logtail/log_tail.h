#pragma once
// The live tail of a log file as server-sent events, for a streamed answer. A tail sends the new
// whole lines of its file once a second as one message of "data:" lines, turns the empty line
// that ends a finished log into a "close" event, and keeps the stream open with a keep-alive
// each second the file does not grow. It holds back a last line without its line end until the
// line is complete, and starts again from the beginning, at the path, when the file shrinks or
// is replaced. The stream's timer drives the polls (Stream::After): no thread waits for them.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/http/response.h"
#include "internal/tool/log.h"

namespace quarvel::logtail {

// The comment that keeps an idle event stream open; clients ignore it.
inline constexpr std::string_view kKeepAlive = ": \n\n\n";
// How often a tail looks at its file once it has sent all of it.
inline constexpr std::chrono::seconds kPollPeriod{1};
// Bytes read from the file per turn; what is left is read at once while the client keeps up, so
// that a long log reaches a slow reader without piling up in memory: a tail whose client stops
// reading holds about twice this (queued, and being written).
inline constexpr std::size_t kReadBudget = 64 << 10;
// How long a tail waits for a client that has kReadBudget queued before it reads more.
inline constexpr std::chrono::milliseconds kBackOff{100};

// Starts tailing the file at path, open as fd (taken over: closed when the tail ends), into the
// stream; the first turn runs at once, on the caller's thread, the next ones on the stream's
// timer until the stream ends. A file that cannot be read, or a line longer than
// logline::kMaxLineSize, ends the stream (after the lines before it); failure starts the ERROR
// line logged then.
void StartLogTail(std::shared_ptr<http::Stream> stream, std::string path, int fd, tool::Logger log, std::string failure);

}  // namespace quarvel::logtail
