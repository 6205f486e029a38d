/*
 * Turns stored project rows into in-memory records looked up by project id. Opening fills the map
 * from all stored rows in one pass; later changes each write one versioned entry, and a delete is
 * written as an entry too, with a null record. A row's version is its UpdateTs while a delete's is
 * the time its caller passes, so both must come from the same clock to be comparable.
 */
#include "internal/service/project_cache.h"

#include "internal/service/secret.h"
#include "internal/service/service.h"
#include "internal/store/project.h"
#include "internal/tool/context.h"

namespace quarvel::service {
namespace {

// Copies the row's settings; the tokens are decrypted when decrypt is given, else left null.
model::ProjectCache FillProjectCache(const entity::ProjectEntity& row, const entity::DecryptFunc* decrypt) {
  // An unset secret and a null decrypt both give nullopt, so a reader cannot tell a token that was
  // never stored from one left out after a failure. What decrypt throws passes through and ends
  // the fill.
  const auto token = [&](const std::optional<entity::EncryptedSecret>& stored) -> std::optional<std::string> {
    if (!stored || decrypt == nullptr) return std::nullopt;
    return (*decrypt)(*stored);
  };
  model::ProjectCache c;
  // Tokens first, in a fixed order, so that the first failure is always the same one.
  c.githubIntegrationApiToken = token(row.EncryptedGithubIntegrationApiToken);
  c.gitlabIntegrationApiToken = token(row.EncryptedGitlabIntegrationApiToken);
  c.jiraIntegrationApiToken = token(row.EncryptedJiraIntegrationApiToken);
  c.linearIntegrationApiToken = token(row.EncryptedLinearIntegrationApiToken);
  c.ntfyIntegrationAccessToken = token(row.EncryptedNtfyIntegrationAccessToken);
  c.telegramIntegrationApiToken = token(row.EncryptedTelegramIntegrationApiToken);
  c.youtrackIntegrationApiToken = token(row.EncryptedYoutrackIntegrationApiToken);
  c.timeout = row.Timeout;
  c.timeoutDurationUnit = row.TimeoutDurationUnit;
  c.executionRetentionPeriod = row.ExecutionRetentionPeriod;
  c.disableTaskSchedulingFg = row.DisableTaskSchedulingFg;
  // The enabled flags are copied whatever happened to the tokens: after the fallback in
  // PutProjectCache an integration can be enabled and have no token.
  c.githubIntegrationEnabledFg = row.GithubIntegrationEnabledFg;
  c.gitlabIntegrationEnabledFg = row.GitlabIntegrationEnabledFg;
  c.gitlabIntegrationInstanceUrl = row.GitlabIntegrationInstanceUrl;
  c.jiraIntegrationEnabledFg = row.JiraIntegrationEnabledFg;
  c.jiraIntegrationDomain = row.JiraIntegrationDomain;
  c.jiraIntegrationEmail = row.JiraIntegrationEmail;
  c.linearIntegrationEnabledFg = row.LinearIntegrationEnabledFg;
  c.ntfyIntegrationEnabledFg = row.NtfyIntegrationEnabledFg;
  c.ntfyIntegrationServiceUrl = row.NtfyIntegrationServiceUrl;
  c.telegramIntegrationEnabledFg = row.TelegramIntegrationEnabledFg;
  c.youtrackIntegrationEnabledFg = row.YoutrackIntegrationEnabledFg;
  c.youtrackIntegrationServiceUrl = row.YoutrackIntegrationServiceUrl;
  return c;
}

void StoreEntry(Service& s, const model::ProjectId& id, ProjectCacheEntry entry) { s.projectCache.Put(id, std::move(entry)); }

}  // namespace

model::ProjectCache getProjectCache(Service& s, const entity::ProjectEntity& row) {
  // FillProjectCache uses the pointer during the call and keeps nothing of it, so a local is
  // enough.
  const entity::DecryptFunc decrypt = [&s](const entity::EncryptedSecret& stored) { return DecryptSecret(s, stored); };
  return FillProjectCache(row, &decrypt);
}

void initProjectCache(Service& s) {
  s.projectCache.Fill([&s](ProjectCacheMap::Map& map) {
    // The entries are assigned without comparing versions. One token that does not decrypt ends
    // the whole fill, while PutProjectCache falls back to a record without tokens.
    for (const entity::ProjectEntity& row : store::ReadProjectEntities(s.store, tool::Context::Background(), nullptr))
      map[row.ProjectId] = ProjectCacheEntry{row.UpdateTs, std::make_shared<const model::ProjectCache>(getProjectCache(s, row))};
  });
}

void PutProjectCache(Service& s, const entity::ProjectEntity& row) {
  std::shared_ptr<const model::ProjectCache> cache;
  try {
    // The record is complete before it is stored, so a failure halfway publishes nothing partial.
    cache = std::make_shared<const model::ProjectCache>(getProjectCache(s, row));
  } catch (const std::exception& e) {
    s.log.Error("Unable to build project cache, its integration tokens are left out",
                  {{"projectId", row.ProjectId}, {"error", e}});
    // A null decrypt skips all seven tokens, including the good ones. The entry still gets the
    // row's version, so it takes the place of the older record and its tokens.
    cache = std::make_shared<const model::ProjectCache>(FillProjectCache(row, nullptr));
  }
  StoreEntry(s, row.ProjectId, ProjectCacheEntry{row.UpdateTs, std::move(cache)});
}

void RemoveProjectCache(Service& s, const model::ProjectId& id, std::int64_t deletedTs) {
  // The entry stays as a marker: its version is what a late PutProjectCache with an older UpdateTs
  // is compared with.
  StoreEntry(s, id, ProjectCacheEntry{deletedTs, nullptr});
}

std::shared_ptr<const model::ProjectCache> ReadProjectCache(Service& s, const model::ProjectId& id) {
  return s.projectCache.Read(id);
}

}  // namespace quarvel::service
