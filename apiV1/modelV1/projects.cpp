/*
 * Converts the project records to and from JSON, with a hand-written writer and reader per type.
 * AppendJson adds members to an object that is passed in, so a derived type and its base write
 * into the same flat object, and from_json reads them back through Get by the same keys. Bundles
 * instead use to_json with PutBundle and from_json with GetBundle, which take the key of the list.
 * The keys repeat those in the Fields templates of the structs, so a member that is added or
 * renamed has to be changed in the writer, the reader and Fields together.
 */
#include "apiV1/modelV1/projects.h"

namespace quarvel::model {

// Projects.

void AppendJson(Json& j, const Project& x) {
  // Writes the 24 members in the same order as Project::Fields. None of them is an integration
  // token: the output shows which integrations are enabled and their addresses, not the secrets
  // behind them.
  Put(j, "projectId", x.projectId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "userId", x.userId);
  Put(j, "name", x.name);
  Put(j, "description", x.description);
  // The timeout and its unit are written as two separate keys, so a reader needs both to make
  // sense of the number.
  Put(j, "timeout", x.timeout);
  Put(j, "timeoutDurationUnit", x.timeoutDurationUnit);
  Put(j, "executionRetentionPeriod", x.executionRetentionPeriod);
  Put(j, "disableTaskSchedulingFg", x.disableTaskSchedulingFg);
  Put(j, "nodeSetFilter", x.nodeSetFilter);
  Put(j, "databaseSetFilter", x.databaseSetFilter);
  Put(j, "githubIntegrationEnabledFg", x.githubIntegrationEnabledFg);
  Put(j, "gitlabIntegrationEnabledFg", x.gitlabIntegrationEnabledFg);
  Put(j, "gitlabIntegrationInstanceUrl", x.gitlabIntegrationInstanceUrl);
  Put(j, "jiraIntegrationEnabledFg", x.jiraIntegrationEnabledFg);
  Put(j, "jiraIntegrationDomain", x.jiraIntegrationDomain);
  Put(j, "jiraIntegrationEmail", x.jiraIntegrationEmail);
  Put(j, "linearIntegrationEnabledFg", x.linearIntegrationEnabledFg);
  Put(j, "ntfyIntegrationEnabledFg", x.ntfyIntegrationEnabledFg);
  Put(j, "ntfyIntegrationServiceUrl", x.ntfyIntegrationServiceUrl);
  Put(j, "telegramIntegrationEnabledFg", x.telegramIntegrationEnabledFg);
  Put(j, "youtrackIntegrationEnabledFg", x.youtrackIntegrationEnabledFg);
  Put(j, "youtrackIntegrationServiceUrl", x.youtrackIntegrationServiceUrl);
}

// Each call names its key, so the order of the lines does not matter, but a key has to be spelled
// as in the writer above: the compiler does not catch a mismatch.
void from_json(const Json& j, Project& x) {
  Get(j, "projectId", x.projectId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "userId", x.userId);
  Get(j, "name", x.name);
  Get(j, "description", x.description);
  Get(j, "timeout", x.timeout);
  Get(j, "timeoutDurationUnit", x.timeoutDurationUnit);
  Get(j, "executionRetentionPeriod", x.executionRetentionPeriod);
  Get(j, "disableTaskSchedulingFg", x.disableTaskSchedulingFg);
  Get(j, "nodeSetFilter", x.nodeSetFilter);
  Get(j, "databaseSetFilter", x.databaseSetFilter);
  Get(j, "githubIntegrationEnabledFg", x.githubIntegrationEnabledFg);
  Get(j, "gitlabIntegrationEnabledFg", x.gitlabIntegrationEnabledFg);
  Get(j, "gitlabIntegrationInstanceUrl", x.gitlabIntegrationInstanceUrl);
  Get(j, "jiraIntegrationEnabledFg", x.jiraIntegrationEnabledFg);
  Get(j, "jiraIntegrationDomain", x.jiraIntegrationDomain);
  Get(j, "jiraIntegrationEmail", x.jiraIntegrationEmail);
  Get(j, "linearIntegrationEnabledFg", x.linearIntegrationEnabledFg);
  Get(j, "ntfyIntegrationEnabledFg", x.ntfyIntegrationEnabledFg);
  Get(j, "ntfyIntegrationServiceUrl", x.ntfyIntegrationServiceUrl);
  Get(j, "telegramIntegrationEnabledFg", x.telegramIntegrationEnabledFg);
  Get(j, "youtrackIntegrationEnabledFg", x.youtrackIntegrationEnabledFg);
  Get(j, "youtrackIntegrationServiceUrl", x.youtrackIntegrationServiceUrl);
}

// Unlike the writer for Project, this one includes the seven integration tokens, since an edit is
// what carries them in. Its result therefore holds secrets whenever a token is set and should be
// kept out of logs.
void AppendJson(Json& j, const ProjectEdit& x) {
  Put(j, "name", x.name);
  Put(j, "description", x.description);
  Put(j, "timeout", x.timeout);
  Put(j, "timeoutDurationUnit", x.timeoutDurationUnit);
  Put(j, "executionRetentionPeriod", x.executionRetentionPeriod);
  Put(j, "disableTaskSchedulingFg", x.disableTaskSchedulingFg);
  Put(j, "nodeSetFilter", x.nodeSetFilter);
  Put(j, "databaseSetFilter", x.databaseSetFilter);
  Put(j, "githubIntegrationEnabledFg", x.githubIntegrationEnabledFg);
  Put(j, "githubIntegrationApiToken", x.githubIntegrationApiToken);
  Put(j, "gitlabIntegrationEnabledFg", x.gitlabIntegrationEnabledFg);
  Put(j, "gitlabIntegrationInstanceUrl", x.gitlabIntegrationInstanceUrl);
  Put(j, "gitlabIntegrationApiToken", x.gitlabIntegrationApiToken);
  Put(j, "jiraIntegrationEnabledFg", x.jiraIntegrationEnabledFg);
  Put(j, "jiraIntegrationDomain", x.jiraIntegrationDomain);
  Put(j, "jiraIntegrationEmail", x.jiraIntegrationEmail);
  Put(j, "jiraIntegrationApiToken", x.jiraIntegrationApiToken);
  Put(j, "linearIntegrationEnabledFg", x.linearIntegrationEnabledFg);
  Put(j, "linearIntegrationApiToken", x.linearIntegrationApiToken);
  Put(j, "ntfyIntegrationEnabledFg", x.ntfyIntegrationEnabledFg);
  Put(j, "ntfyIntegrationServiceUrl", x.ntfyIntegrationServiceUrl);
  Put(j, "ntfyIntegrationAccessToken", x.ntfyIntegrationAccessToken);
  Put(j, "telegramIntegrationEnabledFg", x.telegramIntegrationEnabledFg);
  Put(j, "telegramIntegrationApiToken", x.telegramIntegrationApiToken);
  Put(j, "youtrackIntegrationEnabledFg", x.youtrackIntegrationEnabledFg);
  Put(j, "youtrackIntegrationServiceUrl", x.youtrackIntegrationServiceUrl);
  Put(j, "youtrackIntegrationApiToken", x.youtrackIntegrationApiToken);
}

// Also does the reading for the base part of ProjectNew, so a member added here is read for new
// projects too. The project id, the creator and the timestamps are not read: an edit body cannot
// set them.
void from_json(const Json& j, ProjectEdit& x) {
  Get(j, "name", x.name);
  Get(j, "description", x.description);
  Get(j, "timeout", x.timeout);
  Get(j, "timeoutDurationUnit", x.timeoutDurationUnit);
  Get(j, "executionRetentionPeriod", x.executionRetentionPeriod);
  Get(j, "disableTaskSchedulingFg", x.disableTaskSchedulingFg);
  Get(j, "nodeSetFilter", x.nodeSetFilter);
  Get(j, "databaseSetFilter", x.databaseSetFilter);
  Get(j, "githubIntegrationEnabledFg", x.githubIntegrationEnabledFg);
  // The tokens are optional members so that a request can leave one out, which means keeping the
  // stored one. The enabled flag beside each is a plain bool and has no such third state.
  Get(j, "githubIntegrationApiToken", x.githubIntegrationApiToken);
  Get(j, "gitlabIntegrationEnabledFg", x.gitlabIntegrationEnabledFg);
  Get(j, "gitlabIntegrationInstanceUrl", x.gitlabIntegrationInstanceUrl);
  Get(j, "gitlabIntegrationApiToken", x.gitlabIntegrationApiToken);
  Get(j, "jiraIntegrationEnabledFg", x.jiraIntegrationEnabledFg);
  Get(j, "jiraIntegrationDomain", x.jiraIntegrationDomain);
  Get(j, "jiraIntegrationEmail", x.jiraIntegrationEmail);
  Get(j, "jiraIntegrationApiToken", x.jiraIntegrationApiToken);
  Get(j, "linearIntegrationEnabledFg", x.linearIntegrationEnabledFg);
  Get(j, "linearIntegrationApiToken", x.linearIntegrationApiToken);
  Get(j, "ntfyIntegrationEnabledFg", x.ntfyIntegrationEnabledFg);
  Get(j, "ntfyIntegrationServiceUrl", x.ntfyIntegrationServiceUrl);
  Get(j, "ntfyIntegrationAccessToken", x.ntfyIntegrationAccessToken);
  Get(j, "telegramIntegrationEnabledFg", x.telegramIntegrationEnabledFg);
  Get(j, "telegramIntegrationApiToken", x.telegramIntegrationApiToken);
  Get(j, "youtrackIntegrationEnabledFg", x.youtrackIntegrationEnabledFg);
  Get(j, "youtrackIntegrationServiceUrl", x.youtrackIntegrationServiceUrl);
  Get(j, "youtrackIntegrationApiToken", x.youtrackIntegrationApiToken);
}

void AppendJson(Json& j, const ProjectNew& x) {
  Put(j, "projectId", x.projectId);
  // The cast picks the ProjectEdit overload. Without it the call would resolve to this same
  // function and recurse without end. The 27 edit members follow projectId in the same object.
  AppendJson(j, static_cast<const ProjectEdit&>(x));
}

void from_json(const Json& j, ProjectNew& x) {
  // The cast selects the base reader in the same way. Both halves read from the whole of j, not
  // from a nested object.
  from_json(j, static_cast<ProjectEdit&>(x));
  Get(j, "projectId", x.projectId);
}

void AppendJson(Json& j, const ProjectLightReport& x) {
  // The base comes first here: the 24 project members, then projectRole as the 25th, as in
  // ProjectLightReport::Fields.
  AppendJson(j, static_cast<const Project&>(x));
  Put(j, "projectRole", x.projectRole);
}

void from_json(const Json& j, ProjectLightReport& x) {
  from_json(j, static_cast<Project&>(x));
  Get(j, "projectRole", x.projectRole);
}

void AppendJson(Json& j, const ProjectReport& x) {
  // Goes up one level only; that overload calls the one for Project in turn. The result is the 24
  // project members, projectRole, taskCount and executionStat, 27 keys in one object.
  AppendJson(j, static_cast<const ProjectLightReport&>(x));
  Put(j, "taskCount", x.taskCount);
  Put(j, "executionStat", x.executionStat);
}

void from_json(const Json& j, ProjectReport& x) {
  // The reader walks the same chain, so a member added to the Project reader reaches both report
  // types without a change here.
  from_json(j, static_cast<ProjectLightReport&>(x));
  Get(j, "taskCount", x.taskCount);
  Get(j, "executionStat", x.executionStat);
}

// The key must equal kBundleKey<ProjectReport> in the header, and the writer and the reader have
// to share its spelling.
void to_json(Json& j, const ProjectReportBundle& b) { PutBundle(j, "projectReports", b); }
void from_json(const Json& j, ProjectReportBundle& b) { GetBundle(j, "projectReports", b); }

void AppendJson(Json& j, const ProjectFilter& x) {
  Put(j, "projectId", x.projectId);
  Put(j, "projectNameSearch", x.projectNameSearch);
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, ProjectFilter& x) {
  Get(j, "projectId", x.projectId);
  Get(j, "projectNameSearch", x.projectNameSearch);
  // Passing x without the cast would call this overload again instead of the one for ListPage.
  from_json(j, static_cast<ListPage&>(x));
}

void AppendJson(Json& j, const ProjectContext& x) {
  Put(j, "projectId", x.projectId);
  Put(j, "updateTs", x.updateTs);
  // Two constants a=1 and b=2 become [["a","1"],["b","2"]], an array of pairs and not an object,
  // so their order is kept and a name may occur twice.
  Put(j, "constants", x.constants);
}

void from_json(const Json& j, ProjectContext& x) {
  Get(j, "projectId", x.projectId);
  Get(j, "updateTs", x.updateTs);
  Get(j, "constants", x.constants);
}

// Carries the constants alone, so the project they belong to has to be known from somewhere other
// than this body.
void AppendJson(Json& j, const ProjectContextEdit& x) { Put(j, "constants", x.constants); }

void from_json(const Json& j, ProjectContextEdit& x) { Get(j, "constants", x.constants); }

// Members and member teams.

void AppendJson(Json& j, const ProjectUserEdit& x) { Put(j, "projectRole", x.projectRole); }

// An edit changes nothing but the role; the project and the user are not part of the body.
void from_json(const Json& j, ProjectUserEdit& x) { Get(j, "projectRole", x.projectRole); }

void AppendJson(Json& j, const ProjectUserNew& x) {
  Put(j, "projectId", x.projectId);
  Put(j, "userId", x.userId);
  AppendJson(j, static_cast<const ProjectUserEdit&>(x));
}

void from_json(const Json& j, ProjectUserNew& x) {
  from_json(j, static_cast<ProjectUserEdit&>(x));
  Get(j, "projectId", x.projectId);
  Get(j, "userId", x.userId);
}

void AppendJson(Json& j, const ProjectUser& x) {
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  // Two levels of base writers run from here: after creationTs and updateTs come projectId and
  // userId, then projectRole.
  AppendJson(j, static_cast<const ProjectUserNew&>(x));
}

void from_json(const Json& j, ProjectUser& x) {
  // Starts at the base, the reverse of the writer. That changes nothing in the result, as no key
  // is used at two levels.
  from_json(j, static_cast<ProjectUserNew&>(x));
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
}

// Lists its members directly, as the report has no base to delegate to. A member added to
// ProjectUserNew or ProjectUser therefore does not show up in the report by itself.
void AppendJson(Json& j, const ProjectUserReport& x) {
  Put(j, "projectId", x.projectId);
  Put(j, "userId", x.userId);
  Put(j, "projectRole", x.projectRole);
  Put(j, "projectName", x.projectName);
  Put(j, "userFullName", x.userFullName);
  Put(j, "userAuthProviderName", x.userAuthProviderName);
}

void from_json(const Json& j, ProjectUserReport& x) {
  Get(j, "projectId", x.projectId);
  Get(j, "userId", x.userId);
  Get(j, "projectRole", x.projectRole);
  Get(j, "projectName", x.projectName);
  Get(j, "userFullName", x.userFullName);
  Get(j, "userAuthProviderName", x.userAuthProviderName);
}

void to_json(Json& j, const ProjectUserReportBundle& b) { PutBundle(j, "projectUserReports", b); }
void from_json(const Json& j, ProjectUserReportBundle& b) { GetBundle(j, "projectUserReports", b); }

void AppendJson(Json& j, const ProjectUserFilter& x) {
  Put(j, "projectId", x.projectId);
  Put(j, "userId", x.userId);
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, ProjectUserFilter& x) {
  Get(j, "projectId", x.projectId);
  Get(j, "userId", x.userId);
  from_json(j, static_cast<ListPage&>(x));
}

void AppendJson(Json& j, const ProjectTeamEdit& x) { Put(j, "projectRole", x.projectRole); }

void from_json(const Json& j, ProjectTeamEdit& x) { Get(j, "projectRole", x.projectRole); }

// The team side mirrors the user side with teamId in place of userId. The two chains share no
// code, so a change meant for both has to be made twice.
void AppendJson(Json& j, const ProjectTeamNew& x) {
  Put(j, "projectId", x.projectId);
  Put(j, "teamId", x.teamId);
  AppendJson(j, static_cast<const ProjectTeamEdit&>(x));
}

void from_json(const Json& j, ProjectTeamNew& x) {
  from_json(j, static_cast<ProjectTeamEdit&>(x));
  Get(j, "projectId", x.projectId);
  Get(j, "teamId", x.teamId);
}

void AppendJson(Json& j, const ProjectTeam& x) {
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  AppendJson(j, static_cast<const ProjectTeamNew&>(x));
}

// Reads the role first, then the two ids, then the timestamps, by way of two base readers.
void from_json(const Json& j, ProjectTeam& x) {
  from_json(j, static_cast<ProjectTeamNew&>(x));
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
}

// The flat list ends in two display names, projectName and teamName, where the user report has
// three extra members.
void AppendJson(Json& j, const ProjectTeamReport& x) {
  Put(j, "projectId", x.projectId);
  Put(j, "teamId", x.teamId);
  Put(j, "projectRole", x.projectRole);
  Put(j, "projectName", x.projectName);
  Put(j, "teamName", x.teamName);
}

void from_json(const Json& j, ProjectTeamReport& x) {
  Get(j, "projectId", x.projectId);
  Get(j, "teamId", x.teamId);
  Get(j, "projectRole", x.projectRole);
  Get(j, "projectName", x.projectName);
  Get(j, "teamName", x.teamName);
}

void to_json(Json& j, const ProjectTeamReportBundle& b) { PutBundle(j, "projectTeamReports", b); }
void from_json(const Json& j, ProjectTeamReportBundle& b) { GetBundle(j, "projectTeamReports", b); }

void AppendJson(Json& j, const ProjectTeamFilter& x) {
  Put(j, "projectId", x.projectId);
  Put(j, "teamId", x.teamId);
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, ProjectTeamFilter& x) {
  Get(j, "projectId", x.projectId);
  Get(j, "teamId", x.teamId);
  from_json(j, static_cast<ListPage&>(x));
}

// Integration pick lists.

void AppendJson(Json& j, const LinearIntegrationTeamReport& x) {
  // projectId is the project the entry belongs to, while teamId is the id of the Linear team: a
  // plain string, unlike the TeamId in ProjectTeamNew.
  Put(j, "projectId", x.projectId);
  Put(j, "teamId", x.teamId);
  Put(j, "name", x.name);
  Put(j, "teamKey", x.teamKey);
}

void from_json(const Json& j, LinearIntegrationTeamReport& x) {
  Get(j, "projectId", x.projectId);
  Get(j, "teamId", x.teamId);
  Get(j, "name", x.name);
  Get(j, "teamKey", x.teamKey);
}

void to_json(Json& j, const LinearIntegrationTeamReportBundle& b) {
  PutBundle(j, "linearIntegrationTeamReports", b);
}
void from_json(const Json& j, LinearIntegrationTeamReportBundle& b) {
  GetBundle(j, "linearIntegrationTeamReports", b);
}

void AppendJson(Json& j, const LinearIntegrationLabelReport& x) {
  Put(j, "projectId", x.projectId);
  Put(j, "labelId", x.labelId);
  Put(j, "name", x.name);
}

void from_json(const Json& j, LinearIntegrationLabelReport& x) {
  Get(j, "projectId", x.projectId);
  Get(j, "labelId", x.labelId);
  Get(j, "name", x.name);
}

void to_json(Json& j, const LinearIntegrationLabelReportBundle& b) {
  PutBundle(j, "linearIntegrationLabelReports", b);
}
void from_json(const Json& j, LinearIntegrationLabelReportBundle& b) {
  GetBundle(j, "linearIntegrationLabelReports", b);
}

void AppendJson(Json& j, const YoutrackIntegrationProjectReport& x) {
  // Two project ids stand side by side: projectId is the one of this program, youtrackProjectId
  // the one inside YouTrack. They must not be swapped.
  Put(j, "projectId", x.projectId);
  Put(j, "youtrackProjectId", x.youtrackProjectId);
  Put(j, "name", x.name);
}

void from_json(const Json& j, YoutrackIntegrationProjectReport& x) {
  Get(j, "projectId", x.projectId);
  Get(j, "youtrackProjectId", x.youtrackProjectId);
  Get(j, "name", x.name);
}

void to_json(Json& j, const YoutrackIntegrationProjectReportBundle& b) {
  PutBundle(j, "youtrackIntegrationProjectReports", b);
}
void from_json(const Json& j, YoutrackIntegrationProjectReportBundle& b) {
  GetBundle(j, "youtrackIntegrationProjectReports", b);
}

void AppendJson(Json& j, const YoutrackIntegrationTagReport& x) {
  Put(j, "projectId", x.projectId);
  Put(j, "tagId", x.tagId);
  Put(j, "name", x.name);
}

void from_json(const Json& j, YoutrackIntegrationTagReport& x) {
  Get(j, "projectId", x.projectId);
  Get(j, "tagId", x.tagId);
  Get(j, "name", x.name);
}

void to_json(Json& j, const YoutrackIntegrationTagReportBundle& b) {
  PutBundle(j, "youtrackIntegrationTagReports", b);
}
void from_json(const Json& j, YoutrackIntegrationTagReportBundle& b) {
  GetBundle(j, "youtrackIntegrationTagReports", b);
}

// The four pick list filters have no members, so there is nothing to append and nothing to read.
void AppendJson(Json&, const LinearIntegrationTeamFilter&) {}
// The object is built explicitly because a default Json value is null; this way an empty filter
// becomes {} and not null.
void to_json(Json& j, const LinearIntegrationTeamFilter&) { j = Json::object(); }
// Ignores its input altogether, so keys that a caller sends along are dropped without an error.
void from_json(const Json&, LinearIntegrationTeamFilter&) {}
void AppendJson(Json&, const LinearIntegrationLabelFilter&) {}
void to_json(Json& j, const LinearIntegrationLabelFilter&) { j = Json::object(); }
void from_json(const Json&, LinearIntegrationLabelFilter&) {}
void AppendJson(Json&, const YoutrackIntegrationProjectFilter&) {}
void to_json(Json& j, const YoutrackIntegrationProjectFilter&) { j = Json::object(); }
void from_json(const Json&, YoutrackIntegrationProjectFilter&) {}
void AppendJson(Json&, const YoutrackIntegrationTagFilter&) {}
void to_json(Json& j, const YoutrackIntegrationTagFilter&) { j = Json::object(); }
void from_json(const Json&, YoutrackIntegrationTagFilter&) {}

}  // namespace quarvel::model
