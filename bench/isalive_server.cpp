// Serves "/isalive" through the application's own chain (CORS, recovery, router) until
// SIGINT or SIGTERM. Usage: isalive_server PORT
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "internal/http/cors.h"
#include "internal/http/json_response.h"
#include "internal/http/recovery.h"
#include "internal/http/router.h"
#include "internal/http/server.h"
#include "internal/tool/log.h"

using namespace quarvel;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: isalive_server PORT\n";
    return 2;
  }
  // Threads inherit the signal mask of the thread that creates them, so blocking here also covers
  // those created later. Left unblocked, SIGTERM would by default end the process before Shutdown
  // is reached.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts: only sigwait sees them

  const tool::Logger& logger = tool::DefaultLogger();
  http::Router router;
  router.Handle("GET", "/isalive", [&logger](http::Request&, http::ResponseWriter& w) {
    logger.Debug("I'm alive");
    http::WriteJsonResponse(w, 200, true);
  }).NonBlocking();
  http::ServerOptions options;
  options.port = std::atoi(argv[1]);
  options.readTimeout = std::chrono::seconds(30);
  // This callback and the handler below hold the router by reference. Being declared before the
  // server, it is destroyed after it.
  options.runsInline = [&router](const http::Request& r) { return router.RunsInline(r); };
  // Cors is the outermost layer, Recovery sits inside it, and the router's Serve is innermost.
  http::Server server(options,
                      http::Cors(http::Recovery([&router](http::Request& r, http::ResponseWriter& w) { router.Serve(r, w); },
                                                logger)));
  try {
    server.Start();
  } catch (const std::exception& e) {
    tool::Fatal(logger, "Unable start the server", {{"error", e.what()}});
  }
  int signal = 0;
  // A signal that arrived during Start has stayed pending, so sigwait then returns at once.
  sigwait(&signals, &signal);
  server.Shutdown(std::chrono::seconds(20));
  return 0;
}
