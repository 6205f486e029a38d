/*
 * Reads, checks and saves projects, and removes them with what hangs on them. A save passes the
 * size limits and the live token checks first, then the field rules, and writes the row and its
 * set filters in one transaction; the project cache follows after the commit. Updates and
 * deletions read the stored row inside their write transaction, so decisions rest on the state
 * being changed. Deletion collects the ids of dependent records before their rows go, because
 * logs, schedules and caches are cleared from those ids afterwards.
 */
#include "internal/service/project.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "internal/service/bundle.h"
#include "internal/service/calendar_cache.h"
#include "internal/service/execution_log.h"
#include "internal/service/global.h"
#include "internal/service/limits.h"
#include "internal/service/project_cache.h"
#include "internal/service/scheduler.h"
#include "internal/service/secret.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/calendar.h"
#include "internal/store/execution.h"
#include "internal/store/project.h"
#include "internal/store/task.h"
#include "internal/thirdpartyclient/githubclient/githubclient.h"
#include "internal/thirdpartyclient/gitlabclient/gitlabclient.h"
#include "internal/thirdpartyclient/jiraclient/jiraclient.h"
#include "internal/thirdpartyclient/linearclient/linearclient.h"
#include "internal/thirdpartyclient/youtrackclient/youtrackclient.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

// The upper bound to which a longer retention is lowered; it does not cause a refusal.
constexpr std::int64_t kMaxExecutionRetentionPeriod = 10000;

// Absent and empty count as the same: nothing was supplied.
bool Given(const std::optional<std::string>& v) { return v && !v->empty(); }

// One live token check: any failure is logged (never with the token) and answered by the fixed
// refusal.
void CheckLive(Service& s, const char* logMessage, const Sentinel& refusal, const std::function<void(const tool::Context&)>& check) {
  try {
    check(tool::Context());
  } catch (const std::exception& e) {
    // The cause goes to the log alone. The caller gets the fixed refusal, whether the tracker
    // rejected the token or could not be reached.
    s.log.Warn(logMessage, {{"error", e}});
    throw Error(refusal);
  }
}

entity::EncryptFunc Encrypter(Service& s) {
  // Holds the service by reference, so the function must not outlive it. Here it is used up within
  // the load call it is passed to.
  return [&s](const std::string& clearText) { return EncryptSecret(s, clearText); };
}

// The answer of a save: the stored row with the set filters as the edit gave them.
model::Project Answer(const entity::ProjectEntity& row, const model::ProjectEdit& edit) {
  model::Project p = row.Fill();
  // The filters are stored apart from the row, so Fill cannot supply them. Taking them from the
  // edit saves reading them back.
  p.nodeSetFilter = edit.nodeSetFilter;
  p.databaseSetFilter = edit.databaseSetFilter;
  return p;
}

// The size limits, before anything is sent to an integration.
void CheckProjectSizes(const model::ProjectEdit& e) {
  CheckNameSize("name", e.name);
  CheckTextSize("description", e.description);
  if (e.nodeSetFilter) CheckSetFilterSize("nodeSetFilter", *e.nodeSetFilter);
  if (e.databaseSetFilter) CheckSetFilterSize("databaseSetFilter", *e.databaseSetFilter);
  CheckTextSize("githubIntegrationApiToken", e.githubIntegrationApiToken);
  CheckTextSize("gitlabIntegrationInstanceUrl", e.gitlabIntegrationInstanceUrl);
  CheckTextSize("gitlabIntegrationApiToken", e.gitlabIntegrationApiToken);
  CheckTextSize("jiraIntegrationDomain", e.jiraIntegrationDomain);
  CheckTextSize("jiraIntegrationEmail", e.jiraIntegrationEmail);
  CheckTextSize("jiraIntegrationApiToken", e.jiraIntegrationApiToken);
  CheckTextSize("linearIntegrationApiToken", e.linearIntegrationApiToken);
  CheckTextSize("ntfyIntegrationServiceUrl", e.ntfyIntegrationServiceUrl);
  CheckTextSize("ntfyIntegrationAccessToken", e.ntfyIntegrationAccessToken);
  CheckTextSize("telegramIntegrationApiToken", e.telegramIntegrationApiToken);
  CheckTextSize("youtrackIntegrationServiceUrl", e.youtrackIntegrationServiceUrl);
  CheckTextSize("youtrackIntegrationApiToken", e.youtrackIntegrationApiToken);
}

void WriteSetFilters(Service& s, store::Tx& tx, const model::ProjectId& id, const model::ProjectEdit& edit) {
  // Both are called even when the edit leaves a filter out, so that an omitted one replaces what
  // was stored instead of leaving it in force. Runs in the caller's transaction, together with the
  // row.
  store::ReplaceProjectNodeSetFilter(s.store, &tx, id, edit.nodeSetFilter);
  store::ReplaceProjectDatabaseSetFilter(s.store, &tx, id, edit.databaseSetFilter);
}

}  // namespace

