/*
 * Runs the HTTP client against small servers on loopback and checks what comes back: the response,
 * the exact error text, the time taken, or what the server saw. Most cases build a request with
 * Get, change one or two members and send it, through HttpClient where the client's own limits
 * matter and through SendHttpRequest elsewhere. Server handlers run on threads of their own, so
 * whatever they share with the test body is guarded by a mutex or atomic. Cases that depend on
 * proxy variables hold a ProxyEnv, because the environment belongs to the whole process.
 */
#include "internal/tool/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"
#include "test/fake_http_server.h"

namespace quarvel::tool {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;

// Clears the proxy variables for one test and restores them afterwards.
class ProxyEnv {
 public:
  // Copies each value before unsetting the variable, since the pointer from getenv does not
  // survive that. An unset variable is saved as nullopt, which keeps it apart from one that is set
  // but empty.
  ProxyEnv() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~ProxyEnv() {
    // A variable that was unset at the start is removed again rather than set to an empty text.
    for (const auto& [name, value] : saved_) value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  // Only the names in kNames are put back by the destructor, so a test that sets another one must
  // add it there.
  void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* kNames[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"};
  // The name pointers refer to string literals, so they stay valid for the life of the object.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Everything but the URL keeps its default: no timeout, up to ten redirects, no body limit.
HttpRequest Get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

// Turns the outcome into a text, so that one comparison covers both the failure and its wording; a
// request that succeeds shows up as "no error". Exceptions of other types pass through and fail
// the test.
std::string SendError(const Context& ctx, const HttpRequest& request) {
  try {
    SendHttpRequest(ctx, request);
  } catch (const Error& e) {
    return e.Text();
  }
  return "no error";
}

TEST(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  FakeHttpServer server;
  struct Seen {
    std::string method, body, contentType;
    std::size_t repeated = 0;
  };
  // The handler writes seen on a server thread while the loop below reads it, so both sides take
  // this lock.
  std::mutex m;
  Seen seen;
  const auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    seen = {req.method, req.body, req.get_header_value("Content-Type"), req.get_header_value_count("X-Twice")};
    res.set_header("X-Reply", "yes");
    res.set_content("answer", "text/plain");
  };
  server->Get("/echo", record);
  server->Post("/echo", record);
  server->Put("/echo", record);
  server->Patch("/echo", record);
  server->Delete("/echo", record);
  server.Start();

  for (const std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    HttpRequest request = Get(server.Url() + "/echo");
    request.method = method;
    // The same name twice must arrive as two headers, neither merged nor replaced; the handler
    // counts them in repeated.
    request.headers = {{"X-Twice", "1"}, {"X-Twice", "2"}};
    request.body = method == "GET" ? "" : "{\"a\":1}";
    const HttpResponse response = HttpClient().Send(Context(), request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "answer");
    // Asked in lower case although the server sends "X-Reply", which covers the lookup in any
    // case.
    EXPECT_EQ(response.Header("x-reply"), "yes");
    std::lock_guard lock(m);
    EXPECT_EQ(seen.method, method);
    EXPECT_EQ(seen.body, request.body);
    EXPECT_EQ(seen.repeated, 2u);
    EXPECT_EQ(seen.contentType, "");  // no form type made up for a body
  }
}

// "/hop/N" needs exactly N redirects to reach "end". From /hop/10 the tenth redirect lands on
// /hop/0 and succeeds; from /hop/11 the tenth lands on /hop/1, whose answer would be the eleventh,
// so the request fails. The error names the URL first asked for, not the hop where it stopped.
TEST(HttpClientTest, FollowsTenRedirectsAndRefusesTheEleventh) {
  FakeHttpServer server;
  server->Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) return res.set_content("end", "text/plain");
    res.set_redirect("/hop/" + std::to_string(left - 1));
  });
  server.Start();

  const HttpResponse followed = SendHttpRequest(Context(), Get(server.Url() + "/hop/10"));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "end");
  EXPECT_EQ(followed.Header("Location"), "");  // headers of the final answer only

  EXPECT_EQ(SendError(Context(), Get(server.Url() + "/hop/11")),
            "GET " + server.Url() + "/hop/11: stopped after 10 redirects");

  HttpRequest notFollowed = Get(server.Url() + "/hop/1");
  notFollowed.followRedirects = false;
  const HttpResponse redirect = SendHttpRequest(Context(), notFollowed);
  // With following switched off the redirect itself is the response, with its status and Location
  // intact and no error.
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.Header("Location"), "/hop/0");
}

