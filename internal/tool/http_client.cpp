/*
 * Sends an HTTP or HTTPS request through libcurl and returns the final response or throws.
 * SendHttpRequest checks the request, picks a proxy from the environment, sets up an easy handle
 * and gives it to Run, which drives it until it finishes or the context ends. The libcurl
 * callbacks report through a Transfer on the sender's stack: they collect headers and body, or
 * note why they stopped the exchange, and SendHttpRequest turns those notes into errors after Run
 * returns. A connection cache can be shared between requests, and the escaping helpers build path
 * segments and form bodies.
 */
#include "internal/tool/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/error.h"

namespace quarvel::tool {
namespace {

// Sets libcurl up once per process, before the first easy handle. When the setup throws, call_once
// leaves the flag unset, so the next request tries again.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("Unable to initialise libcurl");
  });
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7f may have.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The result is a view into text, so it must not outlive the caller's buffer.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Method and header names must pass this test; it rejects the empty string, blanks, colons and
// line breaks, any of which would change how the request line or a header is read.
bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// --- URLs -------------------------------------------------------------------------------------

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Gives "" both for a part that the URL lacks and for a failed read. libcurl allocates value, so
// it is copied and then released with curl_free.
std::string GetPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return "";
  std::string out(value);
  curl_free(value);
  return out;
}

struct ParsedUrl {
  std::string scheme;
  std::string host;  // without the brackets of an IPv6 address
  int port = 0;
  std::string safe;  // for error texts: no user info, query or fragment
};

// The URL's own text never goes into the error: it may carry a token.
ParsedUrl ParseUrl(const std::string& text) {
  UrlHandle url(curl_url());
  if (!url) throw Error("Unable to parse the URL: out of memory");
  // With this flag the parser accepts schemes unknown to libcurl, so that the check below can
  // reject them with an error that names the scheme.
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) throw Error(std::string("Unable to parse the URL: ") + curl_url_strerror(rc));
  ParsedUrl parsed;
  parsed.scheme = Lower(GetPart(url.get(), CURLUPART_SCHEME));
  if (parsed.scheme != "http" && parsed.scheme != "https")
    throw Error("Unsupported protocol scheme \"" + parsed.scheme + "\"");
  parsed.host = Lower(GetPart(url.get(), CURLUPART_HOST));
  // An IPv6 host arrives in brackets: "[::1]" has 5 characters, and the 3 from index 1 give "::1",
  // the form that ParseIp reads.
  if (parsed.host.size() > 1 && parsed.host.front() == '[') parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
  if (parsed.host.empty()) throw Error("Unable to parse the URL: no host");
  // Without a port in the URL the flag gives the scheme's default, 443 for https, so NO_PROXY
  // entries with a port can be compared either way.
  parsed.port = std::atoi(GetPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  // Setting a part to null removes it. This comes after the host and port were read and leaves
  // scheme, host, port and path for the error texts.
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
    curl_url_set(url.get(), part, nullptr, 0);
  parsed.safe = GetPart(url.get(), CURLUPART_URL);
  return parsed;
}

// --- Proxies ----------------------------------------------------------------------------------

std::string Env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped), plus how many leading bits are the address.
struct Ip {
  std::array<unsigned char, 16> bytes{};
  int bits = 0;
};

bool ParseIp(const std::string& text, Ip& ip) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    ip.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    std::copy_n(reinterpret_cast<const unsigned char*>(&v4), 4, ip.bytes.begin() + 12);
    ip.bits = 128;
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::copy_n(reinterpret_cast<const unsigned char*>(&v6), 16, ip.bytes.begin());
    ip.bits = 128;
    return true;
  }
  return false;
}

bool IsV4(const Ip& ip) {
  static const std::array<unsigned char, 12> prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(prefix.begin(), prefix.end(), ip.bytes.begin());
}

// "a.b.c.d/n" or "x::y/n"; the prefix length is counted on the 16-byte form.
bool ParseCidr(const std::string& text, Ip& net) {
  const auto slash = text.find('/');
  if (slash == std::string::npos || !ParseIp(text.substr(0, slash), net)) return false;
  const std::string length = text.substr(slash + 1);
  // At most three digits, and nothing else, so atoi can neither overflow nor skip trailing text.
  if (length.empty() || length.size() > 3 || length.find_first_not_of("0123456789") != std::string::npos) return false;
  const int n = std::atoi(length.c_str());
  const int max = IsV4(net) ? 32 : 128;
  if (n > max) return false;
  net.bits = n + (128 - max);
  return true;
}

