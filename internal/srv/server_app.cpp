#include "internal/srv/server_app.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dist/dist.h"
#include "internal/http/cors.h"
#include "internal/srv/apisrvV1/json_response.h"
#include "internal/http/recovery.h"
#include "internal/http/static_files.h"
#include "internal/srv/store_settings.h"
#include "internal/tool/tool.h"
#include "internal/version/version.h"

namespace quarvel::srv {
namespace {

// Taken while the program loads, before the command line is read.
const std::chrono::system_clock::time_point kProcessStart = std::chrono::system_clock::now();

constexpr auto kShutdownDeadline = std::chrono::seconds(20);

const std::vector<http::StaticFile>& WebApplicationFiles() {
  static const std::vector<http::StaticFile> files = [] {
    std::vector<http::StaticFile> out;
    for (const dist::File& f : dist::Files()) out.push_back({f.path, f.bytes});
    return out;
  }();
  return files;
}

// Every connection takes a descriptor: allow as many as the system lets this process have. And
// large request bodies go back to the system when freed, rather than staying in the heap: the
// allocator would otherwise raise its threshold for mapping blocks after the first large one.
void PrepareProcess(const tool::Logger& log) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
      log.Warn("Unable to raise the descriptor limit", {{"error", std::string(std::strerror(errno))}});
  }
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  // Fixing that threshold also fixes the one for giving back the top of a heap at 128 KiB: every
  // request would then return and take back pages of its thread's heap (each return stalls every
  // core to flush its address cache).
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

// The folder's files are created private, but a folder others can read shows their names and
// whatever an operator copies into it.
void CheckConfigFolder(const tool::Logger& log, const std::string& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  log.Warn("Config folder can be read by other users", {{"folder", folder}, {"mode", std::string(mode)}});
}

}  // namespace

std::chrono::system_clock::time_point FixedModTime() { return kProcessStart; }

ServerApp::ServerApp(config::ServerConfig& config) : config_(config), log_(tool::DefaultLogger()) {}

ServerApp::~ServerApp() = default;

std::unique_ptr<ServerApp> ServerApp::New(config::ServerConfig& config) {
  const tool::Logger& log = tool::DefaultLogger();
  log.Info("Creation of Quarvel server", {{"version", version::Version()}});
  PrepareProcess(log);
  CheckConfigFolder(log, config.ConfigDir());
  std::unique_ptr<ServerApp> app(new ServerApp(config));
  app->store_ = store::Store::New(srv::StoreSettingsOf(config));
  app->service_ = service::Service::New(config, *app->store_);

  http::Router& router = app->router_;
  app->apisrvV1_ = apisrvV1::ApiServer::New(config, *app->service_, router.Prefix("/api/v1"));
  app->webhooksrv_ = webhooksrv::WebhookServer::New(config, *app->service_, router.Prefix("/wh"));
  app->scimsrv_ = scimsrv::ScimServer::New(config, *app->service_, router.Prefix("/scim/v2"));

  router.NotFound(http::StaticFiles(WebApplicationFiles(), FixedModTime()));
  router.MethodNotAllowed([](http::Request&, http::ResponseWriter& w) { w.status = 405; });
  ServerApp* self = app.get();
  router.Handle("GET", "/oidc/callback", [self](http::Request& r, http::ResponseWriter& w) { self->OidcCallback(r, w); });
  router
      .Handle("GET", "/isalive",
              [log](http::Request&, http::ResponseWriter& w) {
                log.Debug("I'm alive");
                apisrvV1::WriteJsonResponse(w, 200, true);
              })
      .NonBlocking();

  http::ServerOptions options;
  options.port = static_cast<int>(config.RunPort());
  options.readTimeout = std::chrono::seconds(config.Timeout());
  const http::Router* routes = &app->router_;
  // Routes that never block are answered on the network thread, without the hop to a worker.
  options.runsInline = [routes](const http::Request& r) { return routes->RunsInline(r); };
  options.bodyLimit = [routes](const http::Request& r) { return routes->BodyLimitOf(r); };
  http::Handler handler = [routes](http::Request& r, http::ResponseWriter& w) {
    if (http::IsAmbiguousPath(r)) return http::WriteTextError(w, 400, "400 bad request: ambiguous path");
    routes->Serve(r, w);
  };
  app->httpServer_ = std::make_unique<http::Server>(options, http::Cors(http::Recovery(handler, log)), log);
  log.Debug("Server created");
  return app;
}

void ServerApp::Start() {
  log_.Info("Starting Quarvel server");
  log_.Info("Server listening", {{"url", "http://localhost:" + std::to_string(config_.RunPort())}});
  // The port is taken before the service starts, so that a port in use touches no execution.
  try {
    httpServer_->Bind();
  } catch (const std::exception& e) {
    tool::Fatal(log_, "Unable start the server", {{"error", e}});
  }
  service_->Start();
  httpServer_->Start();
}

void ServerApp::Stop() {
  log_.Info("Stopping Quarvel server");
  log_.Info("Stop listener");
  httpServer_->Shutdown(kShutdownDeadline);
  try {
    service_->Close();
  } catch (const std::exception& e) {
    tool::Fatal(log_, "Unable to close the service", {{"error", e}});
  }
  try {
    store_->Close();
  } catch (const std::exception& e) {
    tool::Fatal(log_, "Unable to close the store", {{"error", e}});
  }
  log_.Info("Server stopped");
}

}  // namespace quarvel::srv
