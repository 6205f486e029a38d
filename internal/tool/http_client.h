#pragma once
// The one outbound HTTP client of the server (libcurl, included by http_client.cpp only).
// SendHttpRequest blocks the calling thread until the exchange is over: call it from a worker
// or execution thread, never from a network thread.
// - Redirects are followed up to maxRedirects; one more fails with "stopped after N redirects".
// - Proxies come from HTTP_PROXY, HTTPS_PROXY and NO_PROXY (upper case first, then lower case);
//   localhost, *.localhost and loopback addresses are never proxied.
// - HTTP/2 is used when a TLS server offers it.
// - The context's end (cancel or deadline) stops the transfer at once.
// - A body longer than maxBodySize stops the transfer as soon as it passes the limit.
// - Errors: a request that cannot be built (method, URL, header) fails CheckHttpRequest before
//   any traffic. A transport failure throws an Error whose text is
//   "<METHOD> <URL without user info, query and fragment>: <cause>" and whose Cause() is the
//   bare cause (ErrAborted when the context was cancelled, "Timeout" when its deadline passed,
//   ErrHttpTimeout when the request's own timeout passed).
//   An exception thrown by a body sink passes through unchanged. Every HTTP status is a
//   response, never an error.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/context.h"

namespace quarvel::tool {

// The cause of a transport error when the request's own timeout passed first.
inline const Sentinel ErrHttpTimeout{"HTTP request timed out"};

// How a request proves who sends it: HTTP Basic, or NTLM (a handshake that authenticates the
// connection, so such requests use HTTP/1.1; give them an HttpConnectionCache to keep it).
enum class HttpAuthType { None, Basic, Ntlm };

// Connections kept open from one request to the next, for a caller that sends a series of
// requests to one server. Used by one thread at a time; destroying it closes them.
class HttpConnectionCache {
 public:
  HttpConnectionCache();
  ~HttpConnectionCache();
  HttpConnectionCache(const HttpConnectionCache&) = delete;
  HttpConnectionCache& operator=(const HttpConnectionCache&) = delete;
  void* Handle() const { return share_; }  // the library's share handle

 private:
  void* share_;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // of the final response, in the order received
  std::string body;                 // empty when the request had a body sink

  // The first value of the header (name in any case); empty when absent.
  std::string Header(std::string_view name) const;
};

// Takes the body piece by piece as it arrives; response already holds the status and headers.
using HttpBodySink = std::function<void(const HttpResponse& response, std::string_view chunk)>;

// Every member has an initializer, so that designated initializers may leave any of them out.
struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  std::vector<HttpHeader> headers{};  // sent in order; a repeated name sends each value
  std::string body{};                 // sent when not empty
  std::chrono::milliseconds timeout{0};             // the whole exchange; 0: only the context bounds it
  std::chrono::milliseconds connectTimeout{30000};  // TCP connection and TLS handshake
  bool ignoreSslCert = false;
  bool followRedirects = true;
  int maxRedirects = 10;
  std::size_t maxBodySize = 0;  // the most body bytes taken (kept or given to the sink); 0: no limit
  HttpBodySink bodySink{};  // when set, the body goes there instead of into HttpResponse::body
  // When set, asked with the IP address of every peer connected to (the proxy's when one is
  // used; each redirect too) before the request goes out; false ends the transfer with the cause
  // "peer address refused".
  std::function<bool(const std::string& ip)> allowPeer{};
  HttpAuthType authType = HttpAuthType::None;
  std::string username{};  // with authType; NTLM takes "DOMAIN\\user" too
  std::string password{};
  HttpConnectionCache* connections = nullptr;  // none: the connection closes after the request
};

// Throws when the request cannot be sent as given: a method that is not an HTTP token, a URL
// that does not parse or is not http/https, a header name or value that would break the message.
void CheckHttpRequest(const HttpRequest& request);

// Sends the request and gives the final response (see the contract above).
HttpResponse SendHttpRequest(const Context& ctx, const HttpRequest& request);

// Limits applied to every request sent through it: the service holds one for its outbound calls;
// a caller that needs other limits holds its own. It has no state: any thread may use it.
struct HttpClient {
  std::chrono::milliseconds timeout{15000};  // the whole exchange
  std::size_t maxBodySize = std::size_t{16} << 20;

  // SendHttpRequest with the client's timeout and maxBodySize in place of the request's own:
  //   client.Send(ctx, {.method = "POST", .url = url, .headers = {{"Accept", "application/json"}}, .body = json})
  HttpResponse Send(const Context& ctx, HttpRequest request) const;
};

// The proxy URL SendHttpRequest uses for a URL of that scheme, host and port; empty: none.
std::string ProxyFor(std::string_view scheme, std::string_view host, int port);

// Percent-encodes text as one URL path segment: every byte but A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string UrlPathEscape(std::string_view segment);

// An application/x-www-form-urlencoded text of the fields, in the order given: the same escapes,
// and a blank as "+".
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace quarvel::tool
