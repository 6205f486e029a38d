#pragma once
// Server-sent events as the execution event stream and the live log tails write them.
#include <memory>
#include <string_view>

#include "internal/http/response.h"

namespace quarvel::apisrvV1 {

// The comment that keeps an idle stream open; clients ignore it.
inline constexpr std::string_view kKeepAlive = ": \n\n\n";

// Sets the event-stream headers and turns the answer into a stream.
std::shared_ptr<http::Stream> StartEventStream(http::ResponseWriter& w);

}  // namespace quarvel::apisrvV1
