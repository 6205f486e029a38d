/*
 * Runs a real server on a local port and checks what a client sees on the wire: parsing and
 * refusals, worker hand-off, streams, timeouts, connection limits, delayed answers and shutdown.
 * httplib serves as the client where a well-formed exchange is enough, RawClient where the exact
 * bytes, a half-sent request or the moment of closing matter. Handlers run on the server's threads
 * and capture the test's locals by reference, so those locals are declared before the server and
 * outlive it. Handler and test meet through a Signal, a promise or a mutex with a condition
 * variable. Time checks leave slack on both sides, since the machine may be slow.
 */
#include "internal/http/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/http/cors.h"
#include "internal/http/json_response.h"
#include "internal/http/recovery.h"
#include "internal/service/serviceerror/error.h"
#include "internal/http/request_parser.h"
#include "internal/http/router.h"
#include "internal/http/server_testing.h"
#include "internal/tool/log.h"

namespace quarvel::http {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::StartServer;
using Clock = std::chrono::steady_clock;

// The front of the application: CORS, recovery, router.
struct App {
  // The chain reaches the router through this, so an App must stay where it was built: a copied or
  // moved App would hold a chain that still points at the old router. Routes may be added after
  // construction, because the router is looked up on each request.
  Router router;
  // The order of wrapping matters: Recovery sits inside Cors, so the 500 made from a throwing
  // handler still passes through Cors and gets its headers.
  Handler chain = Cors(Recovery([this](Request& r, ResponseWriter& w) { router.Serve(r, w); }, tool::DefaultLogger()));
};

// A flag that one thread sets and another waits for.
struct Signal {
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by mutex. Nothing sets it back to false, so a Signal works once, and a Wait that
  // starts after Set returns at once.
  bool set = false;
  void Set() {
    std::lock_guard lock(mutex);
    set = true;
    cv.notify_all();
  }
  bool IsSet() {
    std::lock_guard lock(mutex);
    return set;
  }
  // Gives false when the time runs out with the flag still unset. The bound makes a signal that
  // does not come fail a test instead of hanging it. The predicate handles both spurious wakeups
  // and a Set that came first.
  bool Wait(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [this] { return set; });
  }
};

// Polls until done gives true, for at most 10 s.
bool Eventually(const std::function<bool()>& done) {
  // The pause sits in the loop's step, so done is tried at once and then about every 10 ms. The
  // clock is read only between tries: a done that blocks can carry the call past the 10 s.
  for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(10ms))
    if (done()) return true;
  return false;
}

