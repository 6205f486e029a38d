/*
 * Copies project rows into the records that callers read and loads requests into the rows.
 * FillHead supplies the shared fields for three kinds of record, and each of their Fill methods
 * adds its own part. In the other direction LoadEdit passes each integration through
 * LoadIntegration, where plain settings follow the request while an enabled integration's token
 * changes only when a new non-empty one arrives. Creation is an edit followed by the id.
 * Encryption happens during loading, through the function the caller passes in, so loading can
 * throw.
 */
#include "internal/store/entity/project.h"

#include <initializer_list>

namespace quarvel::entity {
namespace {

// A setting column of an integration and the request's value for it.
struct Setting {
  // Refers to the row's own member, so assigning through it changes the row even though the
  // initializer list hands out const Setting objects.
  std::optional<std::string>& column;
  const std::optional<std::string>& value;
};

void LoadIntegration(bool enabled, bool& enabledColumn, std::initializer_list<Setting> settings,
                     const std::optional<std::string>& token, std::optional<EncryptedSecret>& tokenColumn,
                     const char* failure, const tool::Logger& log, const EncryptFunc& encrypt) {
  enabledColumn = enabled;
  if (!enabled) {
    for (const Setting& s : settings) s.column.reset();
    tokenColumn.reset();
    return;
  }
  // An absent value clears its column, unlike an absent token. Enabling GitLab with neither a URL
  // nor a token sets the URL to null and keeps the encrypted token.
  for (const Setting& s : settings) s.column = s.value;
  if (!token || token->empty()) return;  // the stored token stays
  try {
    tokenColumn = encrypt(*token);
  } catch (...) {
    log.Error(failure, {{"error", std::current_exception()}});
    // The bare throw passes on the original exception with its type. The flag and the settings
    // above have been assigned by then.
    throw;
  }
}

}  // namespace

// Takes the base record; the two report types are passed here as well, which works because they
// convert to model::Project&.
void ProjectHeadEntity::FillHead(model::Project& p) const {
  p.projectId = ProjectId;
  p.creationTs = CreationTs;
  p.updateTs = UpdateTs;
  p.userId = UserId;
  p.name = Name;
  p.description = Description;
  p.timeout = Timeout;
  p.timeoutDurationUnit = TimeoutDurationUnit;
  p.executionRetentionPeriod = ExecutionRetentionPeriod;
  p.disableTaskSchedulingFg = DisableTaskSchedulingFg;
}

model::Project ProjectEntity::Fill() const {
  model::Project p;
  FillHead(p);
  // An empty filter and no filter are different results: the flag decides whether the section
  // exists.
  if (NodeSetFilterFg) p.nodeSetFilter = model::NodeSetFilter{};
  if (DatabaseSetFilterFg) p.databaseSetFilter = model::DatabaseSetFilter{};
  p.githubIntegrationEnabledFg = GithubIntegrationEnabledFg;
  p.gitlabIntegrationEnabledFg = GitlabIntegrationEnabledFg;
  p.gitlabIntegrationInstanceUrl = GitlabIntegrationInstanceUrl;
  p.jiraIntegrationEnabledFg = JiraIntegrationEnabledFg;
  p.jiraIntegrationDomain = JiraIntegrationDomain;
  p.jiraIntegrationEmail = JiraIntegrationEmail;
  p.linearIntegrationEnabledFg = LinearIntegrationEnabledFg;
  p.ntfyIntegrationEnabledFg = NtfyIntegrationEnabledFg;
  p.ntfyIntegrationServiceUrl = NtfyIntegrationServiceUrl;
  p.telegramIntegrationEnabledFg = TelegramIntegrationEnabledFg;
  p.youtrackIntegrationEnabledFg = YoutrackIntegrationEnabledFg;
  p.youtrackIntegrationServiceUrl = YoutrackIntegrationServiceUrl;
  return p;
}

void ProjectEntity::LoadNew(const model::ProjectNew* record, const tool::Logger& log, const EncryptFunc& encrypt) {
  if (record == nullptr) return;
  LoadEdit(record, log, encrypt);
  // Assigned last, so a failed encryption in LoadEdit leaves the id as it was.
  ProjectId = record->projectId;
}

void ProjectEntity::LoadEdit(const model::ProjectEdit* record, const tool::Logger& log, const EncryptFunc& encrypt) {
  if (record == nullptr) return;
  const model::ProjectEdit& r = *record;
  Name = r.name;
  Description = r.description;
  Timeout = r.timeout;
  TimeoutDurationUnit = r.timeoutDurationUnit;
  ExecutionRetentionPeriod = r.executionRetentionPeriod;
  DisableTaskSchedulingFg = r.disableTaskSchedulingFg;
  // Just the presence of a filter is kept in this row; a filter with empty lists still sets the
  // flag.
  NodeSetFilterFg = r.nodeSetFilter.has_value();
  DatabaseSetFilterFg = r.databaseSetFilter.has_value();
  // Integrations load in sequence and the first failure ends it: if the Jira token cannot be
  // encrypted, GitHub and GitLab are already loaded, while Linear, YouTrack, Telegram and ntfy
  // keep their old columns. The empty braces mean that an integration has no settings besides its
  // token.
  LoadIntegration(r.githubIntegrationEnabledFg, GithubIntegrationEnabledFg, {}, r.githubIntegrationApiToken,
                  EncryptedGithubIntegrationApiToken, "Unable to encrypt github api token", log, encrypt);
  LoadIntegration(r.gitlabIntegrationEnabledFg, GitlabIntegrationEnabledFg,
                  {{GitlabIntegrationInstanceUrl, r.gitlabIntegrationInstanceUrl}}, r.gitlabIntegrationApiToken,
                  EncryptedGitlabIntegrationApiToken, "Unable to encrypt gitlab api token", log, encrypt);
  LoadIntegration(r.jiraIntegrationEnabledFg, JiraIntegrationEnabledFg,
                  {{JiraIntegrationDomain, r.jiraIntegrationDomain}, {JiraIntegrationEmail, r.jiraIntegrationEmail}},
                  r.jiraIntegrationApiToken, EncryptedJiraIntegrationApiToken, "Unable to encrypt jira api token", log,
                  encrypt);
  LoadIntegration(r.linearIntegrationEnabledFg, LinearIntegrationEnabledFg, {}, r.linearIntegrationApiToken,
                  EncryptedLinearIntegrationApiToken, "Unable to encrypt linear api token", log, encrypt);
  LoadIntegration(r.youtrackIntegrationEnabledFg, YoutrackIntegrationEnabledFg,
                  {{YoutrackIntegrationServiceUrl, r.youtrackIntegrationServiceUrl}}, r.youtrackIntegrationApiToken,
                  EncryptedYoutrackIntegrationApiToken, "Unable to encrypt youtrack api token", log, encrypt);
  LoadIntegration(r.telegramIntegrationEnabledFg, TelegramIntegrationEnabledFg, {}, r.telegramIntegrationApiToken,
                  EncryptedTelegramIntegrationApiToken, "Unable to encrypt telegram api token", log, encrypt);
  LoadIntegration(r.ntfyIntegrationEnabledFg, NtfyIntegrationEnabledFg,
                  {{NtfyIntegrationServiceUrl, r.ntfyIntegrationServiceUrl}}, r.ntfyIntegrationAccessToken,
                  EncryptedNtfyIntegrationAccessToken, "Unable to encrypt ntfy access token", log, encrypt);
}

model::ProjectLightReport ProjectLightReportEntity::Fill() const {
  model::ProjectLightReport p;
  FillHead(p);
  p.githubIntegrationEnabledFg = GithubIntegrationEnabledFg;
  p.gitlabIntegrationEnabledFg = GitlabIntegrationEnabledFg;
  p.jiraIntegrationEnabledFg = JiraIntegrationEnabledFg;
  p.linearIntegrationEnabledFg = LinearIntegrationEnabledFg;
  p.ntfyIntegrationEnabledFg = NtfyIntegrationEnabledFg;
  p.telegramIntegrationEnabledFg = TelegramIntegrationEnabledFg;
  p.youtrackIntegrationEnabledFg = YoutrackIntegrationEnabledFg;
  p.projectRole = ProjectRole;
  return p;
}

model::ProjectReport ProjectReportEntity::Fill() const {
  model::ProjectReport p;
  FillHead(p);
  p.projectRole = ProjectRole;
  p.taskCount = TaskCount;
  // A null total means no statistics. Otherwise null parts count as 0: a row with 5, null and 1
  // gives {5, 0, 1}, and a total of 0 still gives a section.
  if (ExecutionCount)
    p.executionStat = model::ExecutionStat{*ExecutionCount, FailedExecutionCount.value_or(0), RunningExecutionCount.value_or(0)};
  return p;
}

model::ProjectContext ProjectContextEntity::Fill() const {
  model::ProjectContext c;
  c.projectId = ProjectId;
  c.updateTs = UpdateTs;
  if (Constants) c.constants = *Constants;
  return c;
}

void ProjectContextEntity::LoadEdit(const model::ProjectContextEdit* record) {
  if (record == nullptr) return;
  // Replaces the constants as a whole; nothing is merged with what the row held.
  Constants = record->constants;
}

}  // namespace quarvel::entity