// Compares the first net.bits bits, highest bit of each byte first. An IPv4 "/12" has 108 bits:
// bytes 0 to 12 in full, then the top four bits of byte 13. With 0 bits everything matches.
bool Contains(const Ip& net, const Ip& ip) {
  for (int bit = 0; bit < net.bits; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((net.bytes[bit / 8] & mask) != (ip.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  Ip ip;
  if (!ParseIp(host, ip)) return false;
  Ip net;
  ParseCidr("127.0.0.0/8", net);
  Ip v6;
  ParseIp("::1", v6);
  return Contains(net, ip) || ip.bytes == v6.bytes;
}

// NO_PROXY: entries separated by commas; "*" matches every host; an IP address or CIDR range
// matches addresses; a domain name matches itself and its subdomains, ".name" or "*.name" its
// subdomains only; any entry but a CIDR range may end with ":port".
bool NoProxyMatches(const std::string& noProxy, const std::string& host, int port) {
  Ip hostIp;
  const bool hostIsIp = ParseIp(host, hostIp);
  std::string_view rest = noProxy;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string entry = Lower(Trim(rest.substr(0, comma)));
    // Moves past the entry before any continue below, so each round shortens the list and the loop
    // ends.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    Ip net;
    // Tried before the port is split off, since the colons of an IPv6 range would be taken for a
    // port separator. A range never falls through to the name rules.
    if (ParseCidr(entry, net)) {
      if (hostIsIp && Contains(net, hostIp)) return true;
      continue;
    }
    // Split ":port" unless the entry is a bare IPv6 address.
    int entryPort = 0;
    Ip ip;
    if (!ParseIp(entry, ip)) {
      const auto colon = entry.rfind(':');
      if (colon != std::string::npos) {
        // "[::1]:8080" splits at its last colon into port 8080 and "[::1]", which then loses its
        // brackets. Port 0 stands for any port.
        entryPort = std::atoi(entry.c_str() + colon + 1);
        entry.resize(colon);
      }
      if (entry.size() > 1 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    }
    if (entry.empty() || (entryPort != 0 && entryPort != port)) continue;
    if (ParseIp(entry, ip)) {
      // Compares bytes, not text, so different spellings of one IPv6 address match.
      if (hostIsIp && ip.bytes == hostIp.bytes) return true;
      continue;
    }
    if (entry.front() == '*') entry.erase(0, 1);
    // With a leading dot the host must be longer than the entry: ".example.com" (12 characters)
    // matches "a.example.com" but not "example.com" (11).
    if (entry.front() == '.') {
      if (host.size() > entry.size() && host.ends_with(entry)) return true;
    } else if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) {
      return true;
    }
  }
  return false;
}

// --- The transfer -----------------------------------------------------------------------------

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the libcurl callbacks and SendHttpRequest share for one request. The callbacks run inside
// Run on the sending thread, so no lock is needed. The pointers are borrowed and must stay valid
// until Run returns.
struct Transfer {
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse response;
  std::exception_ptr sinkError;
  std::size_t received = 0;  // body bytes
  bool tooLarge = false;     // the body passed request->maxBodySize
  bool peerRefused = false;  // request->allowPeer said no
};

// Called by libcurl once a connection is ready and before the request goes out on it, so a refused
// peer gets no request. An exception must not pass through libcurl's C code; one thrown by
// allowPeer counts as a refusal.
int OnConnected(void* user, char* peerIp, char* /*localIp*/, int /*peerPort*/, int /*localPort*/) {
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    if (transfer.request->allowPeer(peerIp != nullptr ? peerIp : "")) return CURL_PREREQFUNC_OK;
  } catch (...) {
  }
  transfer.peerRefused = true;
  return CURL_PREREQFUNC_ABORT;
}

// Called with one header line at a time. Returning anything but the full byte count makes libcurl
// end the transfer.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line = Trim(std::string_view(data, size * count));
  try {
    // Every response of the exchange (interim, redirect) starts with its status line.
    if (line.starts_with("HTTP/")) {
      // Drops the headers of the earlier response, so after a redirect only those of the final
      // answer remain.
      transfer.response.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      transfer.response.headers.push_back({std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
    }
  } catch (const std::bad_alloc&) {
    return 0;  // ends the transfer
  }
  return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
  const std::size_t limit = transfer.request->maxBodySize;
  // Written as a subtraction so that the sum cannot overflow; received never exceeds limit, so it
  // cannot wrap either. With limit 10 and 8 bytes received, a chunk of 3 is refused because 3 > 2,
  // and none of it is kept. A limit of 0 means no limit.
  if (limit != 0 && chunk.size() > limit - transfer.received) {
    transfer.tooLarge = true;
    return 0;
  }
  transfer.received += chunk.size();
  if (!transfer.request->bodySink) {
    try {
      transfer.response.body.append(chunk);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    return chunk.size();
  }
  try {
    // The sink sees the response while it is still arriving, so the status is filled in before
    // each call; the headers are there already, and body stays empty.
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    transfer.request->bodySink(transfer.response, chunk);
    return chunk.size();
  } catch (...) {
    // The exception cannot cross libcurl's C frames, so it is kept here and SendHttpRequest
    // rethrows it unchanged.
    transfer.sinkError = std::current_exception();
    return 0;  // a short count ends the transfer
  }
}

// curl_easy_setopt is variadic and reads the argument by the option's own type, with no
// conversion. T must therefore be exactly that type: long for numeric options (hence 1L and the
// casts), curl_off_t for the _LARGE ones.
template <class T>
void SetOpt(CURL* easy, CURLoption option, T value) {
  const CURLcode rc = curl_easy_setopt(easy, option, value);
  if (rc != CURLE_OK) throw Error(std::string("Unable to set up the HTTP request: ") + curl_easy_strerror(rc));
}

// Runs the transfer on a multi handle so that the context's end wakes the wait at once.
CURLcode Run(const Context& ctx, CURL* easy) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) throw Error("Unable to start the HTTP request");
  CURLcode result = CURLE_OK;
  {
    CURLM* handle = multi.get();
    // Destroyed before multi on every way out, and its destructor waits for a wake-up in progress
    // on another thread, so the handle is never used after its cleanup.
    const std::stop_callback wake(ctx.Token(), [handle] { curl_multi_wakeup(handle); });
    int running = 1;
    while (running > 0) {
      // Checked before each step. An end that comes between this check and the poll is not lost: a
      // wake-up sent early makes the next poll return at once.
      if (ctx.Done()) {
        curl_multi_remove_handle(multi.get(), easy);
        // SendHttpRequest catches either error and puts the method and URL in front. The context's
        // deadline gives the plain text "Timeout"; ErrHttpTimeout marks the time limits set on the
        // easy handle.
        throw Error(ctx.Cancelled() ? Error(serviceerror::ErrAborted) : Error("Timeout"));
      }
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) result = CURLE_FAILED_INIT;
      if (running == 0 || result != CURLE_OK) break;
      int waitMs = 1000;
      if (const auto deadline = ctx.Deadline()) {
        // Rounded up so that the last fraction of a millisecond does not become a series of zero
        // waits: 0.3 ms left waits 1 ms, 2500 ms left waits 1000, and a passed deadline waits 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now()).count();
        waitMs = static_cast<int>(std::clamp<long long>(left, 0, waitMs));
      }
      curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
    }
  }
  int queued = 0;
  // The transfer's own outcome arrives only as this message; curl_multi_perform reports just the
  // state of the multi handle. It is read before the handle is removed, because removal makes the
  // message invalid.
  while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

}  // namespace