bool IsValidProjectId(std::string_view projectId) {
  // True while a group still lacks its first character, so a hyphen is refused there and the text
  // may not end there. "a-b1" passes; "-a" and "a--b" fail at a hyphen, "a-" and the empty text at
  // the final return.
  bool groupStart = true;  // at the start, or just after a hyphen
  for (const char c : projectId) {
    if (c == '-') {
      if (groupStart) return false;
      groupStart = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      groupStart = false;
    } else {
      return false;
    }
  }
  return !groupStart;
}

void checkProject(model::ProjectEdit& e, const entity::ProjectEntity* stored) {
  if (e.name.empty()) throw Error(ErrProjectNameEmpty);
  // A unit without a timeout is dropped, and a timeout without a unit counts in seconds. So the
  // check for Unknown below can only fail when a timeout is present.
  if (!e.timeout) e.timeoutDurationUnit.reset();
  else if (!e.timeoutDurationUnit) e.timeoutDurationUnit = model::DurationUnit::Second;
  if (e.timeoutDurationUnit == model::DurationUnit::Unknown) throw Error(ErrTimoutUnitInvalid);
  // Out-of-range periods are moved to the nearest bound: -5 becomes 0 and 20000 becomes 10000. An
  // absent period stays absent.
  if (e.executionRetentionPeriod)
    e.executionRetentionPeriod = std::clamp<std::int64_t>(*e.executionRetentionPeriod, 0, kMaxExecutionRetentionPeriod);

  // A token may be left out when the stored project has the integration enabled already.
  const auto token = [](const std::optional<std::string>& given, bool storedEnabled, const Sentinel& missing) {
    if (!Given(given) && !storedEnabled) throw Error(missing);
  };
  // Unlike a token, a setting has no stored fallback: an edit replaces it, so it must be sent
  // again with every save that has the integration enabled.
  const auto setting = [](const std::optional<std::string>& given, const Sentinel& missing) {
    if (!Given(given)) throw Error(missing);
  };
  // On creation stored is null, so each enabled integration needs its token. On an update a token
  // may be missing only if that same integration was already enabled; turning it on again after it
  // was off takes a new one.
  if (e.githubIntegrationEnabledFg)
    token(e.githubIntegrationApiToken, stored && stored->GithubIntegrationEnabledFg, ErrGithubAPITokenEmpty);
  if (e.gitlabIntegrationEnabledFg) {
    setting(e.gitlabIntegrationInstanceUrl, ErrGitlabInstanceURLEmpty);
    token(e.gitlabIntegrationApiToken, stored && stored->GitlabIntegrationEnabledFg, ErrGitlabAPITokenEmpty);
  }
  if (e.jiraIntegrationEnabledFg) {
    setting(e.jiraIntegrationDomain, ErrJiraDomainEmpty);
    setting(e.jiraIntegrationEmail, ErrJiraEmailEmpty);
    token(e.jiraIntegrationApiToken, stored && stored->JiraIntegrationEnabledFg, ErrJiraAPITokenEmpty);
  }
  if (e.linearIntegrationEnabledFg)
    token(e.linearIntegrationApiToken, stored && stored->LinearIntegrationEnabledFg, ErrLinearAPITokenEmpty);
  if (e.ntfyIntegrationEnabledFg) {
    setting(e.ntfyIntegrationServiceUrl, ErrNtfyServiceURLEmpty);
    token(e.ntfyIntegrationAccessToken, stored && stored->NtfyIntegrationEnabledFg, ErrNtfyAccessTokenEmpty);
  }
  if (e.telegramIntegrationEnabledFg)
    token(e.telegramIntegrationApiToken, stored && stored->TelegramIntegrationEnabledFg, ErrTelegramAPITokenEmpty);
  if (e.youtrackIntegrationEnabledFg) {
    setting(e.youtrackIntegrationServiceUrl, ErrYoutrackServiceURLEmpty);
    token(e.youtrackIntegrationApiToken, stored && stored->YoutrackIntegrationEnabledFg, ErrYoutrackAPITokenEmpty);
  }
}