// The peer check sees the address of every request's connection, redirects included; a refusal
// ends the transfer before the request is sent.
TEST(HttpClientTest, PeerCheckIsAskedBeforeEachRequest) {
  FakeHttpServer server;
  std::atomic<int> served = 0;
  server->Get("/from", [&](const httplib::Request&, httplib::Response& res) { ++served, res.set_redirect("/to"); });
  server->Get("/to", [&](const httplib::Request&, httplib::Response& res) { ++served, res.set_content("ok", "text/plain"); });
  server.Start();

  std::vector<std::string> asked;
  HttpRequest allowed = Get(server.Url() + "/from");
  allowed.allowPeer = [&](const std::string& ip) { return asked.push_back(ip), true; };
  EXPECT_EQ(SendHttpRequest(Context(), allowed).body, "ok");
  // One entry for /from and one for /to: the check is asked again after a redirect, even though
  // both go to the same server.
  EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));

  HttpRequest refused = Get(server.Url() + "/from");
  refused.allowPeer = [](const std::string&) { return false; };
  EXPECT_EQ(SendError(Context(), refused), "GET " + server.Url() + "/from: peer address refused");
  // Still the two requests of the allowed transfer: the refused one never reached a handler.
  EXPECT_EQ(served, 2);
}

// A server whose "/slow" answers only when released (or after 10 s).
class SlowServer {
 public:
  // The handler reports its arrival before it waits, so that WaitForRequests can tell when a
  // transfer is truly in progress. wait_for gives up the mutex while it sleeps, which lets other
  // requests, WaitForRequests and the destructor take it.
  SlowServer() {
    server_->Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(m_);
      ++arrived_;
      cv_.notify_all();
      cv_.wait_for(lock, 10s, [this] { return released_; });
      res.set_content("late", "text/plain");
    });
    server_.Start();
  }
  // Releases waiting handlers before the members go, so that they end now instead of after their
  // 10 s. The inner block drops the lock before the notify, because a woken handler needs the
  // mutex to go on.
  ~SlowServer() {
    {
      std::lock_guard lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  std::string Url() const { return server_.Url() + "/slow"; }
  // Waits until the server has received count requests in all.
  void WaitForRequests(int count) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return arrived_ >= count; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool released_ = false;
  FakeHttpServer server_;  // destroyed first: its handlers use the members above
};

TEST(HttpClientTest, TimeoutCancellationAndDeadlineEndTheTransferPromptly) {
  SlowServer server;
  const auto start = Context::Clock::now();

  HttpRequest timed = Get(server.Url());
  // The request's own limit, while the context has none: the cause must be ErrHttpTimeout,
  // distinct from a passed context deadline.
  timed.timeout = 200ms;
  try {
    SendHttpRequest(Context(), timed);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(e.Text().find("timed out"), std::string::npos) << e.Text();
    EXPECT_TRUE(Is(e, ErrHttpTimeout)) << e.Text();
  }

  const Context cancelled = Context::WithCancel(Context());
  // The main thread is blocked inside SendHttpRequest, so the cancel has to come from another
  // thread.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancelled.Cancel();
  });
  try {
    SendHttpRequest(cancelled, Get(server.Url()));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(Is(e, serviceerror::ErrAborted)) << e.Text();
  }
  canceller.join();

  // A deadline of the context reads "Timeout", not "timed out" as the request's own limit does
  // above.
  EXPECT_EQ(SendError(Context::WithTimeout(Context(), 150ms), Get(server.Url())), "GET " + server.Url() + ": Timeout");
  // The three waits add up to about 450 ms (200, 100 and 150). A bound of 3 s leaves room for a
  // slow machine and still proves that no call sat out the server's 10 s.
  EXPECT_LT(Context::Clock::now() - start, 3s);
}

