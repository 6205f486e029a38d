// libFuzzer target: arbitrary bytes through the request parser and the router, as a connection
// would feed them. Any crash, sanitizer report or escaping exception is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/http/request_parser.h"
#include "internal/http/router.h"
#include "internal/service/serviceerror/error.h"

namespace {

using namespace quarvel::http;

const Router& Routes() {
  static const Router* router = [] {
    auto* r = new Router();
    const Handler echo = [](Request& req, ResponseWriter& w) { w.Write(req.path + req.rawQuery + std::string(req.Var("id"))); };
    r->Handle("GET", "/isalive", echo).NonBlocking();
    r->Handle("POST", "/import", echo).BodyLimit(64);
    Router& api = r->Prefix("/api/v1");
    api.Handle("GET", "/tasks/{id}", echo);
    api.Handle("PUT", "/tasks/{id}/runs/{run}", echo).Header("X-Kind", "");
    Router& hooks = r->Prefix("/wh");
    hooks.BodyLimit(32);
    hooks.Handle("POST", "/{id}", echo);
    hooks.BodyTooLarge([](Request&, ResponseWriter& w) { w.status = 400; });
    return r;
  }();
  return *router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets how the rest arrives: in pieces of that many bytes (0: all at once).
  const std::size_t piece = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  RequestParser parser;
  std::string buffer;
  bool checkedHead = false;
  while (parser.Failure() == 0 && !parser.Done()) {
    if (rest.empty() && buffer.empty()) break;
    const std::size_t n = piece == 0 ? rest.size() : std::min(piece, rest.size());
    buffer.append(rest.substr(0, n));
    rest.remove_prefix(n);
    const std::size_t used = parser.Put(buffer);
    buffer.erase(0, used);
    if (parser.HeadDone() && !checkedHead && parser.Failure() == 0) {
      checkedHead = true;
      Request& r = parser.Get();
      try {
        SetTarget(r, r.target);
      } catch (const quarvel::Error&) {
        return 0;
      }
      (void)parser.Version();
      (void)parser.KeepAlive();
      (void)parser.ContentLength();
      parser.SetBodyLimit(Routes().BodyLimitOf(r));
      (void)Routes().RunsInline(r);
      if (!buffer.empty()) buffer.erase(0, parser.Put(buffer));
    }
    if (n == 0 && used == 0) break;
  }
  if (parser.Done() && parser.Failure() == 0 && checkedHead) {
    ResponseWriter w;
    Routes().Serve(parser.Get(), w);
  }
  return 0;
}