void precheckProject(Service& s, const model::ProjectEdit& e) {
  CheckProjectSizes(e);
  const thirdpartyclient::Endpoints& endpoints = s.issueTrackerEndpoints;
  // A token left out of an update is not checked live again; checkProject decides later whether
  // the stored one may stand in for it.
  if (e.githubIntegrationEnabledFg && Given(e.githubIntegrationApiToken))
    CheckLive(s, "Unable to check Github Credential", ErrWrongGithubCredential, [&](const tool::Context& ctx) {
      githubclient::NewClient(s.log, *e.githubIntegrationApiToken, endpoints).CheckCredential(ctx);
    });
  // With a setting missing there is nothing to connect to, so the live check is passed over. A
  // Jira edit with token and domain but no email sends no request here, and checkProject then
  // refuses it with ErrJiraEmailEmpty. YouTrack and GitLab work the same way with their URLs.
  if (e.jiraIntegrationEnabledFg && Given(e.jiraIntegrationApiToken) && Given(e.jiraIntegrationDomain) &&
      Given(e.jiraIntegrationEmail))
    CheckLive(s, "Unable to check Jira Credential", ErrWrongJiraCredential, [&](const tool::Context& ctx) {
      jiraclient::NewClient(s.log, *e.jiraIntegrationDomain, *e.jiraIntegrationEmail, *e.jiraIntegrationApiToken, endpoints)
          .CheckCredential(ctx);
    });
  if (e.linearIntegrationEnabledFg && Given(e.linearIntegrationApiToken))
    CheckLive(s, "Unable to check Linear Credential", ErrWrongLinearCredential, [&](const tool::Context& ctx) {
      linearclient::NewClient(s.log, *e.linearIntegrationApiToken, endpoints).CheckCredential(ctx);
    });
  // YouTrack and GitLab are reached at the URL given in the edit, so their clients take no
  // configured endpoints. Ntfy and Telegram tokens have no live check; checkProject only asks for
  // their presence.
  if (e.youtrackIntegrationEnabledFg && Given(e.youtrackIntegrationApiToken) && Given(e.youtrackIntegrationServiceUrl))
    CheckLive(s, "Unable to check Youtrack Credential", ErrWrongYoutrackCredential, [&](const tool::Context& ctx) {
      youtrackclient::NewClient(s.log, *e.youtrackIntegrationServiceUrl, *e.youtrackIntegrationApiToken).CheckCredential(ctx);
    });
  if (e.gitlabIntegrationEnabledFg && Given(e.gitlabIntegrationApiToken) && Given(e.gitlabIntegrationInstanceUrl))
    CheckLive(s, "Unable to check Gitlab Credential", ErrWrongGitlabCredential, [&](const tool::Context& ctx) {
      gitlabclient::NewClient(s.log, *e.gitlabIntegrationInstanceUrl, *e.gitlabIntegrationApiToken).CheckCredential(ctx);
    });
}

model::ProjectReportBundle ReadProjectReportBundle(Service& s, const tool::Context& ctx, const model::ProjectFilter& filter,
                                                   const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadProjectReportBundle", s.log);
  // Taken before the read transaction opens. It affects how the rows are read, but not how many
  // there are, so the count below does without it.
  const bool countersOff = ReadGlobalReport(s)->disableExecutionCountersFg;
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadProjectReportEntities(s.store, ctx, tx.get(), filter, userId, countersOff);
  return MakeBundle<model::ProjectReportBundle>(
      filter, rows, [&] { return store::ReadProjectReportEntityCount(s.store, ctx, tx.get(), filter, userId); });
}

model::ProjectLightReport ReadProjectLightReport(Service& s, const tool::Context& ctx, const model::ProjectId& projectId,
                                                 const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadProjectLightReport", s.log);
  return store::ReadProjectLightReportEntity(s.store, ctx, nullptr, projectId, userId).Fill();
}

model::Project ReadProject(Service& s, const tool::Context& ctx, store::Tx* tx, const model::ProjectId& projectId) {
  tool::TimeTrack track("ReadProject", s.log);
  // Keeps a transaction opened here alive until the return; tx is only a plain pointer to it. A
  // transaction passed in stays the caller's, to commit or drop.
  std::unique_ptr<store::Tx> own;
  if (tx == nullptr) {
    own = s.store.BeginRoTxn();
    tx = own.get();
  }
  const entity::ProjectEntity row = store::ReadProjectEntity(s.store, ctx, tx, projectId);
  model::Project p = row.Fill();
  // The flags on the row tell whether a filter exists, which saves a query for projects without
  // one. The field then stays unset. Row and filters are read in one transaction, so they belong
  // together.
  if (row.NodeSetFilterFg) p.nodeSetFilter = store::ReadProjectNodeSetFilter(s.store, tx, projectId);
  if (row.DatabaseSetFilterFg) p.databaseSetFilter = store::ReadProjectDatabaseSetFilter(s.store, tx, projectId);
  return p;
}