TEST(Server, ServesTheApplicationChain) {
  App app;
  app.router.Handle("GET", "/isalive", [](Request&, ResponseWriter& w) { WriteJsonText(w, 200, "true"); });
  app.router.Handle("POST", "/echo/{name}", [](Request& r, ResponseWriter& w) {
    w.headers.Set("Content-Type", "text/plain");
    // Puts each parsed part of the request into one string, so that a single comparison covers
    // them all. The client's port differs from run to run, so a loopback address is reduced to
    // "local", while any other address is printed to show up in the failure.
    w.Write(std::string(r.Var("name")) + "|" + r.Query("q").value_or("-") + "|" + r.body + "|" +
            std::string(r.headers.Get("x-custom")) + "|" + (r.remoteAddress.starts_with("127.0.0.1:") ? "local" : r.remoteAddress));
  });
  app.router.Handle("GET", "/panic", [](Request&, ResponseWriter&) { throw std::runtime_error("handler failed"); });
  std::vector<std::string> lines;
  std::mutex linesMutex;
  // Handlers run on several threads, so the writer takes a lock before it appends. It is installed
  // before the server starts, so that no line of the server is missed.
  tool::SetLogWriter([&](std::string_view line) {
    std::lock_guard lock(linesMutex);
    lines.emplace_back(line);
  });
  auto server = StartServer(app.chain);
  httplib::Client client("127.0.0.1", server->Port());

  auto alive = client.Get("/isalive");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
  EXPECT_EQ(alive->body, "true\n");
  EXPECT_EQ(alive->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(alive->get_header_value("Access-Control-Allow-Origin"), "*");

  auto wrongMethod = client.Post("/isalive", "", "text/plain");
  ASSERT_TRUE(wrongMethod);
  EXPECT_EQ(wrongMethod->status, 405);
  EXPECT_EQ(wrongMethod->body, "");
  EXPECT_EQ(wrongMethod->get_header_value("Allow"), "GET");
  EXPECT_FALSE(alive->get_header_value("Date").empty());

  // Path and query are both percent-decoded before the handler sees them: %C3%A9 becomes the two
  // bytes C3 A9, and %20 becomes a space.
  auto echo = client.Post("/echo/caf%C3%A9?q=a%20b", httplib::Headers{{"X-Custom", "v"}}, "payload", "text/plain");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, "caf\xC3\xA9|a b|payload|v|local");

  auto missing = client.Get("/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto panic = client.Get("/panic");
  ASSERT_TRUE(panic);
  EXPECT_EQ(panic->status, 500);
  EXPECT_EQ(panic->body, "Internal error\n");
  EXPECT_EQ(panic->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(panic->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(panic->get_header_value("Access-Control-Allow-Origin"), "*");
  // The same client goes on after the 500, which shows that the throw cost one answer and not the
  // server.
  auto after = client.Get("/isalive");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);

  // No route is registered for this path, so a 204 can only come from Cors, which answers the
  // preflight before the router is asked.
  auto preflight = client.Options("/api/v1/tasks", httplib::Headers{{"Origin", "http://ui.example"},
                                                                   {"Access-Control-Request-Method", "PUT"},
                                                                   {"Access-Control-Request-Headers", "x-quarvel-cli-version"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "x-quarvel-cli-version");
  // A refused preflight is recognised by the absence of the allow headers, which is what makes a
  // browser give up. The status is not checked.
  auto refused = client.Options("/api/v1/tasks", httplib::Headers{{"Origin", "http://ui.example"},
                                                                 {"Access-Control-Request-Method", "PATCH"}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(refused->has_header("Access-Control-Allow-Methods"));

  // Shutdown joins the server's threads, so afterwards lines can be read without its mutex. The
  // writer is then taken out, because it refers to locals that end with this test.
  server->Shutdown(1s);
  tool::SetLogWriter(nullptr);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("WRN Recovering: handler failed") != std::string::npos; }),
            1);
}

// With a single worker held by /slow, another request can be answered only if it runs on the
// network thread. The route's NonBlocking mark reaches the server through runsInline, which asks
// the router for each request.
TEST(Server, NonBlockingRoutesSkipTheWorkers) {
  App app;
  Signal release;
  app.router.Handle("GET", "/isalive", [](Request&, ResponseWriter& w) { WriteJsonText(w, 200, "true"); }).NonBlocking();
  app.router.Handle("GET", "/slow", [&](Request&, ResponseWriter& w) {
    release.Wait();
    w.Write("slow");
  });
  ServerOptions options;
  options.workerThreads = 1;
  options.runsInline = [&app](const Request& r) { return app.router.RunsInline(r); };
  auto server = StartServer(app.chain, options);

  RawClient slow(server->Port());
  slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");  // holds the only worker
  httplib::Client client("127.0.0.1", server->Port());
  auto alive = client.Get("/isalive");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->body, "true\n");
  EXPECT_EQ(alive->get_header_value("Access-Control-Allow-Origin"), "*");
  // Without this the worker would sit in Wait until its 5 s are over.
  release.Set();
  EXPECT_TRUE(slow.ReadUntil("slow"));
}

TEST(Server, KeepAliveHeadAndProtocolErrors) {
  Router router;
  router.Handle("", "/nothing", [](Request&, ResponseWriter& w) {
    w.status = 204;
    w.Write("dropped");
  });
  // Catches each path without a route and reports how many body bytes were parsed. It leaves the
  // status alone, so these answers are 200 and not 404.
  router.NotFound([](Request& r, ResponseWriter& w) { w.Write("len=" + std::to_string(r.body.size())); });
  ServerOptions options;
  // The limit is inclusive. Below, a declared length of 1001 is refused, and so is a chunked body
  // of 3e8 hex = 1000 bytes followed by a chunk of one more byte.
  options.bodyLimit = [](const Request&) { return std::size_t{1000}; };
  auto server = StartServer([&](Request& r, ResponseWriter& w) { router.Serve(r, w); }, options);

  {  // two requests on one connection, the second with a body sent after "100 Continue"
    RawClient c(server->Port());
    c.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(c.ReadUntil("len=0"));
    EXPECT_NE(c.Received().find("\r\nDate: "), std::string::npos) << c.Received();
    // The body is held back until the interim answer arrives, as a client sending Expect does. A
    // server that waited for the body without sending 100 would leave both sides waiting.
    c.Send("POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    ASSERT_TRUE(c.ReadUntil("HTTP/1.1 100 Continue\r\n\r\n"));
    c.Send("hello");
    ASSERT_TRUE(c.ReadUntil("len=5"));
    // pipelined: a chunked body, then a HEAD in the same packet
    c.Send("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\nT: v\r\n\r\n"
           "HEAD /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(c.ReadToEnd());
    const std::string& all = c.Received();
    // The chunks "abc" and "defg" add up to 7 bytes. The extension after the semicolon and the
    // trailer field T do not count as body.
    EXPECT_NE(all.find("len=7"), std::string::npos) << all;
    // The last status line in the buffer belongs to the HEAD. Its Content-Length is 5 because a
    // GET would have sent "len=0", which is five characters.
    const std::string head = all.substr(all.rfind("HTTP/1.1 200"));
    EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;  // no body after a HEAD
  }
  {  // no body on 204, whatever the handler wrote
    RawClient c(server->Port());
    c.Send("GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(c.ReadToEnd());
    EXPECT_TRUE(c.Received().starts_with("HTTP/1.1 204")) << c.Received();
    EXPECT_EQ(c.Received().find("dropped"), std::string::npos);
  }
  // As long as the whole limit by itself, so with anything around it the limit is passed, wherever
  // it stands: in a field value, a field name, a trailer or a chunk extension.
  const std::string longValue(RequestParser::kHeadLimit, 'b');
  const std::string longLine = "GET / HTTP/1.1\r\nHost: x\r\n";
  const struct {
    std::string request;
    const char* status;
  } errors[] = {
      {"NOT HTTP\r\n\r\n", "HTTP/1.1 400"},
      {"GET http://elsewhere/x HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n", "HTTP/1.1 413"},
      {"POST /big HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string(1000, 'a') + "\r\n1\r\na\r\n",
       "HTTP/1.1 413"},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + longValue + "\r\n\r\n", "HTTP/1.1 431"},
      {"GET / HTTP/1.1\r\nHost: x\r\n" + longValue + ": v\r\n\r\n", "HTTP/1.1 431"},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: " + longValue + "\r\n\r\n", "HTTP/1.1 431"},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" + longValue + "\r\n", "HTTP/1.1 431"},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", "HTTP/1.1 400"},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n", "HTTP/1.1 400"},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "HTTP/1.1 400"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.1 400"},
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200"},  // no Host needed before 1.1
  };
  // Each case gets its own connection, since the server closes after answering. That holds for the
  // last case too: HTTP/1.0 without a keep-alive request ends after one answer.
  for (const auto& e : errors) {
    RawClient c(server->Port());
    c.Send(e.request);
    EXPECT_TRUE(c.ReadToEnd()) << e.request.substr(0, 80);  // answered, then closed
    EXPECT_TRUE(c.Received().starts_with(e.status)) << e.request.substr(0, 80) << " gave " << c.Received().substr(0, 80);
    EXPECT_EQ(c.Received().find("smuggled"), std::string::npos);
  }
}

// A worker sends what the socket takes at once; the connection's strand sends the rest when the
// client reads, and the connection then serves its next request.
TEST(Server, AnAnswerLargerThanTheSocketTakesIsSentWhole) {
  // 16 MiB, meant to be more than the socket buffers hold while the client is not reading. The END
  // mark lets a cut tail show in the comparison.
  const std::string big = std::string(16 << 20, 'x') + "END";
  auto server = StartServer([&](Request& r, ResponseWriter& w) { w.Write(r.path == "/big" ? big : "small"); });
  RawClient c(server->Port());
  c.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::this_thread::sleep_for(200ms);  // the client reads nothing meanwhile
  ASSERT_TRUE(c.ReadToEnd());
  const std::string& all = c.Received();
  // The first blank line ends the first answer's head, so the body starts 4 bytes after the place
  // where it was found.
  const std::size_t body = all.find("\r\n\r\n") + 4;
  EXPECT_NE(all.find("Content-Length: " + std::to_string(big.size()) + "\r\n"), std::string::npos);
  ASSERT_GE(all.size(), body + big.size());
  EXPECT_EQ(all.compare(body, big.size(), big), 0);
  // The second status line has to start right at the byte after the big body. One byte lost,
  // doubled or sent out of turn by the hand-over from worker to strand would shift it.
  EXPECT_TRUE(all.substr(body + big.size()).starts_with("HTTP/1.1 200 OK\r\n")) << all.substr(body + big.size(), 200);
  EXPECT_TRUE(all.ends_with("\r\n\r\nsmall"));
}

TEST(Server, BodyTooLargeIsAnsweredByTheRouteAndBodiesShareABudget) {
  Router router;
  Signal holding;
  Signal release;
  router.Handle("POST", "/hold", [&](Request&, ResponseWriter& w) {
    holding.Set();
    release.Wait();
    w.Write("held");
  });
  router.Handle("POST", "/small", [](Request& r, ResponseWriter& w) { w.Write(std::to_string(r.body.size())); }).BodyLimit(10);
  // Answers 400, while the server's own refusal is a 413, so the status tells which of the two
  // answered. The text would end in "with a body" if the refused bytes had been handed over.
  router.BodyTooLarge([](Request& r, ResponseWriter& w) {
    WriteTextError(w, 400, "Unable to read request body " + r.path + (r.body.empty() ? "" : " with a body"));
  });
  ServerOptions options;
  options.bodyLimit = [&](const Request& r) { return router.BodyLimitOf(r); };
  // Shared by all connections. With 600 bytes held by the first request, another 600 make 1200 and
  // are refused, while 3 more make 603 and fit.
  options.bodyBudget = 1000;
  auto server = StartServer([&](Request& r, ResponseWriter& w) { router.Serve(r, w); }, options);

  {  // refused from the declared length, answered although the client goes on sending
    RawClient c(server->Port());
    c.Send("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n01234567890");
    ASSERT_TRUE(c.ReadToEnd());
    EXPECT_TRUE(c.Received().starts_with("HTTP/1.1 400")) << c.Received();
    EXPECT_NE(c.Received().find("Unable to read request body /small\n"), std::string::npos) << c.Received();
    EXPECT_NE(c.Received().find("Connection: close"), std::string::npos);
  }
  RawClient first(server->Port());
  first.Send("POST /hold HTTP/1.1\r\nHost: x\r\nContent-Length: 600\r\n\r\n" + std::string(600, 'a'));
  // Once the handler runs, the first body has been read whole and counts against the budget.
  // Without this wait the second request could arrive first and be let in.
  ASSERT_TRUE(holding.Wait());
  {  // 600 + 600 is over the budget of 1000: at once, without waiting for the body
    RawClient second(server->Port());
    second.Send("POST /hold HTTP/1.1\r\nHost: x\r\nContent-Length: 600\r\n\r\n");
    ASSERT_TRUE(second.ReadToEnd());
    EXPECT_TRUE(second.Received().starts_with("HTTP/1.1 503")) << second.Received();
  }
  {  // a small body still fits
    RawClient third(server->Port());
    third.Send("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
    ASSERT_TRUE(third.ReadToEnd());
    EXPECT_TRUE(third.Received().ends_with("\r\n\r\n3")) << third.Received();
  }
  // The signal stays set, so the last /hold request below returns without waiting.
  release.Set();
  ASSERT_TRUE(first.ReadUntil("held"));
  {  // the budget is back once the body is gone
    RawClient again(server->Port());
    // 900 bytes fit into 1000 only when the first request's 600 have been given back.
    again.Send("POST /hold HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\n" + std::string(900, 'a'));
    EXPECT_TRUE(again.ReadUntil("held"));
  }
}

TEST(Server, AThrowingHandlerEndsOnlyItsRequest) {
  auto server = StartServer([](Request& r, ResponseWriter& w) {
    if (r.path == "/throw") throw std::runtime_error("broken");
    // An int does not derive from std::exception, so catching that type alone would let it
    // through. No Recovery wraps this handler: the 500 is the server's own.
    if (r.path == "/throw-other") throw 42;
    w.Write("fine");
  });
  for (const char* path : {"/throw", "/throw-other"}) {
    RawClient c(server->Port());
    c.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(c.ReadToEnd());
    EXPECT_TRUE(c.Received().starts_with("HTTP/1.1 500")) << c.Received();
  }
  RawClient c(server->Port());
  c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(c.ReadUntil("fine"));
}

TEST(Server, HeadTimeoutCutsAHalfSentHeadButNotAnIdleConnection) {
  ServerOptions options;
  // Counted from the first byte of a head. The idle connection is opened first and sends nothing,
  // so its time does not start, although it waits longer than the half-sent one.
  options.headTimeout = 1s;
  auto server = StartServer([](Request&, ResponseWriter& w) { w.Write("ok"); }, options);
  RawClient idle(server->Port());
  RawClient half(server->Port());
  half.Send("GET / HTTP/1.1\r\nHost:");
  const auto start = Clock::now();
  EXPECT_TRUE(half.ReadToEnd());
  EXPECT_LT(Clock::now() - start, 4s);
  // The start is taken after the send, when the server may already be counting, so a little less
  // than the full second is accepted.
  EXPECT_GE(Clock::now() - start, 900ms);
  idle.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(idle.ReadUntil("ok"));
}

TEST(Server, AtTheCeilingTheOldestIdleConnectionMakesRoom) {
  ServerOptions options;
  options.maxConnections = 3;
  auto server = StartServer([](Request&, ResponseWriter& w) { w.Write("ok"); }, options);
  // Leaves the connection open after the answer. It is kept alive and from then on counts as idle,
  // which makes it a candidate for closing.
  auto served = [](RawClient& c) {
    c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    return c.ReadUntil("ok");
  };
  RawClient oldest(server->Port());
  ASSERT_TRUE(served(oldest));
  // Sets the two idle times clearly apart, so that it is certain which connection has been idle
  // for longest.
  std::this_thread::sleep_for(20ms);
  RawClient older(server->Port());
  ASSERT_TRUE(served(older));
  RawClient busy(server->Port());
  busy.Send("GET / HTTP/1.1\r\nHost:");  // a head in progress is not idle
  std::this_thread::sleep_for(50ms);

  // The places are now oldest, older and busy, which makes 3. This one takes the place of oldest.
  // The next one finds older, busy and fresh, and takes the place of older, which has been idle
  // longer than fresh.
  RawClient fresh(server->Port());
  ASSERT_TRUE(served(fresh));
  EXPECT_TRUE(oldest.ReadToEnd());  // closed for the new one
  RawClient another(server->Port());
  ASSERT_TRUE(served(another));
  EXPECT_TRUE(older.ReadToEnd());
  busy.Send(" x\r\n\r\n");
  EXPECT_TRUE(busy.ReadUntil("ok"));
}

// Streams and requests still arriving hold at most half of the connections, so that short
// requests keep the rest. At the ceiling with nothing idle to close, a new connection is answered
// 503 at once; the server goes on accepting, and serves as before once the load is gone.
TEST(Server, StreamsAndHalfSentRequestsLeaveRoomAndTheCeilingAnswers503) {
  ServerOptions options;
  options.maxConnections = 8;  // 4 places for streams and requests still arriving
  options.workerThreads = 8;
  // Guards holding and release, which the workers and the test both use.
  std::mutex mutex;
  std::condition_variable changed;
  int holding = 0;
  bool release = false;
  auto server = StartServer(
      [&](Request& r, ResponseWriter& w) {
        if (r.path == "/events") {
          try {
            w.StartStream();
          } catch (const Error& e) {
            // Only the refusal for lack of room is turned into an answer. Any other error goes on
            // to the server.
            if (!Is(e, ErrStreamSlotsFull)) throw;
            WriteTextError(w, 503, "no stream");
          }
          return;
        }
        if (r.path == "/hold") {
          std::unique_lock lock(mutex);
          ++holding;
          changed.notify_all();
          changed.wait_for(lock, 20s, [&] { return release; });
        }
        w.Write("ok");
      },
      options);
  const int port = server->Port();
  // One request on a connection of its own, giving back whatever arrived, even when the awaited
  // text did not come. The connection goes away with c on return, so a call leaves no lasting load
  // behind.
  const auto answer = [port](const std::string& request, const std::string& until) {
    RawClient c(port);
    c.Send(request);
    c.ReadUntil(until);
    return c.Received();
  };
  const std::string halfSent = "GET / HTTP/1.1\r\nHost: x\r\nX: ";
  const std::string unavailable = "{\"error\":\"service_unavailable\"}\n";

  std::vector<std::unique_ptr<RawClient>> streams;
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::make_unique<RawClient>(port));
    streams.back()->Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    // The head of the answer shows that the stream has been granted. Waiting for it each time
    // makes sure that all four long places are taken before the next step.
    ASSERT_TRUE(streams.back()->ReadUntil("\r\n\r\n"));
  }
  // Every place busy, none idle: the next connection is answered 503 and closed.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawClient>(port));
    held.back()->Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    std::unique_lock lock(mutex);
    // Waits until this request is inside its handler before the next is sent. After the loop, 4
    // streams and 4 handlers fill the 8 places and none of the connections is idle.
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return holding == i + 1; }));
  }
  // A complete and a half-sent request get the same answer, because it is the connection that
  // finds no place, whatever it goes on to send.
  for (const std::string& request : {std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), halfSent}) {
    RawClient over(port);
    over.Send(request);
    ASSERT_TRUE(over.ReadToEnd());
    EXPECT_TRUE(over.Received().starts_with("HTTP/1.1 503")) << over.Received();
    EXPECT_TRUE(over.Received().ends_with(unavailable)) << over.Received();
  }
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  for (const auto& c : held) ASSERT_TRUE(c->ReadUntil("ok"));  // idle once answered: they make room

  // The streams hold every long place: another stream is refused, a half-sent head is answered
  // at once, a short request is served.
  EXPECT_TRUE(Eventually([&] { return answer("GET /events HTTP/1.1\r\nHost: x\r\n\r\n", "no stream").ends_with("no stream\n"); }));
  const std::string refusedHead = answer(halfSent, unavailable);
  EXPECT_TRUE(refusedHead.starts_with("HTTP/1.1 503")) << refusedHead;
  EXPECT_TRUE(refusedHead.ends_with(unavailable)) << refusedHead;
  EXPECT_TRUE(answer("GET / HTTP/1.1\r\nHost: x\r\n\r\n", "ok").ends_with("ok"));

  streams.clear();  // the server sees them go in its own time
  EXPECT_TRUE(Eventually([&] { return answer("GET / HTTP/1.1\r\nHost: x\r\n\r\n", "ok").ends_with("ok"); }));
  EXPECT_TRUE(Eventually([&] { return answer("GET /events HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\n").starts_with("HTTP/1.1 200"); }));
}

