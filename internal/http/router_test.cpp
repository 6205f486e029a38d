/*
 * Exercises request parsing, routing, CORS, recovery from exceptions and JSON answers in memory,
 * with no socket or server. Requests are built by MakeRequest, run through a Handler by Call, and
 * judged by the status, body and headers left in the returned ResponseWriter. Routes are
 * registered with Label handlers, so the body names the route that ran and the variables it bound.
 * Where a table of cases shares one router, every route is registered before the first request is
 * served.
 */
#include "internal/http/router.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/http/cors.h"
#include "internal/http/json_response.h"
#include "internal/http/recovery.h"
#include "internal/service/serviceerror/error.h"
#include "internal/tool/log.h"

namespace quarvel::http {
namespace {

// The path and query are derived by SetTarget, as the server does for a received head, so a
// malformed target throws here, before any handler runs.
Request MakeRequest(std::string method, std::string target, Headers headers = {}) {
  Request r;
  r.method = std::move(method);
  SetTarget(r, std::move(target));
  r.headers = std::move(headers);
  return r;
}

// The request is taken by value: whatever routing writes into it stays in the copy, and the caller
// can reuse its own. An exception that the handler lets out reaches the test.
ResponseWriter Call(const Handler& h, Request r) {
  ResponseWriter w;
  h(r, w);
  return w;
}

// Answers with a label and the path variables, so that a test sees which route ran.
Handler Label(std::string label) {
  // The label is captured by value because the handler outlives this call. Variables appear in the
  // iteration order of vars: the expected "run taskId=7 runId=9" holds only if that is path order,
  // since sorting by name would put runId first.
  return [label](Request& r, ResponseWriter& w) {
    w.Write(label);
    for (const auto& [k, v] : r.vars) w.Write(" " + k + "=" + v);
  };
}

TEST(Request, TargetQueryAndHeaders) {
  // One target covers an escaped space in the path, '+' as a space in the query, a two-byte UTF-8
  // character, a key without '=' and a repeated key. The raw query stays undecoded.
  Request r = MakeRequest("GET", "/a%20b/c?x=1+2&y=%C3%A9&flag&x=3");
  EXPECT_EQ(r.path, "/a b/c");
  EXPECT_EQ(r.rawQuery, "x=1+2&y=%C3%A9&flag&x=3");
  EXPECT_EQ(r.Query("x"), "1 2");
  EXPECT_EQ(r.Query("y"), "\xC3\xA9");
  // A key without '=' is present with an empty value, which callers can tell from an absent key
  // (nullopt).
  EXPECT_EQ(r.Query("flag"), "");
  EXPECT_EQ(r.Query("missing"), std::nullopt);
  // For a repeated key, Query gives the first value and QueryAll gives them all in order.
  EXPECT_EQ(r.QueryAll("x"), (std::vector<std::string>{"1 2", "3"}));

  r.headers.Add("Content-Type", "a");
  r.headers.Add("X-Two", "1");
  // Add keeps the earlier field even when the name differs only in case, so there are now three
  // fields, and Get still answers with the first, "1".
  r.headers.Add("x-two", "2");
  EXPECT_EQ(r.headers.Get("content-TYPE"), "a");
  EXPECT_EQ(r.headers.Get("X-TWO"), "1");
  // Set replaces both X-Two fields with one, which takes the count from three to two.
  r.headers.Set("X-Two", "3");
  EXPECT_EQ(r.headers.Fields().size(), 2u);
  EXPECT_EQ(r.headers.Get("x-two"), "3");
  r.headers.Del("X-two");
  EXPECT_FALSE(r.headers.Has("x-two"));

  // Rejected are the absolute form, the asterisk form, a bad escape and a missing leading slash.
  // The bad escape sits in the query, so the query is validated as well as the path.
  for (const char* bad : {"http://host/x", "*", "/a?%zz=1", "no-slash"}) {
    Request b;
    EXPECT_THROW(SetTarget(b, bad), Error) << bad;
  }
}

TEST(Router, RoutesVariablesAndMethods) {
  Router router;
  router.Handle("GET", "/tasks", Label("list"));
  router.Handle("POST", "/tasks", Label("create"));
  router.Handle("GET", "/tasks/{taskId}", Label("read"));
  // Registered after the variable route on purpose of the check below: "/tasks/new" must win by
  // being literal, not by coming first.
  router.Handle("GET", "/tasks/new", Label("new"));
  router.Handle("GET", "/tasks/{taskId}/runs/{runId}", Label("run"));
  router.Handle("GET", "/a/{x}/c", Label("var-c"));
  router.Handle("GET", "/a/b/d", Label("lit-d"));
  // An empty method accepts any request method, as the DELETE case shows.
  router.Handle("", "/any", Label("any"));
  router.Handle("GET", "/", Label("root"));

  // Rows that leave out the last field also check something: their Allow header must read as
  // empty, so only the 405 answers may carry one.
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* body;
    const char* allow = "";
  } cases[] = {
      {"GET", "/tasks", 200, "list"},
      {"POST", "/tasks", 200, "create"},
      {"GET", "/tasks/01ABC", 200, "read taskId=01ABC"},
      {"GET", "/tasks/new", 200, "new"},  // a literal segment wins over a variable
      {"GET", "/tasks/7/runs/9?x=1", 200, "run taskId=7 runId=9"},
      {"GET", "/tasks/a%2Fb", 404, "404 page not found\n"},  // the decoded '/' splits the path
      {"GET", "/a/b/c", 200, "var-c x=b"},  // backtracks from the literal "b" to the variable
      {"GET", "/a/b/d", 200, "lit-d"},
      {"DELETE", "/any", 200, "any"},
      {"GET", "/", 200, "root"},
      {"DELETE", "/tasks", 405, "", "GET, POST"},
      {"PUT", "/tasks/1", 405, "", "GET"},
      {"GET", "/tasks/", 404, "404 page not found\n"},  // an empty segment is no variable
      {"GET", "/tasks/1/runs", 404, "404 page not found\n"},
      {"GET", "/nothing", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    // Serve is a member function, so a lambda adapts it to the Handler that Call expects.
    const ResponseWriter w = Call([&](Request& r, ResponseWriter& w) { router.Serve(r, w); },
                                  MakeRequest(c.method, c.target));
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(w.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(w.headers.Get("Allow"), c.allow) << c.method << " " << c.target;
  }
}

TEST(Router, BodyLimitsAndTheirAnswer) {
  Router router;
  // The limit belongs to this route alone: 100 << 20 is 104857600 bytes, while "/small" keeps the
  // default.
  router.Handle("POST", "/import", Label("import")).BodyLimit(100 << 20);
  router.Handle("POST", "/small", Label("small"));
  // Held by reference, so that the settings below apply to the child router that the parent
  // dispatches to.
  Router& hooks = router.Prefix("/wh");
  hooks.BodyLimit(25 << 20);
  hooks.Handle("POST", "/{id}", Label("hook"));
  // Replaces the default 413 answer for this prefix.
  hooks.BodyTooLarge([](Request&, ResponseWriter& w) { WriteTextError(w, 400, "Unable to read request body"); });
  hooks.Prefix("/deeper").Handle("POST", "/x", Label("deeper"));
  const Handler serve = [&](Request& r, ResponseWriter& w) { router.Serve(r, w); };

  // The limit is looked up from method and path without running a handler. The server needs it at
  // that point, when the head is parsed and the body is still unread.
  EXPECT_EQ(router.BodyLimitOf(MakeRequest("POST", "/import")), std::size_t{100 << 20});
  EXPECT_EQ(router.BodyLimitOf(MakeRequest("POST", "/small")), kDefaultBodyLimit);
  EXPECT_EQ(router.BodyLimitOf(MakeRequest("GET", "/import")), kDefaultBodyLimit);  // no route: the router's
  EXPECT_EQ(router.BodyLimitOf(MakeRequest("POST", "/unknown")), kDefaultBodyLimit);
  EXPECT_EQ(router.BodyLimitOf(MakeRequest("POST", "/wh/abc")), std::size_t{25 << 20});
  EXPECT_EQ(router.BodyLimitOf(MakeRequest("POST", "/wh/deeper/x")), std::size_t{25 << 20});  // inherited

  // The flag is set by hand here. The server sets it when a body exceeds the limit, drops the
  // body, and still runs the handler so that the router chooses the answer.
  Request big = MakeRequest("POST", "/small");
  big.bodyTooLarge = true;
  EXPECT_EQ(Call(serve, big).status, 413);
  Request bigHook = MakeRequest("POST", "/wh/abc");
  bigHook.bodyTooLarge = true;
  const ResponseWriter hook = Call(serve, bigHook);
  EXPECT_EQ(hook.status, 400);
  // WriteTextError ends the text with a line break.
  EXPECT_EQ(hook.body, "Unable to read request body\n");
}

TEST(Router, HeaderMatching) {
  Router router;
  router.Handle("POST", "/hook", Label("push")).Header("X-Event", "push");
  // An empty value asks only that the header be present. A "push" event therefore fits both
  // routes, and the exact one, registered first, answers.
  router.Handle("POST", "/hook", Label("any-event")).Header("X-Event", "");
  const Handler serve = [&](Request& r, ResponseWriter& w) { router.Serve(r, w); };

  Headers push;
  push.Add("x-event", "push");
  Headers tag;
  tag.Add("X-Event", "tag");
  EXPECT_EQ(Call(serve, MakeRequest("POST", "/hook", push)).body, "push");
  EXPECT_EQ(Call(serve, MakeRequest("POST", "/hook", tag)).body, "any-event");
  // The method matches but no header does: not found rather than not allowed.
  EXPECT_EQ(Call(serve, MakeRequest("POST", "/hook")).status, 404);
  // Path and header fit and only the method differs, so this is 405.
  EXPECT_EQ(Call(serve, MakeRequest("GET", "/hook", push)).status, 405);
}

// A list read registered as GET and as POST with an override header, and a path with only the
// POST form: 405 only when a route of the path takes the request's headers.
TEST(Router, NotAllowedOnlyWhenTheHeadersFit) {
  Router router;
  router.Handle("GET", "/list", Label("list"));
  router.Handle("POST", "/list", Label("list")).Header("x-http-method-override", "GET");
  router.Handle("POST", "/postOnly", Label("post-only")).Header("x-http-method-override", "GET");
  const Handler serve = [&](Request& r, ResponseWriter& w) { router.Serve(r, w); };
  Headers override;
  override.Add("X-Http-Method-Override", "GET");
  // Header names match in any case but values do not: "get" fails to satisfy "GET".
  Headers otherValue;
  otherValue.Add("x-http-method-override", "get");

  EXPECT_EQ(Call(serve, MakeRequest("POST", "/list", override)).body, "list");
  // The GET route has no header condition, so it fits this request in all but its method, which
  // makes the answer 405.
  EXPECT_EQ(Call(serve, MakeRequest("POST", "/list")).status, 405);
  EXPECT_EQ(Call(serve, MakeRequest("POST", "/list", otherValue)).status, 405);
  EXPECT_EQ(Call(serve, MakeRequest("POST", "/postOnly", override)).body, "post-only");
  // The path's only route wants a header that is absent, so the path counts as unknown, even
  // though the method is right.
  EXPECT_EQ(Call(serve, MakeRequest("POST", "/postOnly")).status, 404);
  EXPECT_EQ(Call(serve, MakeRequest("GET", "/postOnly")).status, 404);
  EXPECT_EQ(Call(serve, MakeRequest("GET", "/postOnly", override)).status, 405);
}

TEST(Router, PrefixesHandlersAndMiddleware) {
  Router router;
  std::vector<std::string> trace;
  // Makes a middleware that records its name before calling the next handler, so the trace lists
  // the outermost first. The name and next handler are copied into the closures; the trace is
  // shared by reference.
  auto tracing = [&trace](std::string name) -> Middleware {
    return [&trace, name](Handler next) -> Handler {
      return [&trace, name, next](Request& r, ResponseWriter& w) {
        trace.push_back(name);
        next(r, w);
      };
    };
  };
  router.Use(tracing("root"));
  router.NotFound(Label("root-404"));
  router.Handle("GET", "/isalive", Label("alive"));

  // Requests under this prefix pass the root's middleware first and then its own, giving {"root",
  // "api"}.
  Router& api = router.Prefix("/api/v1");
  api.Use(tracing("api"));
  api.Handle("GET", "/tasks/{taskId}", Label("task"));
  // The fallback answers run outside the middleware: their rows expect an empty trace.
  api.NotFound(Label("api-404"));
  api.MethodNotAllowed(Label("api-405"));

  Router& wh = router.Prefix("/wh");
  wh.Handle("POST", "/{id}", Label("hook"));
  // Asking for the same prefix again returns the existing router, so routes can be added to it
  // from several places.
  EXPECT_EQ(&router.Prefix("/wh"), &wh);

  const Handler serve = [&](Request& r, ResponseWriter& w) { router.Serve(r, w); };
  const struct {
    const char* method;
    const char* target;
    const char* body;
    std::vector<std::string> trace;
  } cases[] = {
      {"GET", "/api/v1/tasks/42", "task taskId=42", {"root", "api"}},
      {"GET", "/api/v1/unknown", "api-404", {}},
      {"DELETE", "/api/v1/tasks/42", "api-405", {}},
      {"GET", "/api/v1", "api-404", {}},
      {"POST", "/wh/abc", "hook id=abc", {"root"}},
      {"POST", "/whatever", "root-404", {}},  // a plain text prefix: the webhook router's own (inherited) 404
      {"GET", "/isalive", "alive", {"root"}},
      {"GET", "/index.html", "root-404", {}},
  };
  for (const auto& c : cases) {
    // The trace is shared by all rows, so it must be emptied before each call.
    trace.clear();
    EXPECT_EQ(Call(serve, MakeRequest(c.method, c.target)).body, c.body) << c.target;
    EXPECT_EQ(trace, c.trace) << c.target;
  }
}

// The server runs an inline route on a network thread, where a blocking handler would hold up
// other connections. Anything not marked, including a request that no route takes, must therefore
// report false.
TEST(Router, RunsInlineOnlyForNonBlockingRoutes) {
  Router router;
  router.Handle("GET", "/isalive", Label("alive")).NonBlocking();
  router.Handle("GET", "/tasks", Label("tasks"));
  router.Prefix("/api").Handle("GET", "/ping/{id}", Label("ping")).NonBlocking();
  EXPECT_TRUE(router.RunsInline(MakeRequest("GET", "/isalive")));
  EXPECT_TRUE(router.RunsInline(MakeRequest("GET", "/api/ping/1")));
  EXPECT_FALSE(router.RunsInline(MakeRequest("POST", "/isalive")));
  EXPECT_FALSE(router.RunsInline(MakeRequest("GET", "/tasks")));
  EXPECT_FALSE(router.RunsInline(MakeRequest("GET", "/missing")));
}

TEST(Cors, PreflightsAndSimpleRequests) {
  // Counts the requests that get through, to prove that preflights are answered without the
  // wrapped handler.
  int innerCalls = 0;
  const Handler cors = Cors([&](Request&, ResponseWriter& w) {
    ++innerCalls;
    w.Write("inner");
  });
  auto preflight = [&](std::string method, std::string headers) {
    Headers h;
    h.Add("Origin", "https://elsewhere.example");
    h.Add("Access-Control-Request-Method", method);
    // The header is left out altogether when nothing is requested, as in the PATCH case.
    if (!headers.empty()) h.Add("Access-Control-Request-Headers", headers);
    return Call(cors, MakeRequest("OPTIONS", "/api/v1/tasks", h));
  };

  const ResponseWriter allowed = preflight("POST", "authorization, content-type, X-Quarvel-Cli-Version");
  EXPECT_EQ(allowed.status, 204);
  EXPECT_EQ(allowed.headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(allowed.headers.Get("Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(allowed.headers.Get("Access-Control-Allow-Headers"), "authorization, content-type, X-Quarvel-Cli-Version");
  EXPECT_FALSE(allowed.headers.Has("Access-Control-Allow-Credentials"));

  // One case fails on its method and the other on its header. A refusal is still 204; the browser
  // blocks the request because the allow headers are missing.
  for (const auto& [method, headers] : {std::pair{"PATCH", ""}, std::pair{"GET", "x-custom"}}) {
    const ResponseWriter refused = preflight(method, headers);
    EXPECT_EQ(refused.status, 204) << method;
    EXPECT_FALSE(refused.headers.Has("Access-Control-Allow-Origin")) << method;
    EXPECT_FALSE(refused.headers.Has("Access-Control-Allow-Methods")) << method;
  }
  EXPECT_EQ(innerCalls, 0);

  // Even without an Origin header the answer carries the CORS headers, and this is the first
  // request to reach the inner handler.
  const ResponseWriter simple = Call(cors, MakeRequest("GET", "/x"));
  EXPECT_EQ(simple.body, "inner");
  EXPECT_EQ(simple.headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(simple.headers.Get("Vary"), "Origin");
  EXPECT_EQ(innerCalls, 1);
}

TEST(Recovery, ThrowingHandlerGivesInternalErrorWithCorsHeaders) {
  std::vector<std::string> lines;
  // The log writer is global and refers to a local vector, so it must be unset before this test
  // returns.
  tool::SetLogWriter([&lines](std::string_view line) { lines.emplace_back(line); });
  // Cors is the outer layer, so its headers have to be on the answer that Recovery makes.
  const Handler chain = Cors(Recovery(
      [](Request&, ResponseWriter& w) {
        w.headers.Set("Content-Type", "application/json");
        // Part of a JSON answer is written before the throw, to show that Recovery discards both
        // the body and its content type.
        w.Write("{\"partial\":");
        throw std::runtime_error("boom");
      },
      tool::DefaultLogger()));
  const ResponseWriter w = Call(chain, MakeRequest("GET", "/x"));
  // Reset ahead of the checks, because a failing ASSERT returns from the test at once.
  tool::SetLogWriter(nullptr);

  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "Internal error\n");
  EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.headers.Get("Access-Control-Allow-Origin"), "*");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" WRN Recovering: boom"), std::string::npos) << lines[0];
}

TEST(JsonResponse, EscapesHtmlAndEndsWithLineBreak) {
  ResponseWriter w;
  WriteJsonText(w, 201, R"({"a":"<b>&"})");
  EXPECT_EQ(w.status, 201);
  EXPECT_EQ(w.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(w.body, "{\"a\":\"\\u003cb\\u003e\\u0026\"}\n");
}

}  // namespace
}  // namespace quarvel::http

namespace quarvel::http {
namespace {

TEST(Request, AmbiguousPaths) {
  // Dot segments count whether plain or escaped, and so does an escaped slash in either case.
  // "..b" is an ordinary name, and the query is not looked at.
  const struct {
    const char* target;
    bool ambiguous;
  } cases[] = {
      {"/api/v1/doc/../nodeReports", true}, {"/api/v1/doc/%2e%2e/nodeReports", true}, {"/a/./b", true},
      {"/a/.", true},  {"/api/v1/doc%2Fx", true}, {"/a%2fb", true}, {"/a/..b/c", false},
      {"/a/b?next=../x%2Fy", false}, {"/api/v1/users/01ABC", false}, {"/", false},
  };
  for (const auto& c : cases) {
    Request r;
    // SetTarget accepts all these targets. "/a%2fb" and "/a/b" decode to the same path yet get
    // different verdicts, so the check cannot rest on the decoded path alone.
    SetTarget(r, c.target);
    EXPECT_EQ(IsAmbiguousPath(r), c.ambiguous) << c.target;
  }
}

}  // namespace
}  // namespace quarvel::http