// A cancel from another thread ends a call under the default 15 s limit; the client's time limit
// replaces the request's own (here none, which would wait for the server's 10 s).
TEST(HttpClientTest, ClientCancellationAndTimeLimit) {
  SlowServer server;
  HttpRequest request = Get(server.Url());
  request.timeout = 0ms;

  const Context cancelled = Context::WithCancel(Context());
  std::thread canceller([&] {
    // Waits for the request to reach the handler instead of sleeping, so the cancel always hits a
    // transfer that is waiting for its answer.
    server.WaitForRequests(1);
    cancelled.Cancel();
  });
  const auto cancelStart = Context::Clock::now();
  try {
    HttpClient().Send(cancelled, request);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(Is(e, serviceerror::ErrAborted)) << e.Text();
  }
  canceller.join();
  // Less than both the server's 10 s and the client's default 15 s, so only the cancel can have
  // ended the call in time.
  EXPECT_LT(Context::Clock::now() - cancelStart, 5s);

  const auto start = Context::Clock::now();
  try {
    HttpClient{.timeout = 300ms}.Send(Context(), request);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(e.Text().find("timed out"), std::string::npos) << e.Text();
  }
  const auto elapsed = Context::Clock::now() - start;
  // The lower bound shows that the 300 ms limit was really waited for, with 50 ms of slack, and
  // that the call did not fail at once for another reason.
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 5s);
}

TEST(HttpClientTest, BodiesOverTheClientLimitAreRefused) {
  FakeHttpServer server;
  server->Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
  });
  // Sent in pieces with no length announced.
  server->Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    // The provider has no end of its own: it is called again as long as write succeeds, so the
    // answer stops when the client drops the connection. With no length announced, the limit has
    // to be applied to the bytes as they arrive.
    res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      const std::string piece(64 << 10, 'y');
      return sink.write(piece.data(), piece.size());
    });
  });
  server.Start();

  const HttpClient client{.maxBodySize = 1000};
  struct Case {
    std::string path;
    bool sink;
    bool refused;
  };
  // The limit is inclusive: 1000 bytes pass and 1001 are refused, whether the body is kept or goes
  // to a sink.
  const Case cases[] = {
      {"/bytes/0", false, false},    {"/bytes/1000", false, false}, {"/bytes/1001", false, true},
      {"/bytes/1000", true, false},  {"/bytes/1001", true, true},   {"/bytes/8388608", false, true},
      {"/endless", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.sink ? " to a sink" : ""));
    HttpRequest request = Get(server.Url() + c.path);
    std::size_t sunk = 0;
    if (c.sink) request.bodySink = [&](const HttpResponse&, std::string_view chunk) { sunk += chunk.size(); };
    try {
      const HttpResponse response = client.Send(Context(), request);
      EXPECT_FALSE(c.refused);
      EXPECT_EQ(response.status, 200);
      // The body is in one of the two places and the other counts zero, so the sum must equal the
      // number at the end of the path, 1000 for "/bytes/1000". "/endless" has no number there, but
      // it is expected to throw before this line.
      EXPECT_EQ(response.body.size() + sunk, std::stoul(c.path.substr(c.path.rfind('/') + 1)));
    } catch (const Error& e) {
      EXPECT_TRUE(c.refused) << e.Text();
      EXPECT_EQ(e.Text(), "GET " + request.url + ": response body larger than 1000 bytes");
      // Even in a refused transfer the sink is not handed bytes beyond the limit.
      EXPECT_LE(sunk, 1000u);
    }
  }
}

TEST(HttpClientTest, TransportErrorsNameTheUrlWithoutSecrets) {
  // Nothing is expected to listen on this port, so the connection fails and gives a transport
  // error to look at.
  const std::string port = std::to_string(GetFreeTcpPort());
  try {
    SendHttpRequest(Context(), Get("http://user:pw@127.0.0.1:" + port + "/path?token=secret#frag"));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // Method, host, port and path stay in the text; "user:pw@", "?token=secret" and "#frag" must
    // be gone.
    EXPECT_TRUE(e.Text().starts_with("GET http://127.0.0.1:" + port + "/path: ")) << e.Text();
    EXPECT_EQ(e.Text().find("secret"), std::string::npos);
    EXPECT_EQ(e.Text().find("pw"), std::string::npos);
    // The cause alone must not bring the URL back, since callers may show it without the prefix.
    EXPECT_EQ(ErrorText(e.Cause()).find("http://"), std::string::npos) << ErrorText(e.Cause());
  }
}

