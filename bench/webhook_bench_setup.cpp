// Prepares a configuration folder for the webhook cases of http_bench.sh: the bench workspace and
// two webhooks of its task whose condition the bench's calls fail ("ref == 'refs/heads/main'"),
// one GENERIC and one GITHUB with the given secret. Prints their URL ids on one line, the last.
// Usage: webhook_bench_setup CONFIG_DIR SECRET  (run it before the server starts on that folder)
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/workspace.h"
#include "internal/service/service.h"
#include "internal/service/webhook.h"
#include "internal/srv/store_settings.h"
#include "internal/store/user.h"
#include "internal/store/webhook.h"

int main(int argc, char** argv) {
  using namespace quarvel;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CONFIG_DIR SECRET\n", argv[0]);
    return 2;
  }
  config::ServerConfig config = config::NewServerConfig(argv[1], false);
  config.SetInitialAdminPassword(config::TakeInitialAdminPasswordFromEnvironment());  // the server's, for its first start
  std::filesystem::create_directories(config.GetLogsFolder());
  auto store = store::Store::Open(srv::StoreSettingsOf(config));
  bench::AddWorkspace(*store);
  auto service = service::Service::New(config, *store);
  const model::UserId admin = store::ReadUserEntityFromUserName(*store, tool::Context::Background(), nullptr, "admin").UserId;
  std::string urlIds;
  for (const model::WebhookType type : {model::WebhookType::Generic, model::WebhookType::Github}) {
    model::WebhookNew w;
    w.taskId = bench::kBenchTaskId;
    w.name = "bench";
    w.enabledFg = true;
    w.webhookType = type;
    w.executionCondition = "ref == 'refs/heads/main'";
    if (type == model::WebhookType::Github) w.githubWebhook = model::GithubWebhookEdit{{}, std::string(argv[2])};
    const model::WebhookId id = service::CreateWebhook(*service, w, admin).webhookId;
    urlIds += (urlIds.empty() ? "" : " ") + store::ReadWebhookEntity(*store, tool::Context::Background(), nullptr, id).WebhookUrlId;
  }
  service->Close();
  std::printf("%s\n", urlIds.c_str());
  return 0;
}
