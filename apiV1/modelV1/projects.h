/*
 * Describes projects, their members and teams and the integration pick lists as plain structs.
 * Each record, edit, report and filter offers a static Fields template that hands its keys and
 * members to a visitor, and a derived struct calls the Fields of its base so that both parts form
 * one flat list. For members and teams an Edit holds the role, New adds the ids and the full
 * record adds the timestamps. List answers are ReportBundle aliases, each paired with a kBundleKey
 * that names its list. ProjectCache stands apart, as it has no Fields.
 */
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
  // The number means little on its own: timeoutDurationUnit says how to read it. They are two
  // optionals, and the type does not stop one from being set without the other.
  std::optional<std::int64_t> timeout;
  std::optional<DurationUnit> timeoutDurationUnit;
  std::optional<std::int64_t> executionRetentionPeriod;
  bool disableTaskSchedulingFg = false;
  std::optional<NodeSetFilter> nodeSetFilter;
  std::optional<DatabaseSetFilter> databaseSetFilter;
  // For each integration the project keeps a flag and, for some, an address or account. Tokens are
  // left out of this struct, so the two reports derived from it do not carry one either.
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

  // Self is deduced from the argument, const or not, so the same list serves a visitor that reads
  // a project and one that fills it. Self may also be a derived type, as when ProjectLightReport
  // passes itself on.
  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    // The keys and their order match AppendJson and from_json in projects.cpp, which spell them
    // out again.
    f("projectId", x.projectId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("userId", x.userId);
    f("name", x.name);
    f("description", x.description);
    f("timeout", x.timeout);
    f("timeoutDurationUnit", x.timeoutDurationUnit);
    f("executionRetentionPeriod", x.executionRetentionPeriod);
    f("disableTaskSchedulingFg", x.disableTaskSchedulingFg);
    f("nodeSetFilter", x.nodeSetFilter);
    f("databaseSetFilter", x.databaseSetFilter);
    f("githubIntegrationEnabledFg", x.githubIntegrationEnabledFg);
    f("gitlabIntegrationEnabledFg", x.gitlabIntegrationEnabledFg);
    f("gitlabIntegrationInstanceUrl", x.gitlabIntegrationInstanceUrl);
    f("jiraIntegrationEnabledFg", x.jiraIntegrationEnabledFg);
    f("jiraIntegrationDomain", x.jiraIntegrationDomain);
    f("jiraIntegrationEmail", x.jiraIntegrationEmail);
    f("linearIntegrationEnabledFg", x.linearIntegrationEnabledFg);
    f("ntfyIntegrationEnabledFg", x.ntfyIntegrationEnabledFg);
    f("ntfyIntegrationServiceUrl", x.ntfyIntegrationServiceUrl);
    f("telegramIntegrationEnabledFg", x.telegramIntegrationEnabledFg);
    f("youtrackIntegrationEnabledFg", x.youtrackIntegrationEnabledFg);
    f("youtrackIntegrationServiceUrl", x.youtrackIntegrationServiceUrl);
  }
};

// An absent integration token keeps the stored one.
struct ProjectEdit {
  // From name to databaseSetFilter the members match those of Project. The id, the creator and the
  // timestamps are missing, as an edit does not set them.
  std::string name;
  std::string description;
  std::optional<std::int64_t> timeout;
  std::optional<DurationUnit> timeoutDurationUnit;
  std::optional<std::int64_t> executionRetentionPeriod;
  bool disableTaskSchedulingFg = false;
  std::optional<NodeSetFilter> nodeSetFilter;
  std::optional<DatabaseSetFilter> databaseSetFilter;
  bool githubIntegrationEnabledFg = false;
  // The optional is what makes "not given" expressible for a token. The flags have no such state:
  // they default to false, so an edit built without setting a flag states it as off.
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

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("description", x.description);
    f("timeout", x.timeout);
    f("timeoutDurationUnit", x.timeoutDurationUnit);
    f("executionRetentionPeriod", x.executionRetentionPeriod);
    f("disableTaskSchedulingFg", x.disableTaskSchedulingFg);
    f("nodeSetFilter", x.nodeSetFilter);
    f("databaseSetFilter", x.databaseSetFilter);
    f("githubIntegrationEnabledFg", x.githubIntegrationEnabledFg);
    f("githubIntegrationApiToken", x.githubIntegrationApiToken);
    f("gitlabIntegrationEnabledFg", x.gitlabIntegrationEnabledFg);
    f("gitlabIntegrationInstanceUrl", x.gitlabIntegrationInstanceUrl);
    f("gitlabIntegrationApiToken", x.gitlabIntegrationApiToken);
    f("jiraIntegrationEnabledFg", x.jiraIntegrationEnabledFg);
    f("jiraIntegrationDomain", x.jiraIntegrationDomain);
    f("jiraIntegrationEmail", x.jiraIntegrationEmail);
    f("jiraIntegrationApiToken", x.jiraIntegrationApiToken);
    f("linearIntegrationEnabledFg", x.linearIntegrationEnabledFg);
    f("linearIntegrationApiToken", x.linearIntegrationApiToken);
    f("ntfyIntegrationEnabledFg", x.ntfyIntegrationEnabledFg);
    f("ntfyIntegrationServiceUrl", x.ntfyIntegrationServiceUrl);
    f("ntfyIntegrationAccessToken", x.ntfyIntegrationAccessToken);
    f("telegramIntegrationEnabledFg", x.telegramIntegrationEnabledFg);
    f("telegramIntegrationApiToken", x.telegramIntegrationApiToken);
    f("youtrackIntegrationEnabledFg", x.youtrackIntegrationEnabledFg);
    f("youtrackIntegrationServiceUrl", x.youtrackIntegrationServiceUrl);
    f("youtrackIntegrationApiToken", x.youtrackIntegrationApiToken);
  }
};