TEST(HttpClientTest, RequestsThatCannotBeBuiltAreRefusedBeforeSending) {
  struct Case {
    std::string method, url;
    HttpHeader header;
  };
  // Each case breaks one thing: a blank in the method, a scheme other than http or https, a text
  // that is no URL, a blank in the header name, and a line break in the value that would start a
  // header of its own.
  const Case cases[] = {
      {"GE T", "http://h.example/", {"X", "1"}},
      {"GET", "ftp://h.example/", {"X", "1"}},
      {"GET", "not a url", {"X", "1"}},
      {"GET", "http://h.example/", {"X Y", "1"}},
      {"GET", "http://h.example/", {"X", "a\r\nInjected: 1"}},
  };
  for (const Case& c : cases) {
    HttpRequest request = Get(c.url);
    request.method = c.method;
    request.headers = {c.header};
    EXPECT_THROW(CheckHttpRequest(request), Error) << c.method << " " << c.url << " " << c.header.name;
  }
  EXPECT_NO_THROW(CheckHttpRequest(Get("https://h.example:8443/a?b=c")));
}

TEST(HttpClientTest, BodySinkStreamsTheBodyAndItsErrorEndsTheTransfer) {
  FakeHttpServer server;
  // 3 MiB, large enough that the body must arrive in more than one piece.
  const std::string big(3 << 20, 'x');
  server->Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "application/octet-stream"); });
  server.Start();

  std::size_t received = 0;
  int chunks = 0;
  HttpRequest request = Get(server.Url() + "/big");
  request.bodySink = [&](const HttpResponse& head, std::string_view chunk) {
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Type"), "application/octet-stream");
    received += chunk.size();
    ++chunks;
  };
  const HttpResponse response = SendHttpRequest(Context(), request);
  EXPECT_EQ(received, big.size());
  EXPECT_GT(chunks, 1);
  EXPECT_TRUE(response.body.empty());

  // This error comes from inside the transfer's own callback and must still reach the caller with
  // its type and text unchanged.
  request.bodySink = [](const HttpResponse&, std::string_view) { throw std::runtime_error("disk full"); };
  // EXPECT_THROW looks at the type alone, so the inner try checks the text and throws the
  // exception again for the macro to see.
  EXPECT_THROW(
      try { SendHttpRequest(Context(), request); } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
        throw;
      },
      std::runtime_error);
}

TEST(HttpClientTest, ProxyFromTheEnvironmentIsUsed) {
  ProxyEnv env;
  FakeHttpServer proxy;
  std::mutex m;
  std::string target, host;
  // A proxy is asked for the absolute URL instead of a path, so the pattern has to match anything.
  proxy->Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    target = req.target;
    host = req.get_header_value("Host");
    res.set_content("via proxy", "text/plain");
  });
  proxy.Start();
  env.Set("http_proxy", proxy.Url());

  const HttpResponse response = SendHttpRequest(Context(), Get("http://tracker.example/path?q=1"));
  EXPECT_EQ(response.body, "via proxy");
  std::lock_guard lock(m);
  // The whole URL in the request line is what a client sends to a proxy; a direct request would
  // carry "/path?q=1". The Host header names the target, not the proxy.
  EXPECT_EQ(target, "http://tracker.example/path?q=1");
  EXPECT_EQ(host, "tracker.example");
}

TEST(HttpClientTest, ProxyChoiceFollowsTheVariables) {
  ProxyEnv env;
  env.Set("HTTP_PROXY", "http://upper:3128");
  env.Set("http_proxy", "http://lower:3128");
  env.Set("https_proxy", "secure:3128");
  EXPECT_EQ(ProxyFor("http", "tracker.example", 80), "http://upper:3128");
  EXPECT_EQ(ProxyFor("https", "tracker.example", 443), "http://secure:3128");

  struct Case {
    std::string noProxy, host;
    int port;
    bool proxied;
  };
  const Case cases[] = {
      {"", "tracker.example", 80, true},
      {"", "localhost", 80, false},
      {"", "site.localhost", 80, false},
      {"", "127.0.0.5", 80, false},
      {"", "::1", 80, false},
      {"*", "tracker.example", 80, false},
      {"other.example, tracker.example", "tracker.example", 80, false},
      {"tracker.example", "api.tracker.example", 80, false},
      {"tracker.example", "mytracker.example", 80, true},
      {".tracker.example", "tracker.example", 80, true},
      {"*.tracker.example", "api.tracker.example", 80, false},
      {"tracker.example:8080", "tracker.example", 8080, false},
      {"tracker.example:8080", "tracker.example", 80, true},
      {"10.0.0.0/8", "10.1.2.3", 80, false},
      {"10.0.0.0/8", "11.1.2.3", 80, true},
      {"fd00::/8", "fd12::1", 80, false},
      {"192.168.1.1", "192.168.1.1", 80, false},
      {"TRACKER.example", "tracker.example", 80, false},
  };
  for (const Case& c : cases) {
    // The upper-case NO_PROXY would be read first; ProxyEnv has cleared it, so this value decides.
    env.Set("no_proxy", c.noProxy);
    EXPECT_EQ(!ProxyFor("http", c.host, c.port).empty(), c.proxied) << "'" << c.noProxy << "' " << c.host << ":" << c.port;
  }
}

