#pragma once
// Enumerations of the domain model. They travel as texts (JSON, database columns) and are
// validated by the operations that accept them, so each is a text type with named values.
#include <string>
#include <string_view>

namespace quarvel::model {

using AuthProviderType = std::string;
inline constexpr std::string_view AuthProviderTypeInternal = "INTERNAL";
inline constexpr std::string_view AuthProviderTypeOidc = "OIDC";

using BackendDatabaseType = std::string;
inline constexpr std::string_view BackendDatabaseTypeSqlite = "SQLITE";
inline constexpr std::string_view BackendDatabaseTypePostgresql = "POSTGRESQL";

using CalendarMode = std::string;
inline constexpr std::string_view CalendarModeExclude = "EXCLUDE";
inline constexpr std::string_view CalendarModeRestrict = "RESTRICT";

using CalendarSyncStatus = std::string;
inline constexpr std::string_view CalendarSyncStatusDone = "DONE";
inline constexpr std::string_view CalendarSyncStatusFailed = "FAILED";

using CalendarType = std::string;
inline constexpr std::string_view CalendarTypeInternal = "INTERNAL";
inline constexpr std::string_view CalendarTypeUrl = "URL";

using ChartType = std::string;
inline constexpr std::string_view ChartTypeBar = "BAR";
inline constexpr std::string_view ChartTypeHorizontalBar = "HORIZONTAL_BAR";
inline constexpr std::string_view ChartTypeLine = "LINE";
inline constexpr std::string_view ChartTypeHorizontalLine = "HORIZONTAL_LINE";
inline constexpr std::string_view ChartTypeDoughnut = "DOUGHNUT";
inline constexpr std::string_view ChartTypeTable = "TABLE";

using ConnectionProtocolType = std::string;
inline constexpr std::string_view ConnectionProtocolTypeSsh = "SSH";
inline constexpr std::string_view ConnectionProtocolTypeWinrm = "WINRM";

using CredentialType = std::string;
inline constexpr std::string_view CredentialTypePrivate = "PRIVATE";
inline constexpr std::string_view CredentialTypePrivatePassphrase = "PRIVATE_PASSPHRASE";
inline constexpr std::string_view CredentialTypePassword = "PASSWORD";

using DatabaseType = std::string;
inline constexpr std::string_view DatabaseTypeMysql = "MYSQL";
inline constexpr std::string_view DatabaseTypeMariadb = "MARIADB";
inline constexpr std::string_view DatabaseTypePostgresql = "POSTGRESQL";
inline constexpr std::string_view DatabaseTypeOracle = "ORACLE";
inline constexpr std::string_view DatabaseTypeMssql = "MSSQL";

using DefaultDateType = std::string;
inline constexpr std::string_view DefaultDateTypeToday = "TODAY";
inline constexpr std::string_view DefaultDateTypeYesterday = "YESTERDAY";
inline constexpr std::string_view DefaultDateTypeFirstDayOfIsoWeek = "FIRST_DAY_OF_ISO_WEEK";
inline constexpr std::string_view DefaultDateTypeFirstDayOfPreviousIsoWeek = "FIRST_DAY_OF_PREVIOUS_ISO_WEEK";
inline constexpr std::string_view DefaultDateTypeLastDayOfPreviousIsoWeek = "LAST_DAY_OF_PREVIOUS_ISO_WEEK";
inline constexpr std::string_view DefaultDateTypeFirstDayOfWeek = "FIRST_DAY_OF_WEEK";
inline constexpr std::string_view DefaultDateTypeFirstDayOfPreviousWeek = "FIRST_DAY_OF_PREVIOUS_WEEK";
inline constexpr std::string_view DefaultDateTypeLastDayOfPreviousWeek = "LAST_DAY_OF_PREVIOUS_WEEK";
inline constexpr std::string_view DefaultDateTypeFirstDayOfMonth = "FIRST_DAY_OF_MONTH";
inline constexpr std::string_view DefaultDateTypeFirstDayOfPreviousMonth = "FIRST_DAY_OF_PREVIOUS_MONTH";
inline constexpr std::string_view DefaultDateTypeLastDayOfPreviousMonth = "LAST_DAY_OF_PREVIOUS_MONTH";
inline constexpr std::string_view DefaultDateTypeFirstDayOfYear = "FIRST_DAY_OF_YEAR";
inline constexpr std::string_view DefaultDateTypeFirstDayOfPreviousYear = "FIRST_DAY_OF_PREVIOUS_YEAR";
inline constexpr std::string_view DefaultDateTypeLastDayOfPreviousYear = "LAST_DAY_OF_PREVIOUS_YEAR";
inline constexpr std::string_view DefaultDateTypeCustom = "CUSTOM";

using DurationUnit = std::string;
inline constexpr std::string_view DurationUnitSecond = "SECOND";
inline constexpr std::string_view DurationUnitMinute = "MINUTE";
inline constexpr std::string_view DurationUnitHour = "HOUR";
inline constexpr std::string_view DurationUnitDay = "DAY";

using EventType = std::string;
inline constexpr std::string_view EventTypeUpdateExecutionStatus = "updateExecutionStatus";

using ExecutionStatus = std::string;
inline constexpr std::string_view ExecutionStatusPending = "PENDING";
inline constexpr std::string_view ExecutionStatusRunning = "RUNNING";
inline constexpr std::string_view ExecutionStatusDone = "DONE";
inline constexpr std::string_view ExecutionStatusFailed = "FAILED";
inline constexpr std::string_view ExecutionStatusAborting = "ABORTING";
inline constexpr std::string_view ExecutionStatusAborted = "ABORTED";

using HttpRequestMethod = std::string;
inline constexpr std::string_view HttpRequestMethodGet = "GET";
inline constexpr std::string_view HttpRequestMethodPost = "POST";
inline constexpr std::string_view HttpRequestMethodPut = "PUT";
inline constexpr std::string_view HttpRequestMethodPatch = "PATCH";
inline constexpr std::string_view HttpRequestMethodDelete = "DELETE";

using LogHttpResponse = std::string;
inline constexpr std::string_view LogHttpResponseNever = "NEVER";
inline constexpr std::string_view LogHttpResponseOnFailure = "ON_FAILURE";
inline constexpr std::string_view LogHttpResponseAlways = "ALWAYS";

using LogOutput = std::string;
inline constexpr std::string_view LogOutputNever = "NEVER";
inline constexpr std::string_view LogOutputOnFailureOrAbort = "ON_FAILURE_OR_ABORT";
inline constexpr std::string_view LogOutputAlways = "ALWAYS";

using ManagedBy = std::string;
inline constexpr std::string_view ManagedByInternal = "INTERNAL";
inline constexpr std::string_view ManagedByScim = "SCIM";

using MultipleExecutionPolicy = std::string;
inline constexpr std::string_view MultipleExecutionPolicyReject = "REJECT";
inline constexpr std::string_view MultipleExecutionPolicyConcurrency = "CONCURRENCY";
inline constexpr std::string_view MultipleExecutionPolicySmartChaining = "SMART_CHAINING";
inline constexpr std::string_view MultipleExecutionPolicyReplacement = "REPLACEMENT";

using NodeSourceSyncStatus = std::string;
inline constexpr std::string_view NodeSourceSyncStatusDone = "DONE";
inline constexpr std::string_view NodeSourceSyncStatusFailed = "FAILED";

using NodeSourceType = std::string;
inline constexpr std::string_view NodeSourceTypeInternal = "INTERNAL";
inline constexpr std::string_view NodeSourceTypeFile = "FILE";
inline constexpr std::string_view NodeSourceTypeUrl = "URL";

using NotifierType = std::string;
inline constexpr std::string_view NotifierTypeDiscord = "DISCORD";
inline constexpr std::string_view NotifierTypeEmail = "EMAIL";
inline constexpr std::string_view NotifierTypeMattermost = "MATTERMOST";
inline constexpr std::string_view NotifierTypeMicrosoftTeams = "MICROSOFT_TEAMS";
inline constexpr std::string_view NotifierTypeNtfy = "NTFY";
inline constexpr std::string_view NotifierTypeSlack = "SLACK";
inline constexpr std::string_view NotifierTypeTelegram = "TELEGRAM";
inline constexpr std::string_view NotifierTypeJira = "JIRA";
inline constexpr std::string_view NotifierTypeGithub = "GITHUB";
inline constexpr std::string_view NotifierTypeGitlab = "GITLAB";
inline constexpr std::string_view NotifierTypeLinear = "LINEAR";
inline constexpr std::string_view NotifierTypeYoutrack = "YOUTRACK";

using OsFamily = std::string;
inline constexpr std::string_view OsFamilyUnix = "UNIX";
inline constexpr std::string_view OsFamilyWindows = "WINDOWS";

using ParameterType = std::string;
inline constexpr std::string_view ParameterTypeSelector = "SELECTOR";
inline constexpr std::string_view ParameterTypeCheckbox = "CHECKBOX";
inline constexpr std::string_view ParameterTypeInteger = "INTEGER";
inline constexpr std::string_view ParameterTypeDate = "DATE";
inline constexpr std::string_view ParameterTypeText = "TEXT";

using PlaybookSource = std::string;
inline constexpr std::string_view PlaybookSourceInline = "INLINE";
inline constexpr std::string_view PlaybookSourceFile = "FILE";

using ProjectRole = std::string;
inline constexpr std::string_view ProjectRoleManager = "MANAGER";
inline constexpr std::string_view ProjectRoleAdvancedExecutor = "ADVANCED_EXECUTOR";
inline constexpr std::string_view ProjectRoleExecutor = "EXECUTOR";
inline constexpr std::string_view ProjectRoleViewer = "VIEWER";

using TaskType = std::string;
inline constexpr std::string_view TaskTypeLocalCommand = "LOCAL_COMMAND";
inline constexpr std::string_view TaskTypeCommand = "COMMAND";
inline constexpr std::string_view TaskTypeBashScript = "BASH_SCRIPT";
inline constexpr std::string_view TaskTypePowershellScript = "POWERSHELL_SCRIPT";
inline constexpr std::string_view TaskTypeAnsiblePlaybook = "ANSIBLE_PLAYBOOK";
inline constexpr std::string_view TaskTypeSqlScript = "SQL_SCRIPT";
inline constexpr std::string_view TaskTypeSqlReport = "SQL_REPORT";
inline constexpr std::string_view TaskTypeHttpRequest = "HTTP_REQUEST";
inline constexpr std::string_view TaskTypeWorkflow = "WORKFLOW";

using WebhookType = std::string;
inline constexpr std::string_view WebhookTypeGeneric = "GENERIC";
inline constexpr std::string_view WebhookTypeGithub = "GITHUB";
inline constexpr std::string_view WebhookTypeGitlab = "GITLAB";
inline constexpr std::string_view WebhookTypeGitea = "GITEA";
inline constexpr std::string_view WebhookTypeForgejo = "FORGEJO";

using WinrmAuthType = std::string;
inline constexpr std::string_view WinrmAuthTypeBasic = "BASIC";
inline constexpr std::string_view WinrmAuthTypeNtlm = "NTLM";

// Display text of an execution status: "Pending", ..., "Unknown" for any other value.
std::string_view ExecutionStatusLabel(std::string_view status);
// True for DONE, FAILED and ABORTED.
bool IsFinalExecutionStatus(std::string_view status);
// The webhook type in lower case ("github" for GITHUB).
std::string WebhookTypeSlug(std::string_view type);
// An ID-token claim name: 1 to 100 bytes and no white space.
bool IsValidOidcExternalIdMatchingClaim(std::string_view claim);

}  // namespace quarvel::model