HttpConnectionCache::HttpConnectionCache() : share_(curl_share_init()) {
  if (share_ == nullptr || curl_share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
    // The destructor does not run when a constructor throws, so the share is released here;
    // libcurl accepts a null one.
    curl_share_cleanup(static_cast<CURLSH*>(share_));
    throw Error("Unable to create an HTTP connection cache");
  }
}

HttpConnectionCache::~HttpConnectionCache() { curl_share_cleanup(static_cast<CURLSH*>(share_)); }

// Ignores case and gives the first match when a name occurs more than once. The result "" means
// either no such header or an empty one.
std::string HttpResponse::Header(std::string_view name) const {
  const std::string wanted = Lower(name);
  for (const HttpHeader& header : headers)
    if (Lower(header.name) == wanted) return header.value;
  return "";
}

void CheckHttpRequest(const HttpRequest& request) {
  if (!IsToken(request.method)) throw Error("Invalid HTTP method \"" + request.method + "\"");
  // Called for its exceptions only; the parsed parts are dropped.
  ParseUrl(request.url);
  for (const HttpHeader& header : request.headers) {
    if (!IsToken(header.name)) throw Error("Invalid HTTP header name \"" + header.name + "\"");
    // The explicit length 3 keeps the NUL in the set. A line break would start another header, and
    // a NUL would cut the value short when it goes to libcurl as a C string.
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw Error("Invalid value of the HTTP header \"" + header.name + "\"");
  }
}