// projectId is chosen by the user: a slug.
struct ProjectNew : ProjectEdit {
  // Fields lists it first, although the base comes first in memory and in brace initialisation,
  // where the edit part precedes the id.
  ProjectId projectId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    // The qualified call names the base version, which this Fields hides. Without it a visitor
    // would miss the 27 edit members.
    ProjectEdit::Fields(x, f);
  }
};

// A project with the caller's role.
struct ProjectLightReport : Project {
  // Optional, unlike the role in ProjectUserEdit, so a project can be reported without one.
  std::optional<ProjectRole> projectRole;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    Project::Fields(x, f);
    f("projectRole", x.projectRole);
  }
};

// A list row: the project, the caller's role, the number of tasks and the execution counters.
struct ProjectReport : ProjectLightReport {
  // Starts at zero, so a count that was never filled in looks like a project without tasks;
  // executionStat can be left empty instead.
  std::int64_t taskCount = 0;
  std::optional<ExecutionStat> executionStat;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    // Reaches Project::Fields through ProjectLightReport, which gives the 24 project members, the
    // role and the two members below: 27 keys.
    ProjectLightReport::Fields(x, f);
    f("taskCount", x.taskCount);
    f("executionStat", x.executionStat);
  }
};

using ProjectReportBundle = ReportBundle<ProjectReport>;
// The specialisation has to be declared before the key is first used for this type, so it sits
// right behind the alias. inline lets several source files include the header. The string has to
// equal the one given to PutBundle and GetBundle in projects.cpp.
template <>
inline constexpr const char* kBundleKey<ProjectReport> = "projectReports";

// Paging comes from ListPage. Both criteria are optional, so a filter may set neither, one or
// both.
struct ProjectFilter : ListPage {
  std::optional<ProjectId> projectId;
  std::optional<std::string> projectNameSearch;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("projectNameSearch", x.projectNameSearch);
    ListPage::Fields(x, f);
  }
};

// What executions and notifications read of a project without the database, tokens decrypted
// (in memory only).
struct ProjectCache {
  // The members are those of ProjectEdit without name, description and the two set filters. There
  // is no Fields template, so a visitor that writes the other records has no member list to work
  // from here; adding one would open that way to the decrypted tokens.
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
  // A vector of pairs, not a map: the order is kept, and the type itself does not rule out two
  // constants of the same name.
  std::vector<ProjectConstant> constants;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("updateTs", x.updateTs);
    f("constants", x.constants);
  }
};

// Holds a list of constants and nothing else, so it has no way to mark a single constant as
// changed or removed.
struct ProjectContextEdit {
  std::vector<ProjectConstant> constants;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("constants", x.constants);
  }
};

// Members and member teams.

struct ProjectUserEdit {
  // There is no initialiser here, so the role must be assigned before it is read. ProjectUserNew
  // and ProjectUser inherit this rule.
  ProjectRole projectRole;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectRole", x.projectRole);
  }
};

struct ProjectUserNew : ProjectUserEdit {
  ProjectId projectId;
  UserId userId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("userId", x.userId);
    ProjectUserEdit::Fields(x, f);
  }
};

// The direct role of a user in a project.
struct ProjectUser : ProjectUserNew {
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    // The timestamps lead, then ProjectUserNew adds its three keys, so the list has five:
    // creationTs, updateTs, projectId, userId, projectRole.
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    ProjectUserNew::Fields(x, f);
  }
};

// Puts the role next to readable names. It repeats the ids and the role instead of deriving from
// ProjectUser, so the timestamps are not part of it.
struct ProjectUserReport {
  ProjectId projectId;
  UserId userId;
  ProjectRole projectRole;
  std::string projectName;
  std::string userFullName;
  std::string userAuthProviderName;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("userId", x.userId);
    f("projectRole", x.projectRole);
    f("projectName", x.projectName);
    f("userFullName", x.userFullName);
    f("userAuthProviderName", x.userAuthProviderName);
  }
};

