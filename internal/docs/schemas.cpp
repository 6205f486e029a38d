// The records that the API document describes, each under its own name. A record added to the
// model gets its line here; its fields come from its own field list.
#include "internal/docs/docs.h"

#include "apiV1/modelV1/api_error.h"
#include "apiV1/modelV1/calendars.h"
#include "apiV1/modelV1/common.h"
#include "apiV1/modelV1/credentials.h"
#include "apiV1/modelV1/databases.h"
#include "apiV1/modelV1/executions.h"
#include "apiV1/modelV1/global.h"
#include "apiV1/modelV1/identity.h"
#include "apiV1/modelV1/nodes.h"
#include "apiV1/modelV1/notifiers.h"
#include "apiV1/modelV1/projects.h"
#include "apiV1/modelV1/tasks.h"
#include "apiV1/modelV1/webhooks.h"

namespace quarvel::docs {

using namespace model;

const SchemaSet& Schemas() {
  static const SchemaSet schemas = [] {
    SchemaSet set;
    // api_error.h
    set.Add<ApiError>("ApiError");
    // calendars.h
    set.Add<Calendar>("Calendar");
    set.Add<CalendarEdit>("CalendarEdit");
    set.Add<CalendarNew>("CalendarNew");
    set.Add<CalendarReport>("CalendarReport");
    set.Add<CalendarReportBundle>("CalendarReportBundle");
    set.Add<CalendarFilter>("CalendarFilter");
    set.Add<CalendarPeriod>("CalendarPeriod");
    set.Add<CalendarPeriodReportBundle>("CalendarPeriodReportBundle");
    set.Add<CalendarPeriodNew>("CalendarPeriodNew");
    set.Add<CalendarPeriodFilter>("CalendarPeriodFilter");
    set.Add<CalendarIcalImportReport>("CalendarIcalImportReport");
    // common.h
    set.Add<SetFilter>("SetFilter");
    set.Add<NodeSetFilter>("NodeSetFilter");
    set.Add<DatabaseSetFilter>("DatabaseSetFilter");
    set.Add<ExecutionStat>("ExecutionStat");
    set.Add<ListPage>("ListPage");
    // credentials.h
    set.Add<Credential>("Credential");
    set.Add<CredentialEdit>("CredentialEdit");
    set.Add<CredentialNew>("CredentialNew");
    set.Add<CredentialReport>("CredentialReport");
    set.Add<CredentialReportBundle>("CredentialReportBundle");
    set.Add<CredentialFilter>("CredentialFilter");
    // databases.h
    set.Add<DatabaseConnection>("DatabaseConnection");
    set.Add<MysqlDatabase>("MysqlDatabase");
    set.Add<MariadbDatabase>("MariadbDatabase");
    set.Add<PostgresqlDatabase>("PostgresqlDatabase");
    set.Add<MssqlDatabase>("MssqlDatabase");
    set.Add<OracleDatabase>("OracleDatabase");
    set.Add<Database>("Database");
    set.Add<DatabaseEdit>("DatabaseEdit");
    set.Add<DatabaseNew>("DatabaseNew");
    set.Add<DatabaseReport>("DatabaseReport");
    set.Add<DatabaseReportBundle>("DatabaseReportBundle");
    set.Add<DatabaseFilter>("DatabaseFilter");
    // executions.h
    set.Add<ExecutionNew>("ExecutionNew");
    set.Add<ExecutionParameter>("ExecutionParameter");
    set.Add<Execution>("Execution");
    set.Add<ExecutionReport>("ExecutionReport");
    set.Add<ExecutionReportBundle>("ExecutionReportBundle");
    set.Add<ExecutionLight>("ExecutionLight");
    set.Add<ExecutionFilter>("ExecutionFilter");
    set.Add<SubExecution>("SubExecution");
    set.Add<SubExecutionReport>("SubExecutionReport");
    set.Add<SubExecutionReportBundle>("SubExecutionReportBundle");
    set.Add<SubExecutionFilter>("SubExecutionFilter");
    set.Add<SubExecutionLog>("SubExecutionLog");
    set.Add<ChartDataColumn>("ChartDataColumn");
    set.Add<SubExecutionChartData>("SubExecutionChartData");
    set.Add<ResponseHttpRequestExecutionData>("ResponseHttpRequestExecutionData");
    set.Add<HttpRequestExecutionData>("HttpRequestExecutionData");
    set.Add<ExecutionData>("ExecutionData");
    set.Add<Event>("Event");
    set.Add<ExecutionContentEvent>("ExecutionContentEvent");
    // global.h
    set.Add<GlobalReport>("GlobalReport");
    set.Add<GlobalEdit>("GlobalEdit");
    set.Add<PublicGlobalReport>("PublicGlobalReport");
    set.Add<BackupSettings>("BackupSettings");
    set.Add<BackupSettingsReport>("BackupSettingsReport");
    set.Add<LaunchedBackupReport>("LaunchedBackupReport");
    set.Add<SupportStat>("SupportStat");
    set.Add<SupportReport>("SupportReport");
    // identity.h
    set.Add<OidcAuthProvider>("OidcAuthProvider");
    set.Add<OidcAuthProviderEdit>("OidcAuthProviderEdit");
    set.Add<AuthProvider>("AuthProvider");
    set.Add<AuthProviderCommon>("AuthProviderCommon");
    set.Add<AuthProviderNew>("AuthProviderNew");
    set.Add<AuthProviderEdit>("AuthProviderEdit");
    set.Add<AuthProviderReport>("AuthProviderReport");
    set.Add<AuthProviderReportBundle>("AuthProviderReportBundle");
    set.Add<AuthProviderFilter>("AuthProviderFilter");
    set.Add<LoginAuthProvider>("LoginAuthProvider");
    set.Add<InternalUser>("InternalUser");
    set.Add<InternalUserEdit>("InternalUserEdit");
    set.Add<OidcUser>("OidcUser");
    set.Add<User>("User");
    set.Add<UserEdit>("UserEdit");
    set.Add<UserReport>("UserReport");
    set.Add<UserReportBundle>("UserReportBundle");
    set.Add<UserFilter>("UserFilter");
    set.Add<BackendUser>("BackendUser");
    set.Add<Team>("Team");
    set.Add<TeamEdit>("TeamEdit");
    set.Add<TeamReport>("TeamReport");
    set.Add<TeamReportBundle>("TeamReportBundle");
    set.Add<TeamFilter>("TeamFilter");
    set.Add<TeamUserNew>("TeamUserNew");
    set.Add<TeamUser>("TeamUser");
    set.Add<TeamUserReport>("TeamUserReport");
    set.Add<TeamUserReportBundle>("TeamUserReportBundle");
    set.Add<TeamUserFilter>("TeamUserFilter");
    set.Add<Token>("Token");
    set.Add<PersonalAccessToken>("PersonalAccessToken");
    set.Add<PersonalAccessTokenNew>("PersonalAccessTokenNew");
    set.Add<PersonalAccessTokenCreated>("PersonalAccessTokenCreated");
    set.Add<PersonalAccessTokenReport>("PersonalAccessTokenReport");
    set.Add<PersonalAccessTokenReportBundle>("PersonalAccessTokenReportBundle");
    set.Add<PersonalAccessTokenFilter>("PersonalAccessTokenFilter");
    set.Add<ProfileReport>("ProfileReport");
    set.Add<ProfileEdit>("ProfileEdit");
    set.Add<Profile>("Profile");
    // nodes.h
    set.Add<SshConnectionProtocol>("SshConnectionProtocol");
    set.Add<WinrmConnectionProtocol>("WinrmConnectionProtocol");
    set.Add<NodeEdit>("NodeEdit");
    set.Add<Node>("Node");
    set.Add<NodeReport>("NodeReport");
    set.Add<NodeReportBundle>("NodeReportBundle");
    set.Add<NodeFilter>("NodeFilter");
    set.Add<ExternalNode>("ExternalNode");
    set.Add<NodeSourceEdit>("NodeSourceEdit");
    set.Add<NodeSourceNew>("NodeSourceNew");
    set.Add<NodeSource>("NodeSource");
    set.Add<NodeSourceReport>("NodeSourceReport");
    set.Add<NodeSourceReportBundle>("NodeSourceReportBundle");
    set.Add<NodeSourceFilter>("NodeSourceFilter");
    set.Add<BadNodeReport>("BadNodeReport");
    set.Add<NodeSourceSyncReport>("NodeSourceSyncReport");
    set.Add<NodePath>("NodePath");
    set.Add<NodePathEdit>("NodePathEdit");
    set.Add<NodeFile>("NodeFile");
    set.Add<FolderNodePathReport>("FolderNodePathReport");
    set.Add<FileNodePathReport>("FileNodePathReport");
    set.Add<NodePathReport>("NodePathReport");
    set.Add<NodePathReportFilter>("NodePathReportFilter");
    // notifiers.h
    set.Add<WebhookNotifier>("WebhookNotifier");
    set.Add<WebhookNotifierEdit>("WebhookNotifierEdit");
    set.Add<EmailNotifier>("EmailNotifier");
    set.Add<EmailNotifierEdit>("EmailNotifierEdit");
    set.Add<NtfyNotifier>("NtfyNotifier");
    set.Add<TelegramNotifier>("TelegramNotifier");
    set.Add<GithubNotifier>("GithubNotifier");
    set.Add<GitlabNotifier>("GitlabNotifier");
    set.Add<JiraNotifier>("JiraNotifier");
    set.Add<LinearNotifier>("LinearNotifier");
    set.Add<YoutrackNotifier>("YoutrackNotifier");
    set.Add<Notifier>("Notifier");
    set.Add<NotifierEdit>("NotifierEdit");
    set.Add<NotifierNew>("NotifierNew");
    set.Add<NotifierReport>("NotifierReport");
    set.Add<NotifierReportBundle>("NotifierReportBundle");
    set.Add<NotifierFilter>("NotifierFilter");
    // projects.h
    set.Add<Project>("Project");
    set.Add<ProjectEdit>("ProjectEdit");
    set.Add<ProjectNew>("ProjectNew");
    set.Add<ProjectLightReport>("ProjectLightReport");
    set.Add<ProjectReport>("ProjectReport");
    set.Add<ProjectReportBundle>("ProjectReportBundle");
    set.Add<ProjectFilter>("ProjectFilter");
    set.Add<ProjectContext>("ProjectContext");
    set.Add<ProjectContextEdit>("ProjectContextEdit");
    set.Add<ProjectUserEdit>("ProjectUserEdit");
    set.Add<ProjectUserNew>("ProjectUserNew");
    set.Add<ProjectUser>("ProjectUser");
    set.Add<ProjectUserReport>("ProjectUserReport");
    set.Add<ProjectUserReportBundle>("ProjectUserReportBundle");
    set.Add<ProjectUserFilter>("ProjectUserFilter");
    set.Add<ProjectTeamEdit>("ProjectTeamEdit");
    set.Add<ProjectTeamNew>("ProjectTeamNew");
    set.Add<ProjectTeam>("ProjectTeam");
    set.Add<ProjectTeamReport>("ProjectTeamReport");
    set.Add<ProjectTeamReportBundle>("ProjectTeamReportBundle");
    set.Add<ProjectTeamFilter>("ProjectTeamFilter");
    set.Add<LinearIntegrationTeamReport>("LinearIntegrationTeamReport");
    set.Add<LinearIntegrationTeamReportBundle>("LinearIntegrationTeamReportBundle");
    set.Add<LinearIntegrationLabelReport>("LinearIntegrationLabelReport");
    set.Add<LinearIntegrationLabelReportBundle>("LinearIntegrationLabelReportBundle");
    set.Add<YoutrackIntegrationProjectReport>("YoutrackIntegrationProjectReport");
    set.Add<YoutrackIntegrationProjectReportBundle>("YoutrackIntegrationProjectReportBundle");
    set.Add<YoutrackIntegrationTagReport>("YoutrackIntegrationTagReport");
    set.Add<YoutrackIntegrationTagReportBundle>("YoutrackIntegrationTagReportBundle");
    set.Add<LinearIntegrationTeamFilter>("LinearIntegrationTeamFilter");
    set.Add<LinearIntegrationLabelFilter>("LinearIntegrationLabelFilter");
    set.Add<YoutrackIntegrationProjectFilter>("YoutrackIntegrationProjectFilter");
    set.Add<YoutrackIntegrationTagFilter>("YoutrackIntegrationTagFilter");
    // tasks.h
    set.Add<SelectorOption>("SelectorOption");
    set.Add<SelectorParameter>("SelectorParameter");
    set.Add<CheckboxParameter>("CheckboxParameter");
    set.Add<IntegerParameter>("IntegerParameter");
    set.Add<DateParameter>("DateParameter");
    set.Add<TextParameter>("TextParameter");
    set.Add<Parameter>("Parameter");
    set.Add<TaskNotifier>("TaskNotifier");
    set.Add<LocalCommandTask>("LocalCommandTask");
    set.Add<CommandTask>("CommandTask");
    set.Add<ScriptTask>("ScriptTask");
    set.Add<BashScriptTask>("BashScriptTask");
    set.Add<PowershellScriptTask>("PowershellScriptTask");
    set.Add<AnsiblePlaybookTask>("AnsiblePlaybookTask");
    set.Add<SqlScriptTask>("SqlScriptTask");
    set.Add<Chart>("Chart");
    set.Add<SqlReportTaskItem>("SqlReportTaskItem");
    set.Add<SqlReportTask>("SqlReportTask");
    set.Add<HttpRequestTask>("HttpRequestTask");
    set.Add<WorkflowTaskChildTask>("WorkflowTaskChildTask");
    set.Add<WorkflowTask>("WorkflowTask");
    set.Add<TaskEdit>("TaskEdit");
    set.Add<TaskNew>("TaskNew");
    set.Add<Task>("Task");
    set.Add<TaskReport>("TaskReport");
    set.Add<TaskReportBundle>("TaskReportBundle");
    set.Add<TaskFilter>("TaskFilter");
    // webhooks.h
    set.Add<GithubWebhook>("GithubWebhook");
    set.Add<GithubWebhookEdit>("GithubWebhookEdit");
    set.Add<Webhook>("Webhook");
    set.Add<WebhookEdit>("WebhookEdit");
    set.Add<WebhookNew>("WebhookNew");
    set.Add<WebhookReport>("WebhookReport");
    set.Add<WebhookReportBundle>("WebhookReportBundle");
    set.Add<WebhookFilter>("WebhookFilter");
    return set;
  }();
  return schemas;
}

}  // namespace quarvel::docs