model::Project CreateProject(Service& s, model::ProjectNew project, const model::UserId& creatorUserId) {
  tool::TimeTrack track("CreateProject", s.log);
  CheckNameSize("projectId", project.projectId);
  // Comes before BeginTxn because it may wait on remote trackers, and a write transaction should
  // not be held open for that.
  precheckProject(s, project);
  if (!IsValidProjectId(project.projectId)) throw Error(ErrProjectIdInvalid);
  // Normalises this function's own copy in place. The row and the answer are both built from it
  // afterwards, so this has to precede LoadNew.
  checkProject(project, nullptr);

  entity::ProjectEntity row;
  // One reading of the clock for all three, so a new project shows equal times.
  row.CreationTs = row.UpdateTs = row.ContextUpdateTs = tool::NowNs();
  row.UserId = creatorUserId;
  row.LoadNew(&project, s.log, Encrypter(s));  // encrypted before the writer is taken

  const auto tx = s.store.BeginTxn();
  store::CreateProjectEntity(s.store, tx.get(), row);
  WriteSetFilters(s, *tx, row.ProjectId, project);
  tx->Commit();
  // Only after the commit, so that a failed write cannot leave a project in the cache that the
  // database does not have.
  PutProjectCache(s, row);
  return Answer(row, project);
}

model::Project UpdateProject(Service& s, const model::ProjectId& projectId, model::ProjectEdit edit) {
  tool::TimeTrack track("UpdateProject", s.log);
  precheckProject(s, edit);

  const auto tx = s.store.BeginTxn();
  // Read inside the write transaction: the enabled flags that checkProject relies on are those of
  // the row about to be replaced.
  entity::ProjectEntity row = store::ReadProjectEntity(s.store, tool::Context::Background(), tx.get(), projectId);
  checkProject(edit, &row);
  // The edit is laid over the stored row, which is how omitted tokens keep their encrypted values.
  // Since that row is needed first, encryption happens inside the transaction here, unlike in
  // CreateProject.
  row.LoadEdit(&edit, s.log, Encrypter(s));
  row.UpdateTs = tool::NowNs();
  store::UpdateProjectEntity(s.store, tx.get(), row);
  WriteSetFilters(s, *tx, projectId, edit);
  tx->Commit();
  PutProjectCache(s, row);
  return Answer(row, edit);
}

model::Project DeleteProject(Service& s, const model::ProjectId& projectId) {
  tool::TimeTrack track("DeleteProject", s.log);
  const auto tx = s.store.BeginTxn();
  // Joins this transaction, and keeps the project with its filters for the answer while the rows
  // still exist.
  const model::Project project = ReadProject(s, tool::Context::Background(), tx.get(), projectId);
  model::ExecutionFilter active;
  active.projectId = projectId;
  // Executions that have not ended block the deletion. Counting them in the transaction that
  // deletes keeps the check and the removal together.
  active.hasEnded = false;
  if (store::ReadExecutionReportEntityCount(s.store, tool::Context(), tx.get(), active, std::nullopt) > 0)
    throw Error(ErrActiveExecutionsExist);
  // What goes with the project and is held outside the database: scheduled tasks and calendars.
  model::TaskFilter scheduledTasks;
  scheduledTasks.projectId = projectId;
  scheduledTasks.scheduledFg = true;
  // Tasks and calendars are listed before the deletion, since their ids could not be found
  // afterwards. Only scheduled tasks are wanted, as the others have nothing to unschedule.
  const auto tasks = store::ReadTaskReportEntities(s.store, tool::Context(), tx.get(), scheduledTasks, std::nullopt, true);
  model::CalendarFilter projectCalendars;
  projectCalendars.projectId = projectId;
  const auto calendars = store::ReadCalendarReportEntities(s.store, tool::Context::Background(), tx.get(), projectCalendars, std::nullopt);
  // Gives back the ids of the deleted executions, the only link left to their log folders.
  const std::vector<model::ExecutionId> executionIds = store::DeleteProjectExecutionEntities(s.store, tx.get(), projectId);
  store::DeleteProjectEntity(s.store, tx.get(), projectId);
  // Everything outside the database waits for this. If the commit throws, logs, schedules and
  // caches are still untouched and match the surviving project.
  tx->Commit();
  // Taken once, after the commit, and shared by the calendar and project cache removals, so they
  // all carry the same time of deletion.
  const std::int64_t deletedTs = tool::NowNs();

  // The rows are gone: their folders, schedules and cache entries follow.
  deleteExecutionLogs(s, executionIds);
  for (const auto& task : tasks) s.scheduler->UnscheduleTask(task.TaskId);
  for (const auto& calendar : calendars) {
    RemoveCalendarCache(s, calendar.CalendarId, deletedTs);
    s.scheduler->UnscheduleCalendar(calendar.CalendarId);
  }
  RemoveProjectCache(s, projectId, deletedTs);
  return project;
}

}  // namespace quarvel::service