// Takes the request by value because the client's timeout and body limit replace whatever the
// caller had set in it.
HttpResponse HttpClient::Send(const Context& ctx, HttpRequest request) const {
  request.timeout = timeout;
  request.maxBodySize = maxBodySize;
  return SendHttpRequest(ctx, request);
}

// Gives the proxy's URL or "" for a direct connection. Loopback hosts go direct whatever the
// environment says. Every scheme but "https" uses the HTTP_PROXY pair, and a proxy given without a
// scheme is taken as http.
std::string ProxyFor(std::string_view scheme, std::string_view host, int port) {
  const std::string lowerHost = Lower(host);
  if (IsLoopback(lowerHost)) return "";
  std::string proxy = scheme == "https" ? Env("HTTPS_PROXY", "https_proxy") : Env("HTTP_PROXY", "http_proxy");
  if (proxy.empty() || NoProxyMatches(Env("NO_PROXY", "no_proxy"), lowerHost, port)) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

namespace {

// Every byte but A-Z a-z 0-9 - . _ ~ becomes %XX; with spaceAsPlus a blank becomes "+".
std::string percentEscape(std::string_view text, bool spaceAsPlus) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up give a valid index: 0xC3 becomes "%C3" from hex[12] and
    // hex[3].
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0f];
    }
  }
  return out;
}

}  // namespace

// For one segment, not a whole path: a "/" inside it becomes "%2F".
std::string UrlPathEscape(std::string_view segment) { return percentEscape(segment, false); }

// Keeps the order and any repeated keys: a = "x y", b = "1&2" gives "a=x+y&b=1%262". Every field
// adds at least "=", so a non-empty out means that a separator is due.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    out += percentEscape(key, true);
    out += '=';
    out += percentEscape(value, true);
  }
  return out;
}