TEST(HttpClientTest, SelfSignedCertificateIsRefusedUnlessIgnored) {
  FakeHttpServer server(test::SelfSignedServer());
  server->Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  server.Start();

  HttpRequest request = Get(server.Url("https") + "/");
  EXPECT_NE(SendError(Context(), request).find("certificate"), std::string::npos);
  // The same request with nothing else changed, so the flag alone makes the difference.
  request.ignoreSslCert = true;
  EXPECT_EQ(SendHttpRequest(Context(), request).body, "secure");
}

// Basic credentials go out with the first request; a connection cache keeps one connection for a
// series of requests, which is what an NTLM handshake needs.
TEST(HttpClientTest, BasicCredentialsAndKeptConnection) {
  FakeHttpServer server;
  std::mutex m;
  std::vector<std::string> seen;  // "<Authorization> <client port>"
  server->Post("/", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    seen.push_back(req.get_header_value("Authorization") + " " + std::to_string(req.remote_port));
    res.set_content("ok", "text/plain");
  });
  server.Start();
  // The client port tells connections apart: equal ports mean the same connection. Clearing seen
  // makes the next call cover only the requests sent after this one.
  const auto ports = [&] {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const std::string& s : seen) out.push_back(s.substr(s.rfind(' ') + 1));
    seen.clear();
    return out;
  };

  HttpRequest request{.method = "POST", .url = server.Url() + "/", .body = "x"};
  request.authType = HttpAuthType::Basic;
  request.username = "probe";
  // The colon is deliberate: Basic credentials are split at the first one, so a password may
  // contain more.
  request.password = "pa:ss";
  EXPECT_EQ(SendHttpRequest(Context(), request).status, 200);
  {
    std::lock_guard lock(m);
    ASSERT_EQ(seen.size(), 1u);
    // The search starts at 6 to step over the blank in "Basic " and find the one before the port.
    EXPECT_EQ(seen[0].substr(0, seen[0].find(' ', 6)), "Basic " + Base64Encode("probe:pa:ss"));
  }
  SendHttpRequest(Context(), request);
  const std::vector<std::string> apart = ports();
  // Without a cache each request opens a connection of its own, so the ports differ.
  EXPECT_NE(apart[0], apart[1]);

  HttpConnectionCache connections;
  // The request holds a bare pointer, so the cache has to outlive the sends that use it.
  request.connections = &connections;
  for (int i = 0; i < 3; ++i) SendHttpRequest(Context(), request);
  const std::vector<std::string> kept = ports();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0], kept[1]);
  EXPECT_EQ(kept[1], kept[2]);
}

TEST(HttpClientTest, PathSegmentEscaping) {
  // The slash is escaped too, so the text stays one segment and does not turn into two.
  EXPECT_EQ(UrlPathEscape("group/sub project"), "group%2Fsub%20project");
  EXPECT_EQ(UrlPathEscape("a-b_c.d~9"), "a-b_c.d~9");
  EXPECT_EQ(UrlPathEscape("é?"), "%C3%A9%3F");
}

TEST(HttpClientTest, FormEncoding) {
  // A blank becomes "+" and a real plus becomes %2B, so the two stay distinct; the two UTF-8 bytes
  // of "é" are escaped one by one.
  EXPECT_EQ(FormEncode({{"scope", "openid profile"}, {"redirect_uri", "http://h:1/cb?a=b&c"}, {"k", "x+y/é"}}),
            "scope=openid+profile&redirect_uri=http%3A%2F%2Fh%3A1%2Fcb%3Fa%3Db%26c&k=x%2By%2F%C3%A9");
  EXPECT_EQ(FormEncode({}), "");
}

}  // namespace
}  // namespace quarvel::tool