// A head or a body that stops coming, and a kept-alive connection that sends no next request.
TEST(Server, ReadTimeoutClosesAStalledRequestAndAnIdleKeptAliveConnection) {
  ServerOptions options;
  // The head timeout keeps its default of 30 s, so a close after about one second can only come
  // from this one.
  options.readTimeout = 1s;
  // Written by a worker and read by the test, hence atomic. It is set back to 0 before each case,
  // and the cases run one after another.
  std::atomic<int> handled = 0;
  auto server = StartServer([&](Request&, ResponseWriter& w) { w.Write(std::to_string(++handled)); }, options);
  const struct {
    const char* name;
    const char* sent;
    int handled;  // requests handled before the close
  } cases[] = {
      {"head", "GET / HTTP/1.1\r\nHost:", 0},
      {"body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", 0},
      {"idle after an answer", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handled = 0;
    RawClient client(server->Port());
    const auto start = Clock::now();
    client.Send(c.sent);
    EXPECT_TRUE(client.ReadToEnd());
    EXPECT_GE(Clock::now() - start, 900ms);
    EXPECT_LT(Clock::now() - start, 4s);
    // The two incomplete requests must not reach the handler at all: the body case declares 10
    // bytes and sends 3.
    EXPECT_EQ(handled, c.handled);
  }
}

TEST(Server, StreamsPushedDataAndNoticesTheClientLeaving) {
  // Carries the stream out of the handler to the test. A promise takes one value only, so this
  // handler must run once, and the test sends a single request.
  std::promise<std::shared_ptr<Stream>> started;
  Signal closed;
  auto server = StartServer([&](Request&, ResponseWriter& w) {
    w.headers.Set("Content-Type", "text/event-stream");
    auto stream = w.StartStream();
    stream->OnClose([&closed] { closed.Set(); });
    started.set_value(stream);
  });
  RawClient c(server->Port());
  c.Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  auto stream = started.get_future().get();
  // Pushes from a thread that belongs neither to the server nor to the test body, as a publisher
  // of events would.
  std::thread pusher([stream] {
    EXPECT_TRUE(stream->Push("data: one\n\n"));
    EXPECT_TRUE(stream->Push("data: two\n\n"));
  });
  pusher.join();
  ASSERT_TRUE(c.ReadUntil("data: two\n\n"));
  EXPECT_NE(c.Received().find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(c.Received().find("Content-Type: text/event-stream"), std::string::npos);
  // The chunk size is in hexadecimal: "data: one" and two newlines are 11 bytes, so b.
  EXPECT_NE(c.Received().find("b\r\ndata: one\n\n\r\n"), std::string::npos);
  EXPECT_FALSE(closed.IsSet());

  c.Close();
  EXPECT_TRUE(closed.Wait());
  EXPECT_TRUE(stream->Closed());
  EXPECT_FALSE(stream->Push("data: late\n\n"));
  bool ranAtOnce = false;
  // A callback registered after the end runs at once within the call, so a late subscriber is not
  // left waiting. That is why a plain bool is enough here.
  stream->OnClose([&] { ranAtOnce = true; });
  EXPECT_TRUE(ranAtOnce);
}

// A request handled by a worker carries a context that ends when its client goes away while
// the handler runs, and only then: a client that stays gets its answer, the context intact, and
// keeps its connection for the next request.
TEST(Server, AClientLeavingEndsTheContextOfItsRequest) {
  struct Run {
    Signal started;
    std::promise<bool> ended;  // the handler's context had ended when the handler returned
  };
  std::mutex mutex;
  std::condition_variable_any cv;
  Run leaving, staying, again;
  bool release = false;
  auto server = StartServer([&](Request& r, ResponseWriter& w) {
    // Any path other than the first two falls to again. Each Run is used by one request, since its
    // promise can be set only once.
    Run& run = r.path == "/leaving" ? leaving : r.path == "/staying" ? staying : again;
    run.started.Set();
    // Bounded, so that a context that never ends fails the test rather than hanging it.
    const tool::Context bounded = tool::Context::WithTimeout(r.ctx, 10s);
    std::unique_lock lock(mutex);
    bounded.Wait(cv, lock, [&] { return release; });
    // Asks the request's own context and not the bounded one, so running into the 10 s limit gives
    // false and is not mistaken for the client leaving.
    run.ended.set_value(r.ctx.Cancelled());
    w.Write("answered " + r.path);
  });

  RawClient gone(server->Port());
  gone.Send("GET /leaving HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(leaving.started.Wait());
  gone.Close();
  // release is still false here, so the handler can have stopped waiting only through a context
  // that ended.
  EXPECT_TRUE(leaving.ended.get_future().get());

  RawClient stays(server->Port());
  stays.Send("GET /staying HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(staying.started.Wait());
  {
    std::lock_guard lock(mutex);
    // Set under the mutex that the waiting handler uses for its check, so the change cannot fall
    // between its check and its sleep and be missed.
    release = true;
  }
  cv.notify_all();
  EXPECT_FALSE(staying.ended.get_future().get());
  ASSERT_TRUE(stays.ReadUntil("answered /staying"));
  stays.Send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
  // release stays true, so this handler does not wait. The second request on the connection must
  // start with a context that has not ended.
  EXPECT_FALSE(again.ended.get_future().get());
  EXPECT_TRUE(stays.ReadUntil("answered /again"));
}

TEST(Server, StreamClosedByThePusherEndsWithTheLastChunk) {
  std::promise<std::shared_ptr<Stream>> started;
  Signal closed;
  auto server = StartServer([&](Request&, ResponseWriter& w) {
    auto stream = w.StartStream();
    stream->OnClose([&closed] { closed.Set(); });
    // Pushed while the handler is still running, before the head of the answer has gone out. The
    // stream has to keep it and send it after the head: 25 bytes, so the chunk size is 19 in
    // hexadecimal.
    stream->Push("queued before the header\n");
    started.set_value(stream);
  });
  RawClient c(server->Port());
  c.Send("GET /log HTTP/1.1\r\nHost: x\r\n\r\n");
  auto stream = started.get_future().get();
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(stream->Push("tail line\n"));
  // Ends the stream in order: what was queued before still goes out, then the zero-size chunk. A
  // later push gives false and leaves no trace in the answer.
  stream->Close();
  EXPECT_FALSE(stream->Push("after close\n"));
  ASSERT_TRUE(c.ReadToEnd());
  EXPECT_NE(c.Received().find("19\r\nqueued before the header\n\r\n"), std::string::npos) << c.Received();
  EXPECT_TRUE(c.Received().ends_with("a\r\ntail line\n\r\n0\r\n\r\n")) << c.Received();
  EXPECT_TRUE(closed.Wait());
}

// A stream of known length goes out with its Content-Length and the pushes as they are: no
// chunk framing, and the connection ends after the last byte.
TEST(Server, StreamOfKnownLengthCarriesContentLengthAndIsNotChunked) {
  std::promise<std::shared_ptr<Stream>> started;
  auto server = StartServer([&](Request&, ResponseWriter& w) {
    // The declared length must match what is pushed: "queued before header" and its newline are 21
    // bytes.
    auto stream = w.StartStream(std::size_t{21});
    stream->Push("queued before header\n");
    started.set_value(stream);
  });
  RawClient c(server->Port());
  c.Send("GET /log HTTP/1.1\r\nHost: x\r\n\r\n");
  auto stream = started.get_future().get();
  stream->Close();
  ASSERT_TRUE(c.ReadToEnd());
  const std::string& answer = c.Received();
  EXPECT_NE(answer.find("Content-Length: 21\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("Transfer-Encoding"), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nqueued before header\n")) << answer;
}

// The body of a chunked answer, one string per chunk; empty when the framing is broken.
std::vector<std::string> Chunks(const std::string& answer) {
  std::vector<std::string> chunks;
  // Skips the head, then reads a size line, that many bytes and a line end in turn. For "3, abc,
  // 0" it gives one string, "abc". The zero chunk must be the very end of the answer, so leftover
  // bytes give an empty result too.
  std::size_t at = answer.find("\r\n\r\n");
  if (at == std::string::npos) return {};
  at += 4;
  for (;;) {
    const std::size_t lineEnd = answer.find("\r\n", at);
    if (lineEnd == std::string::npos) return {};
    const std::size_t size = std::stoul(answer.substr(at, lineEnd - at), nullptr, 16);
    at = lineEnd + 2;
    if (answer.compare(at + size, 2, "\r\n") != 0) return {};
    if (size == 0) return at + 2 == answer.size() ? chunks : std::vector<std::string>{};
    chunks.push_back(answer.substr(at, size));
    at += size + 2;
  }
}

// Pushes that pile up while a connection writes go out together: each stays one chunk, in order.
TEST(Server, ManyStreamsFedByOnePusherGetEveryPushAsItsOwnChunkInOrder) {
  constexpr std::size_t kStreams = 150;  // more than one batch of flushes
  std::mutex mutex;
  std::vector<std::shared_ptr<Stream>> streams;
  Signal allOpen;
  auto server = StartServer([&](Request&, ResponseWriter& w) {
    // Handlers run on several workers at once, so the list is filled under the lock. Its order may
    // differ from that of the clients, which does no harm because every stream gets the same
    // pushes.
    std::lock_guard lock(mutex);
    streams.push_back(w.StartStream());
    if (streams.size() == kStreams) allOpen.Set();
  });
  std::vector<std::unique_ptr<RawClient>> clients;
  for (std::size_t i = 0; i < kStreams; ++i) {
    clients.push_back(std::make_unique<RawClient>(server->Port()));
    clients.back()->Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Each client sends one request, so after this the list no longer changes and is read below
  // without the lock.
  ASSERT_TRUE(allOpen.Wait());
  std::vector<std::string> pushed;
  // Lengths vary from push to push, with 0 to 299 dots, so that merged or split chunks cannot look
  // right by chance. For example, 42 gives 294 dots and 43 gives 301 % 300 = 1. All 300 texts come
  // to about 48 KB, far below the default queue limit, so no stream is cut although the clients
  // read only afterwards.
  for (int i = 0; i < 300; ++i) pushed.push_back("event " + std::to_string(i) + std::string(i * 7 % 300, '.') + "\n");
  for (const std::string& text : pushed)
    for (const auto& stream : streams) ASSERT_TRUE(stream->Push(text));
  for (const auto& stream : streams) stream->Close();
  for (const auto& c : clients) {
    ASSERT_TRUE(c->ReadToEnd());
    EXPECT_EQ(Chunks(c->Received()), pushed);
  }
}

TEST(Server, SlowStreamClientIsCutWithoutBlockingThePusher) {
  ServerOptions options;
  // 256 KiB is four of the 64 KiB blocks pushed below. Once the socket buffers are full, a few
  // more pushes reach the limit and the stream is cut.
  options.streamQueueLimit = 256 << 10;
  std::promise<std::shared_ptr<Stream>> started;
  Signal closed;
  auto server = StartServer(
      [&](Request&, ResponseWriter& w) {
        auto stream = w.StartStream();
        stream->OnClose([&closed] { closed.Set(); });
        started.set_value(stream);
      },
      options);
  RawClient c(server->Port());  // never reads the body
  c.Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  auto stream = started.get_future().get();
  const std::string block(64 << 10, 'x');
  int pushes = 0;
  const auto start = Clock::now();
  while (pushes < 4096 && stream->Push(block)) ++pushes;  // at most 256 MiB
  EXPECT_LT(pushes, 4096);
  // Push must report the cut by giving false and not wait for the client, so the whole loop stays
  // short.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(closed.Wait());
  // The cut also drops what was queued, so a stream that somebody still holds does not keep its
  // data in memory.
  EXPECT_EQ(stream->QueuedBytes(), 0u);
}

TEST(Server, ShutdownClosesIdleConnectionsAtOnce) {
  auto server = StartServer([](Request&, ResponseWriter& w) { w.Write("ok"); });
  RawClient idle(server->Port());
  idle.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(idle.ReadUntil("ok"));
  RawClient neverSent(server->Port());
  RawClient halfSent(server->Port());
  halfSent.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-");
  // Gives the server time to accept the silent connection and to read the half-sent head, so that
  // the stop meets all three in the intended state.
  std::this_thread::sleep_for(50ms);

  const auto start = Clock::now();
  server->Shutdown(20s);
  // Far below the 20 s deadline: none of these connections has a request in progress worth waiting
  // for.
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(idle.ReadToEnd());
  EXPECT_TRUE(neverSent.ReadToEnd());
  EXPECT_TRUE(halfSent.ReadToEnd());
  // Connecting fails because the listening socket is closed. Port still answers after the stop.
  EXPECT_THROW(RawClient{server->Port()}, std::runtime_error);
}

TEST(Server, ShutdownLetsRequestsInProgressFinishAndEndsStreams) {
  Signal handling;
  Signal streamClosed;
  auto server = StartServer([&](Request& r, ResponseWriter& w) {
    if (r.path == "/events") {
      w.StartStream()->OnClose([&streamClosed] { streamClosed.Set(); });
      return;
    }
    handling.Set();
    std::this_thread::sleep_for(500ms);
    w.Write("finished");
  });
  RawClient events(server->Port());
  events.Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(events.ReadUntil("\r\n\r\n"));
  RawClient slow(server->Port());
  slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(handling.Wait());

  const auto start = Clock::now();
  server->Shutdown(5s);
  const auto took = Clock::now() - start;
  // The stop begins just after the handler starts its 500 ms sleep, so it must wait for most of
  // that. Ending below 3 s shows that it returns when the request is done and does not use up its
  // 5 s.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  ASSERT_TRUE(slow.ReadToEnd());
  // The request did not ask for this: during a stop the answer itself tells the client that the
  // connection ends.
  EXPECT_NE(slow.Received().find("Connection: close"), std::string::npos);
  EXPECT_TRUE(slow.Received().ends_with("finished"));
  ASSERT_TRUE(events.ReadToEnd());
  EXPECT_TRUE(events.Received().ends_with("0\r\n\r\n"));
  // Checked without waiting, since Shutdown has joined every thread that could run the callback.
  EXPECT_TRUE(streamClosed.IsSet());
}

TEST(Server, ShutdownDeadlineClosesWhatIsStillRunning) {
  Signal handling;
  auto server = StartServer([&](Request&, ResponseWriter& w) {
    handling.Set();
    std::this_thread::sleep_for(1s);
    w.Write("too late");
  });
  RawClient slow(server->Port());
  slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(handling.Wait());
  // The deadline passes while the handler still sleeps, so its connection is closed first. What
  // the handler writes afterwards has nowhere to go, and the client receives not a single byte.
  server->Shutdown(100ms);
  EXPECT_TRUE(slow.ReadToEnd());
  EXPECT_EQ(slow.Received(), "");
}

// A delayed answer waits on a timer: the only worker serves others meanwhile, the answer goes out
// at its moment and closes its connection, and a stop does not wait for it.
TEST(Server, DelayedAnswersHoldNoWorker) {
  Signal handledLater;
  // Stored on a worker before the handler returns, so it is in place by the time the client has
  // the answer.
  std::atomic<Clock::time_point> soonDue{};
  ServerOptions options;
  options.workerThreads = 1;
  auto server = StartServer([&](Request& r, ResponseWriter& w) {
    // The handler finishes its answer and returns. Only the sending is put off by notBefore, which
    // is how the single worker becomes free again.
    w.Write(r.path);
    if (r.path == "/later") {
      w.notBefore = Clock::now() + 1h;
      handledLater.Set();
    } else if (r.path == "/soon") {
      w.notBefore = Clock::now() + 200ms;
      soonDue = w.notBefore;
    }
  }, options);
  RawClient later(server->Port());
  later.Send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(handledLater.Wait());

  RawClient now(server->Port());
  now.Send("GET /now HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(now.ReadUntil("/now"));
  RawClient soon(server->Port());
  // Two requests in one packet: the delayed answer closes the connection, so the second is not
  // served.
  soon.Send("GET /soon HTTP/1.1\r\nHost: x\r\n\r\nGET /now HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(soon.ReadToEnd());
  EXPECT_GE(Clock::now(), soonDue.load());
  EXPECT_NE(soon.Received().find("Connection: close"), std::string::npos) << soon.Received();
  EXPECT_TRUE(soon.Received().ends_with("/soon")) << soon.Received();  // the request sent after it is dropped

  const auto start = Clock::now();
  server->Shutdown(20s);
  // The answer to /later is due in an hour. The stop drops it unsent and uses up neither that hour
  // nor its own 20 s.
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(later.ReadToEnd());
  EXPECT_EQ(later.Received(), "");
}

// A client that leaves while its answer waits frees its connection (and descriptor) at once,
// not when the answer was due.
TEST(Server, AClientLeavingADelayedAnswerFreesItsConnection) {
  const auto openDescriptors = [] {
    // Reading the directory opens a descriptor of its own, which is counted too. It is there in
    // every call, so comparisons between two calls are not affected.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  Signal handled;
  auto server = StartServer([&](Request&, ResponseWriter& w) {
    w.notBefore = Clock::now() + 1h;
    handled.Set();
  });
  // Counted with the server already running, so its listening socket is part of the base.
  const std::size_t before = openDescriptors();
  {
    // Client and server share this process, so the connection adds two descriptors. The client's
    // end goes with this block, the server's when it notices the close.
    RawClient leaving(server->Port());
    leaving.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(handled.Wait());
  }
  // The server learns of the leaving asynchronously.
  const auto until = Clock::now() + 10s;
  while (openDescriptors() > before && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(openDescriptors(), before);
}

TEST(Server, BindOnAPortInUseThrows) {
  auto first = StartServer([](Request&, ResponseWriter&) {});
  ServerOptions options;
  // The first server picked a free port and still listens on it, so the clash is certain without
  // fixing a port number in the test.
  options.port = first->Port();
  Server second(options, [](Request&, ResponseWriter&) {});
  try {
    second.Bind();
    FAIL() << "bound a port in use";
  } catch (const Error& e) {
    // The error must carry the system's own text, so that whoever starts the server sees why it
    // failed.
    EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quarvel::http