HttpResponse SendHttpRequest(const Context& ctx, const HttpRequest& request) {
  CheckHttpRequest(request);
  GlobalInit();
  const ParsedUrl url = ParseUrl(request.url);
  // Builds errors whose text has the method, the URL without its private parts and the cause. The
  // nested exception holds the cause alone, tied to the sentinel if one is given, so callers can
  // test for it.
  const auto fail = [&](const std::string& cause, const Sentinel* sentinel = nullptr) {
    return Error(request.method + " " + url.safe + ": " + cause,
                 std::make_exception_ptr(sentinel ? Error(*sentinel, cause) : Error(cause)));
  };

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) throw fail("out of memory");
  CURL* easy = handle.get();
  Transfer transfer;
  transfer.easy = easy;
  transfer.request = &request;
  char errorText[CURL_ERROR_SIZE] = {};

  SetOpt(easy, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  SetOpt(easy, CURLOPT_NOSIGNAL, 1L);
  SetOpt(easy, CURLOPT_ERRORBUFFER, errorText);
  SetOpt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are held to the same two schemes, so a server cannot send the client on to another
  // protocol.
  SetOpt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  SetOpt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  SetOpt(easy, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
  // NTLM authenticates a connection rather than a request, which HTTP/2 does not support.
  // Otherwise HTTP/2 is offered over TLS only, and plain http stays on 1.1.
  SetOpt(easy, CURLOPT_HTTP_VERSION,
         static_cast<long>(request.authType == HttpAuthType::Ntlm ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS));
  if (request.authType != HttpAuthType::None) {
    SetOpt(easy, CURLOPT_HTTPAUTH, request.authType == HttpAuthType::Ntlm ? CURLAUTH_NTLM : CURLAUTH_BASIC);
    SetOpt(easy, CURLOPT_USERNAME, request.username.c_str());
    SetOpt(easy, CURLOPT_PASSWORD, request.password.c_str());
  }
  // The multi handle in Run lives for one request and its connections go with it; the share keeps
  // them for the next request with the same cache.
  if (request.connections) SetOpt(easy, CURLOPT_SHARE, static_cast<CURLSH*>(request.connections->Handle()));
  SetOpt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  SetOpt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  SetOpt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  SetOpt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  SetOpt(easy, CURLOPT_TCP_KEEPINTVL, 30L);
  SetOpt(easy, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  if (request.ignoreSslCert) {
    SetOpt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    SetOpt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // The proxy is chosen here; libcurl's own reading of the environment is switched off.
  const std::string proxy = ProxyFor(url.scheme, url.host, url.port);
  SetOpt(easy, CURLOPT_PROXY, proxy.c_str());
  SetOpt(easy, CURLOPT_NOPROXY, "");
  // Keeps a proxy's answer to CONNECT away from OnHeader, which would otherwise store its headers
  // as the response's.
  SetOpt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  if (request.method == "GET") {
    SetOpt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    SetOpt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    SetOpt(easy, CURLOPT_POST, 1L);
  } else {
    // Changes only the method's name; a body, if there is one, is attached further down.
    SetOpt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  bool hasContentType = false;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  const auto addHeader = [&](const std::string& line) {
    // Append returns the head of the list, which is the same pointer once the list has an entry.
    // Hence release before reset: reset alone would free the list just extended. On failure the
    // old list is still owned.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) throw fail("out of memory");
    headers.release();
    headers.reset(next);
  };
  for (const HttpHeader& header : request.headers) {
    hasContentType = hasContentType || Lower(header.name) == "content-type";
    // libcurl treats "Name:" as an order to leave the header out; "Name;" is its form for sending
    // one with an empty value.
    addHeader(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // A POST comes here even with an empty body; without the fields set, libcurl would ask its read
  // callback, by default standard input, for the data.
  if (!request.body.empty() || request.method == "POST") {
    SetOpt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // libcurl keeps the pointer and makes no copy, so request.body must stay unchanged until Run
    // returns. The size set above lets the body contain NUL bytes.
    SetOpt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
    // Setting the fields turned the request into a POST; this restores the name for a GET with a
    // body.
    if (request.method == "GET") SetOpt(easy, CURLOPT_CUSTOMREQUEST, "GET");
    if (!hasContentType) addHeader("Content-Type:");  // no form type unless the caller names one
  }
  SetOpt(easy, CURLOPT_HTTPHEADER, headers.get());
  SetOpt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  SetOpt(easy, CURLOPT_HEADERDATA, &transfer);
  SetOpt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  SetOpt(easy, CURLOPT_WRITEDATA, &transfer);
  if (request.allowPeer) {
    SetOpt(easy, CURLOPT_PREREQFUNCTION, OnConnected);
    SetOpt(easy, CURLOPT_PREREQDATA, &transfer);
  }

  CURLcode result = CURLE_OK;
  try {
    result = Run(ctx, easy);
  } catch (const Error& e) {
    throw Error(request.method + " " + url.safe + ": " + e.Text(), std::current_exception());
  }
  // The callbacks' notes come before result: a stop they asked for reaches result only as a
  // general libcurl error, which would hide the reason.
  if (transfer.sinkError) std::rethrow_exception(transfer.sinkError);
  if (transfer.peerRefused) throw fail("peer address refused");
  if (transfer.tooLarge) throw fail("response body larger than " + std::to_string(request.maxBodySize) + " bytes");
  if (result == CURLE_TOO_MANY_REDIRECTS) throw fail("stopped after " + std::to_string(request.maxRedirects) + " redirects");
  if (result != CURLE_OK)
    throw fail(errorText[0] != '\0' ? errorText : curl_easy_strerror(result),
               result == CURLE_OPERATION_TIMEDOUT ? &ErrHttpTimeout : nullptr);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return.
  return std::move(transfer.response);
}

}  // namespace quarvel::tool
