#pragma once
// Projects and their constants, project members and member teams, the project cache and the
// pick lists of the project integrations.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apiV1/modelV1/common.h"
#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/json.h"

namespace quarvel::model {

// Projects.

// userId is the creator; the two set filters bound the targets of every task of the project.
struct Project {
  ProjectId projectId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  std::optional<UserId> userId;
  std::string name;
  std::string description;
  std::optional<std::int64_t> timeout;
  std::optional<DurationUnit> timeoutDurationUnit;
  std::optional<std::int64_t> executionRetentionPeriod;
  bool disableTaskSchedulingFg = false;
  std::optional<NodeSetFilter> nodeSetFilter;
  std::optional<DatabaseSetFilter> databaseSetFilter;
  bool githubIntegrationEnabledFg = false;
  bool gitlabIntegrationEnabledFg = false;
  std::optional<std::string> gitlabIntegrationInstanceUrl;
  bool jiraIntegrationEnabledFg = false;
  std::optional<std::string> jiraIntegrationDomain;
  std::optional<std::string> jiraIntegrationEmail;
  bool linearIntegrationEnabledFg = false;
  bool ntfyIntegrationEnabledFg = false;
  std::optional<std::string> ntfyIntegrationServiceUrl;
  bool telegramIntegrationEnabledFg = false;
  bool youtrackIntegrationEnabledFg = false;
  std::optional<std::string> youtrackIntegrationServiceUrl;
};

void AppendJson(Json& j, const Project& x);
void from_json(const Json& j, Project& x);

// An absent integration token keeps the stored one.
struct ProjectEdit {
  std::string name;
  std::string description;
  std::optional<std::int64_t> timeout;
  std::optional<DurationUnit> timeoutDurationUnit;
  std::optional<std::int64_t> executionRetentionPeriod;
  bool disableTaskSchedulingFg = false;
  std::optional<NodeSetFilter> nodeSetFilter;
  std::optional<DatabaseSetFilter> databaseSetFilter;
  bool githubIntegrationEnabledFg = false;
  std::optional<std::string> githubIntegrationApiToken;
  bool gitlabIntegrationEnabledFg = false;
  std::optional<std::string> gitlabIntegrationInstanceUrl;
  std::optional<std::string> gitlabIntegrationApiToken;
  bool jiraIntegrationEnabledFg = false;
  std::optional<std::string> jiraIntegrationDomain;
  std::optional<std::string> jiraIntegrationEmail;
  std::optional<std::string> jiraIntegrationApiToken;
  bool linearIntegrationEnabledFg = false;
  std::optional<std::string> linearIntegrationApiToken;
  bool ntfyIntegrationEnabledFg = false;
  std::optional<std::string> ntfyIntegrationServiceUrl;
  std::optional<std::string> ntfyIntegrationAccessToken;
  bool telegramIntegrationEnabledFg = false;
  std::optional<std::string> telegramIntegrationApiToken;
  bool youtrackIntegrationEnabledFg = false;
  std::optional<std::string> youtrackIntegrationServiceUrl;
  std::optional<std::string> youtrackIntegrationApiToken;
};

void AppendJson(Json& j, const ProjectEdit& x);
void from_json(const Json& j, ProjectEdit& x);

// projectId is chosen by the user: a slug.
struct ProjectNew : ProjectEdit {
  ProjectId projectId;
};

void AppendJson(Json& j, const ProjectNew& x);
void from_json(const Json& j, ProjectNew& x);

// A project with the caller's role.
struct ProjectLightReport : Project {
  std::optional<ProjectRole> projectRole;
};

void AppendJson(Json& j, const ProjectLightReport& x);
void from_json(const Json& j, ProjectLightReport& x);

// A list row: the project, the caller's role, the number of tasks and the execution counters.
struct ProjectReport : ProjectLightReport {
  std::int64_t taskCount = 0;
  std::optional<ExecutionStat> executionStat;
};

void AppendJson(Json& j, const ProjectReport& x);
void from_json(const Json& j, ProjectReport& x);

using ProjectReportBundle = ReportBundle<ProjectReport>;

void to_json(Json& j, const ProjectReportBundle& b);
void from_json(const Json& j, ProjectReportBundle& b);

struct ProjectFilter : ListPage {
  std::optional<ProjectId> projectId;
  std::optional<std::string> projectNameSearch;
};

void AppendJson(Json& j, const ProjectFilter& x);
void from_json(const Json& j, ProjectFilter& x);

// What executions and notifications read of a project without the database, tokens decrypted
// (in memory only).
struct ProjectCache {
  std::optional<std::int64_t> timeout;
  std::optional<DurationUnit> timeoutDurationUnit;
  std::optional<std::int64_t> executionRetentionPeriod;
  bool disableTaskSchedulingFg = false;
  bool githubIntegrationEnabledFg = false;
  std::optional<std::string> githubIntegrationApiToken;
  bool gitlabIntegrationEnabledFg = false;
  std::optional<std::string> gitlabIntegrationInstanceUrl;
  std::optional<std::string> gitlabIntegrationApiToken;
  bool jiraIntegrationEnabledFg = false;
  std::optional<std::string> jiraIntegrationDomain;
  std::optional<std::string> jiraIntegrationEmail;
  std::optional<std::string> jiraIntegrationApiToken;
  bool linearIntegrationEnabledFg = false;
  std::optional<std::string> linearIntegrationApiToken;
  bool ntfyIntegrationEnabledFg = false;
  std::optional<std::string> ntfyIntegrationServiceUrl;
  std::optional<std::string> ntfyIntegrationAccessToken;
  bool telegramIntegrationEnabledFg = false;
  std::optional<std::string> telegramIntegrationApiToken;
  bool youtrackIntegrationEnabledFg = false;
  std::optional<std::string> youtrackIntegrationServiceUrl;
  std::optional<std::string> youtrackIntegrationApiToken;
};

// A project constant: [name, value], written as a two-element array.
using ProjectConstant = std::pair<std::string, std::string>;

struct ProjectContext {
  ProjectId projectId;
  std::int64_t updateTs = 0;
  std::vector<ProjectConstant> constants;
};

void AppendJson(Json& j, const ProjectContext& x);
void from_json(const Json& j, ProjectContext& x);

struct ProjectContextEdit {
  std::vector<ProjectConstant> constants;
};

void AppendJson(Json& j, const ProjectContextEdit& x);
void from_json(const Json& j, ProjectContextEdit& x);

// Members and member teams.

struct ProjectUserEdit {
  ProjectRole projectRole;
};

void AppendJson(Json& j, const ProjectUserEdit& x);
void from_json(const Json& j, ProjectUserEdit& x);

struct ProjectUserNew : ProjectUserEdit {
  ProjectId projectId;
  UserId userId;
};

void AppendJson(Json& j, const ProjectUserNew& x);
void from_json(const Json& j, ProjectUserNew& x);

// The direct role of a user in a project.
struct ProjectUser : ProjectUserNew {
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
};

void AppendJson(Json& j, const ProjectUser& x);
void from_json(const Json& j, ProjectUser& x);

struct ProjectUserReport {
  ProjectId projectId;
  UserId userId;
  ProjectRole projectRole;
  std::string projectName;
  std::string userFullName;
  std::string userAuthProviderName;
};

void AppendJson(Json& j, const ProjectUserReport& x);
void from_json(const Json& j, ProjectUserReport& x);

using ProjectUserReportBundle = ReportBundle<ProjectUserReport>;

void to_json(Json& j, const ProjectUserReportBundle& b);
void from_json(const Json& j, ProjectUserReportBundle& b);

struct ProjectUserFilter : ListPage {
  std::optional<ProjectId> projectId;
  std::optional<UserId> userId;
};

void AppendJson(Json& j, const ProjectUserFilter& x);
void from_json(const Json& j, ProjectUserFilter& x);

struct ProjectTeamEdit {
  ProjectRole projectRole;
};

void AppendJson(Json& j, const ProjectTeamEdit& x);
void from_json(const Json& j, ProjectTeamEdit& x);

struct ProjectTeamNew : ProjectTeamEdit {
  ProjectId projectId;
  TeamId teamId;
};

void AppendJson(Json& j, const ProjectTeamNew& x);
void from_json(const Json& j, ProjectTeamNew& x);

// The role of a team in a project.
struct ProjectTeam : ProjectTeamNew {
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
};

void AppendJson(Json& j, const ProjectTeam& x);
void from_json(const Json& j, ProjectTeam& x);

struct ProjectTeamReport {
  ProjectId projectId;
  TeamId teamId;
  ProjectRole projectRole;
  std::string projectName;
  std::string teamName;
};

void AppendJson(Json& j, const ProjectTeamReport& x);
void from_json(const Json& j, ProjectTeamReport& x);

using ProjectTeamReportBundle = ReportBundle<ProjectTeamReport>;

void to_json(Json& j, const ProjectTeamReportBundle& b);
void from_json(const Json& j, ProjectTeamReportBundle& b);

struct ProjectTeamFilter : ListPage {
  std::optional<ProjectId> projectId;
  std::optional<TeamId> teamId;
};

void AppendJson(Json& j, const ProjectTeamFilter& x);
void from_json(const Json& j, ProjectTeamFilter& x);

// Integration pick lists, filled from the issue trackers.

struct LinearIntegrationTeamReport {
  ProjectId projectId;
  std::string teamId;
  std::string name;
  std::string teamKey;
};

void AppendJson(Json& j, const LinearIntegrationTeamReport& x);
void from_json(const Json& j, LinearIntegrationTeamReport& x);

using LinearIntegrationTeamReportBundle = ReportBundle<LinearIntegrationTeamReport>;

void to_json(Json& j, const LinearIntegrationTeamReportBundle& b);
void from_json(const Json& j, LinearIntegrationTeamReportBundle& b);

struct LinearIntegrationLabelReport {
  ProjectId projectId;
  std::string labelId;
  std::string name;
};

void AppendJson(Json& j, const LinearIntegrationLabelReport& x);
void from_json(const Json& j, LinearIntegrationLabelReport& x);

using LinearIntegrationLabelReportBundle = ReportBundle<LinearIntegrationLabelReport>;

void to_json(Json& j, const LinearIntegrationLabelReportBundle& b);
void from_json(const Json& j, LinearIntegrationLabelReportBundle& b);

struct YoutrackIntegrationProjectReport {
  ProjectId projectId;
  std::string youtrackProjectId;
  std::string name;
};

void AppendJson(Json& j, const YoutrackIntegrationProjectReport& x);
void from_json(const Json& j, YoutrackIntegrationProjectReport& x);

using YoutrackIntegrationProjectReportBundle = ReportBundle<YoutrackIntegrationProjectReport>;

void to_json(Json& j, const YoutrackIntegrationProjectReportBundle& b);
void from_json(const Json& j, YoutrackIntegrationProjectReportBundle& b);

struct YoutrackIntegrationTagReport {
  ProjectId projectId;
  std::string tagId;
  std::string name;
};

void AppendJson(Json& j, const YoutrackIntegrationTagReport& x);
void from_json(const Json& j, YoutrackIntegrationTagReport& x);

using YoutrackIntegrationTagReportBundle = ReportBundle<YoutrackIntegrationTagReport>;

void to_json(Json& j, const YoutrackIntegrationTagReportBundle& b);
void from_json(const Json& j, YoutrackIntegrationTagReportBundle& b);

// The pick lists take no filter fields.
struct LinearIntegrationTeamFilter {};
struct LinearIntegrationLabelFilter {};
struct YoutrackIntegrationProjectFilter {};
struct YoutrackIntegrationTagFilter {};

void AppendJson(Json& j, const LinearIntegrationTeamFilter& x);
void to_json(Json& j, const LinearIntegrationTeamFilter& x);
void from_json(const Json& j, LinearIntegrationTeamFilter& x);
void AppendJson(Json& j, const LinearIntegrationLabelFilter& x);
void to_json(Json& j, const LinearIntegrationLabelFilter& x);
void from_json(const Json& j, LinearIntegrationLabelFilter& x);
void AppendJson(Json& j, const YoutrackIntegrationProjectFilter& x);
void to_json(Json& j, const YoutrackIntegrationProjectFilter& x);
void from_json(const Json& j, YoutrackIntegrationProjectFilter& x);
void AppendJson(Json& j, const YoutrackIntegrationTagFilter& x);
void to_json(Json& j, const YoutrackIntegrationTagFilter& x);
void from_json(const Json& j, YoutrackIntegrationTagFilter& x);

}  // namespace quarvel::model