using ProjectUserReportBundle = ReportBundle<ProjectUserReport>;
template <>
inline constexpr const char* kBundleKey<ProjectUserReport> = "projectUserReports";

struct ProjectUserFilter : ListPage {
  std::optional<ProjectId> projectId;
  std::optional<UserId> userId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("userId", x.userId);
    ListPage::Fields(x, f);
  }
};

struct ProjectTeamEdit {
  ProjectRole projectRole;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectRole", x.projectRole);
  }
};

// The team counterpart of ProjectUserNew. The two chains have no common base, so a member meant
// for both has to be added to each.
struct ProjectTeamNew : ProjectTeamEdit {
  ProjectId projectId;
  TeamId teamId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("teamId", x.teamId);
    ProjectTeamEdit::Fields(x, f);
  }
};

// The role of a team in a project.
struct ProjectTeam : ProjectTeamNew {
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    ProjectTeamNew::Fields(x, f);
  }
};

// Flat like ProjectUserReport, with teamName as the only name besides that of the project.
struct ProjectTeamReport {
  ProjectId projectId;
  TeamId teamId;
  ProjectRole projectRole;
  std::string projectName;
  std::string teamName;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("teamId", x.teamId);
    f("projectRole", x.projectRole);
    f("projectName", x.projectName);
    f("teamName", x.teamName);
  }
};

using ProjectTeamReportBundle = ReportBundle<ProjectTeamReport>;
template <>
inline constexpr const char* kBundleKey<ProjectTeamReport> = "projectTeamReports";

struct ProjectTeamFilter : ListPage {
  std::optional<ProjectId> projectId;
  std::optional<TeamId> teamId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("teamId", x.teamId);
    ListPage::Fields(x, f);
  }
};

// Integration pick lists, filled from the issue trackers.

struct LinearIntegrationTeamReport {
  ProjectId projectId;
  // The tracker's own id for a team, kept as a plain string. It is not a TeamId, the type used for
  // the teams that hold project roles.
  std::string teamId;
  std::string name;
  std::string teamKey;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("teamId", x.teamId);
    f("name", x.name);
    f("teamKey", x.teamKey);
  }
};

using LinearIntegrationTeamReportBundle = ReportBundle<LinearIntegrationTeamReport>;
template <>
inline constexpr const char* kBundleKey<LinearIntegrationTeamReport> = "linearIntegrationTeamReports";

struct LinearIntegrationLabelReport {
  ProjectId projectId;
  std::string labelId;
  std::string name;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("labelId", x.labelId);
    f("name", x.name);
  }
};

using LinearIntegrationLabelReportBundle = ReportBundle<LinearIntegrationLabelReport>;
template <>
inline constexpr const char* kBundleKey<LinearIntegrationLabelReport> = "linearIntegrationLabelReports";

struct YoutrackIntegrationProjectReport {
  ProjectId projectId;
  // The id inside YouTrack. The same key appears in the youtrackNotifier section of a notifier,
  // whereas projectId is the project of this program that the entry belongs to.
  std::string youtrackProjectId;
  std::string name;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("youtrackProjectId", x.youtrackProjectId);
    f("name", x.name);
  }
};

using YoutrackIntegrationProjectReportBundle = ReportBundle<YoutrackIntegrationProjectReport>;
template <>
inline constexpr const char* kBundleKey<YoutrackIntegrationProjectReport> = "youtrackIntegrationProjectReports";

struct YoutrackIntegrationTagReport {
  ProjectId projectId;
  std::string tagId;
  std::string name;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("tagId", x.tagId);
    f("name", x.name);
  }
};

using YoutrackIntegrationTagReportBundle = ReportBundle<YoutrackIntegrationTagReport>;
template <>
inline constexpr const char* kBundleKey<YoutrackIntegrationTagReport> = "youtrackIntegrationTagReports";

// The pick lists take no filter fields.
struct LinearIntegrationTeamFilter {
  // The visitor is never called, but Fields still exists, so a template that expects it from a
  // type compiles for this one as well.
  template <class Self, class F>
  static void Fields(Self&, F&&) {}
};
struct LinearIntegrationLabelFilter {
  template <class Self, class F>
  static void Fields(Self&, F&&) {}
};
struct YoutrackIntegrationProjectFilter {
  template <class Self, class F>
  static void Fields(Self&, F&&) {}
};
// A type of its own although its content equals that of the other three, so overloads and
// templates can tell the four pick lists apart.
struct YoutrackIntegrationTagFilter {
  template <class Self, class F>
  static void Fields(Self&, F&&) {}
};

}  // namespace quarvel::model
