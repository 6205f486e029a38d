/*
 * Builds a Request from connection bytes through a Boost.Beast parser that calls back for the
 * request line, the fields and the body. Put feeds it, first only to the end of the head, then,
 * once the caller has set the body limit, through the body. The callbacks enforce limits and
 * framing rules by setting an error code, which Put turns into a lasting status of 400, 413 or
 * 431. After that Put uses no more bytes.
 */
#include "internal/http/request_parser.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace quarvel::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

class Parser final : public bhttp::basic_parser<true> {
 public:
  Parser() {
    header_limit(static_cast<std::uint32_t>(RequestParser::kHeadLimit));
    body_limit(boost::none);  // checked here, against the limit of the route
  }

  Request request;
  // Zero until SetBodyLimit is called, so any body bytes put before that are refused.
  std::uint64_t limit = 0;
  unsigned version = 11;
  int hosts = 0;
  bool transferEncoding = false;
  bool headDone = false;
  std::size_t trailerBytes = 0;

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int v,
                       beast::error_code&) override {
    request.method = std::string(method);
    request.target = std::string(target);
    version = static_cast<unsigned>(v);
  }

  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override { ec = bhttp::error::bad_version; }

  void on_field_impl(bhttp::field name, beast::string_view nameText, beast::string_view value,
                     beast::error_code& ec) override {
    if (headDone) {  // a trailer field: bounded like the head, otherwise not used
      trailerBytes += nameText.size() + value.size();
      if (trailerBytes > RequestParser::kHeadLimit) ec = bhttp::error::header_limit;
      return;
    }
    if (name == bhttp::field::host) ++hosts;
    if (name == bhttp::field::transfer_encoding) transferEncoding = true;
    request.headers.Add(nameText, value);
  }

  // From here on, on_field_impl takes fields for trailers. headDone is set even when a check below
  // fails, so callers must look at Failure as well as HeadDone. HTTP/1.0 may lack a Host, but two
  // are refused in either version.
  void on_header_impl(beast::error_code& ec) override {
    headDone = true;
    // Any coding but a final "chunked" leaves the body's end unknown: it must never be read
    // as the next request.
    if (transferEncoding && !chunked()) ec = bhttp::error::bad_transfer_encoding;
    else if (hosts > 1 || (version >= 11 && hosts == 0)) ec = bhttp::error::bad_field;
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code& ec) override {
    // A chunked body has no length here and is measured piece by piece. Reserving only after the
    // check keeps a declared length from claiming more memory than the limit.
    if (length && *length > limit) ec = bhttp::error::body_limit;
    else if (length) request.body.reserve(static_cast<std::size_t>(*length));
  }

  std::size_t on_body_impl(beast::string_view data, beast::error_code& ec) override {
    // The body never grows past limit, so the subtraction cannot wrap as long as the limit is not
    // lowered meanwhile. With a limit of 100 and 90 bytes held, 10 more pass and 11 fail.
    if (data.size() > limit - request.body.size()) {
      ec = bhttp::error::body_limit;
      return 0;
    }
    request.body.append(data.data(), data.size());
    return data.size();
  }

  void on_chunk_header_impl(std::uint64_t size, beast::string_view extensions, beast::error_code& ec) override {
    // Refuses a chunk by its declared size, before its data arrives. Comparing with the room left
    // avoids the overflow that adding a huge size to the body length could cause.
    if (extensions.size() > RequestParser::kHeadLimit) ec = bhttp::error::header_limit;
    else if (size > limit - request.body.size()) ec = bhttp::error::body_limit;
  }

  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view data, beast::error_code& ec) override {
    return on_body_impl(data, ec);
  }

  void on_finish_impl(beast::error_code&) override {}
};

}  // namespace

struct RequestParser::Impl {
  Parser parser;
  int failure = 0;
};

RequestParser::RequestParser() : impl_(std::make_unique<Impl>()) {}
RequestParser::~RequestParser() = default;

std::size_t RequestParser::Put(std::string_view data) {
  Parser& parser = impl_->parser;
  // The head alone in one call; the body as far as the bytes go (one chunk a step).
  const bool inBody = parser.headDone;
  std::size_t total = 0;
  // Ends with the request, so the bytes of a following one stay unused and with the caller.
  while (impl_->failure == 0 && total < data.size() && !parser.is_done()) {
    beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::const_buffer(data.data() + total, data.size() - total), ec);
    total += used;
    if (ec == bhttp::error::need_more) {
      // A chunk line or a trailer section is looked for in what is kept: bound it like a head.
      if (data.size() - total > kHeadLimit) impl_->failure = 431;
      break;
    }
    if (ec == bhttp::error::header_limit) impl_->failure = 431;
    else if (ec == bhttp::error::body_limit) impl_->failure = 413;
    else if (ec) impl_->failure = 400;
    // inBody was read before the loop, so the call that completes the head stops here even if body
    // bytes are waiting. The test for zero keeps a step without progress from looping forever.
    if (!inBody || used == 0) break;
  }
  return total;
}

bool RequestParser::HeadDone() const { return impl_->parser.headDone; }
bool RequestParser::Done() const { return impl_->parser.is_done(); }
int RequestParser::Failure() const { return impl_->failure; }
unsigned RequestParser::Version() const { return impl_->parser.version; }
bool RequestParser::KeepAlive() const { return impl_->parser.keep_alive(); }

std::optional<std::uint64_t> RequestParser::ContentLength() const {
  const auto length = impl_->parser.content_length();
  return length ? std::optional<std::uint64_t>(*length) : std::nullopt;
}

// Meaningful between the end of the head and the end of the body: a request without a body is done
// as soon as its head is.
bool RequestParser::HasBody() const { return !impl_->parser.is_done(); }

void RequestParser::SetBodyLimit(std::uint64_t limit) { impl_->parser.limit = limit; }

Request& RequestParser::Get() { return impl_->parser.request; }

}  // namespace quarvel::http
