/*
 * Pins the JSON text of the project records: the project, its list rows, requests and filters, its
 * members, and the pick lists of its integrations. The tests fill records and pass them with the
 * expected text to ExpectJsonText, which checks the written text, then reads it back and writes it
 * again. The comparison is on plain text, so key order, explicit nulls and spacing all count. The
 * sample project and its key list are shared by the records that contain a whole project.
 */
#include "apiV1/modelV1/projects.h"

#include <gtest/gtest.h>

#include "apiV1/modelV1/record_test_util.h"

namespace quarvel::model {
namespace {

// Some fields are filled and others left at their defaults, so that the expected text covers real
// values as well as null, false and an empty string. A change here has to be mirrored in
// kSampleProjectKeys.
Project SampleProject() {
  Project p;
  p.projectId = "ops";
  p.creationTs = 1;
  p.updateTs = 2;
  p.userId = "01U";
  p.name = "Ops";
  p.timeout = 30;
  p.timeoutDurationUnit = DurationUnit::Minute;
  // The optional must hold a filter before the next line goes through ->, which is undefined on an
  // empty one.
  p.nodeSetFilter = NodeSetFilter{};
  p.nodeSetFilter->tagNames = {"web"};
  p.gitlabIntegrationEnabledFg = true;
  p.gitlabIntegrationInstanceUrl = "https://gitlab";
  return p;
}

// The keys have no outer braces and no trailing comma, so a caller can wrap them alone or append
// its own keys after a comma, as in ,"projectRole":null.
constexpr const char* kSampleProjectKeys =
    R"("projectId":"ops","creationTs":1,"updateTs":2,"userId":"01U","name":"Ops","description":"","timeout":30,)"
    R"("timeoutDurationUnit":"MINUTE","executionRetentionPeriod":null,"disableTaskSchedulingFg":false,)"
    R"("nodeSetFilter":{"names":[],"tagNames":["web"],"excludedNames":[],"excludedTagNames":[]},)"
    R"("databaseSetFilter":null,"githubIntegrationEnabledFg":false,"gitlabIntegrationEnabledFg":true,)"
    R"("gitlabIntegrationInstanceUrl":"https://gitlab","jiraIntegrationEnabledFg":false,)"
    R"("jiraIntegrationDomain":null,"jiraIntegrationEmail":null,"linearIntegrationEnabledFg":false,)"
    R"("ntfyIntegrationEnabledFg":false,"ntfyIntegrationServiceUrl":null,"telegramIntegrationEnabledFg":false,)"
    R"("youtrackIntegrationEnabledFg":false,"youtrackIntegrationServiceUrl":null)";

TEST(Projects, ProjectJson) {
  ExpectJsonText(SampleProject(), std::string("{") + kSampleProjectKeys + "}");

  // The project's keys stand flat beside the list row's own; the counters are a nested object.
  ProjectReport row;
  // Assigns only the Project part of the row; the row's own members are set separately below.
  static_cast<Project&>(row) = SampleProject();
  row.projectRole = ProjectRole::Manager;
  row.taskCount = 4;
  row.executionStat = ExecutionStat{5, 1, 0};
  // After the rows come offset 0 and total count 1; the stat's 5, 1, 0 are the executed, failed
  // and running counts.
  ExpectJsonText(ProjectReportBundle{{row}, 0, 1},
                 std::string(R"({"projectReports":[{)") + kSampleProjectKeys +
                     R"(,"projectRole":"MANAGER","taskCount":4,)"
                     R"("executionStat":{"executionCount":5,"failedExecutionCount":1,"runningExecutionCount":0}}],)"
                     R"("offset":0,"totalCount":1})");
  // projectRole is left unset and is still expected as an explicit null, not as a missing key.
  ProjectLightReport light;
  static_cast<Project&>(light) = SampleProject();
  ExpectJsonText(light, std::string("{") + kSampleProjectKeys + R"(,"projectRole":null})");

  // A null set filter denies every target, an empty object admits every one: both must survive reading.
  const auto read = FromJson<Project>(R"({"nodeSetFilter":{},"databaseSetFilter":null})");
  // The text names just two keys, so this read also relies on the other keys being allowed to be
  // absent.
  EXPECT_TRUE(read.nodeSetFilter.has_value());
  EXPECT_FALSE(read.databaseSetFilter.has_value());
}

// The create request carries the integrations' token keys, which the Project text lacks, and has
// no creationTs, updateTs or userId.
TEST(Projects, ProjectRequestsJson) {
  ProjectNew created;
  created.projectId = "ops";
  created.name = "Ops";
  // An empty filter is expected as an object with four empty lists, while nodeSetFilter, left
  // unset, is expected as null.
  created.databaseSetFilter = DatabaseSetFilter{};
  created.telegramIntegrationEnabledFg = true;
  created.telegramIntegrationApiToken = "bot";
  ExpectJsonText(created,
                 R"({"projectId":"ops","name":"Ops","description":"","timeout":null,"timeoutDurationUnit":null,)"
                 R"("executionRetentionPeriod":null,"disableTaskSchedulingFg":false,"nodeSetFilter":null,)"
                 R"("databaseSetFilter":{"names":[],"tagNames":[],"excludedNames":[],"excludedTagNames":[]},)"
                 R"("githubIntegrationEnabledFg":false,"githubIntegrationApiToken":null,)"
                 R"("gitlabIntegrationEnabledFg":false,"gitlabIntegrationInstanceUrl":null,)"
                 R"("gitlabIntegrationApiToken":null,"jiraIntegrationEnabledFg":false,"jiraIntegrationDomain":null,)"
                 R"("jiraIntegrationEmail":null,"jiraIntegrationApiToken":null,"linearIntegrationEnabledFg":false,)"
                 R"("linearIntegrationApiToken":null,"ntfyIntegrationEnabledFg":false,)"
                 R"("ntfyIntegrationServiceUrl":null,"ntfyIntegrationAccessToken":null,)"
                 R"("telegramIntegrationEnabledFg":true,"telegramIntegrationApiToken":"bot",)"
                 R"("youtrackIntegrationEnabledFg":false,"youtrackIntegrationServiceUrl":null,)"
                 R"("youtrackIntegrationApiToken":null})");

  ProjectFilter filter;
  filter.projectNameSearch = "op";
  filter.limit = 10;
  filter.offset = 0;
  ExpectJsonText(filter, R"({"projectId":null,"projectNameSearch":"op","limit":10,"offset":0})");

  // Constants are written as [name, value] pairs in the given order, and an empty value keeps its
  // place as "".
  ExpectJsonText(ProjectContext{"ops", 3, {{"ENV", "prod"}, {"REGION", ""}}},
                 R"({"projectId":"ops","updateTs":3,"constants":[["ENV","prod"],["REGION",""]]})");
  ExpectJsonText(ProjectContextEdit{}, R"({"constants":[]})");
}

TEST(Projects, MembersJson) {
  // Own keys first, then the create request's, then the edit request's.
  ProjectUser member;
  member.creationTs = 1;
  member.updateTs = 2;
  member.projectId = "ops";
  member.userId = "01U";
  member.projectRole = ProjectRole::Viewer;
  ExpectJsonText(member, R"({"creationTs":1,"updateTs":2,"projectId":"ops","userId":"01U","projectRole":"VIEWER"})");
  ProjectTeam team;
  team.creationTs = 1;
  team.updateTs = 2;
  team.projectId = "ops";
  team.teamId = "01T";
  team.projectRole = ProjectRole::Executor;
  ExpectJsonText(team, R"({"creationTs":1,"updateTs":2,"projectId":"ops","teamId":"01T","projectRole":"EXECUTOR"})");

  // The values are given by position, in the order of the expected keys. Swapping two strings
  // would still compile and show only as a text mismatch.
  ExpectJsonText(ProjectUserReportBundle{{ProjectUserReport{"ops", "01U", ProjectRole::Manager, "Ops", "Ann", "Local"}}, 0, 1},
                 R"({"projectUserReports":[{"projectId":"ops","userId":"01U","projectRole":"MANAGER",)"
                 R"("projectName":"Ops","userFullName":"Ann","userAuthProviderName":"Local"}],"offset":0,"totalCount":1})");
  // One row with offset 2 and total 3 shows that both numbers are written as given, not derived
  // from the rows.
  ExpectJsonText(ProjectTeamReportBundle{{ProjectTeamReport{"ops", "01T", ProjectRole::Viewer, "Ops", "Night"}}, 2, 3},
                 R"({"projectTeamReports":[{"projectId":"ops","teamId":"01T","projectRole":"VIEWER",)"
                 R"("projectName":"Ops","teamName":"Night"}],"offset":2,"totalCount":3})");
  ProjectUserFilter userFilter;
  userFilter.userId = "01U";
  ExpectJsonText(userFilter, R"({"projectId":null,"userId":"01U","limit":null,"offset":null})");
  ProjectTeamFilter teamFilter;
  teamFilter.projectId = "ops";
  ExpectJsonText(teamFilter, R"({"projectId":"ops","teamId":null,"limit":null,"offset":null})");
}

TEST(Projects, IntegrationPickListsJson) {
  ExpectJsonText(LinearIntegrationTeamReportBundle{{LinearIntegrationTeamReport{"ops", "t1", "Core", "COR"}}, 0, 1},
                 R"({"linearIntegrationTeamReports":[{"projectId":"ops","teamId":"t1","name":"Core",)"
                 R"("teamKey":"COR"}],"offset":0,"totalCount":1})");
  ExpectJsonText(LinearIntegrationLabelReportBundle{{LinearIntegrationLabelReport{"ops", "l1", "bug"}}, 0, 1},
                 R"({"linearIntegrationLabelReports":[{"projectId":"ops","labelId":"l1","name":"bug"}],)"
                 R"("offset":0,"totalCount":1})");
  ExpectJsonText(
      YoutrackIntegrationProjectReportBundle{{YoutrackIntegrationProjectReport{"ops", "0-1", "Infra"}}, 0, 1},
      R"({"youtrackIntegrationProjectReports":[{"projectId":"ops","youtrackProjectId":"0-1","name":"Infra"}],)"
      R"("offset":0,"totalCount":1})");
  ExpectJsonText(YoutrackIntegrationTagReportBundle{{YoutrackIntegrationTagReport{"ops", "6-2", "urgent"}}, 0, 1},
                 R"({"youtrackIntegrationTagReports":[{"projectId":"ops","tagId":"6-2","name":"urgent"}],)"
                 R"("offset":0,"totalCount":1})");
  // This filter is expected to write no keys at all, unlike ProjectFilter, whose unset projectId
  // appears as null.
  ExpectJsonText(LinearIntegrationTeamFilter{}, "{}");
}

}  // namespace
}  // namespace quarvel::model
