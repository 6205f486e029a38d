/*
 * Turns each rule on workspace records into a named constant with its message, so callers compare
 * errors by constant rather than by text. Each constant is inline and hence a single object shared
 * by all source files. Most names also appear in sentinels.h, so one source file cannot include
 * both headers, and a shared entry must be defined identically in the two. Some limits on node
 * sources, nodes and calendars are defined here and not there; code that raises or checks them
 * needs this header. identity.h and notification.h share no name with it and can be included
 * alongside.
 */
#pragma once
// The fixed errors of the workspace: projects and their integrations, tasks and their
// parameters, nodes, credentials, target databases, calendars, inbound webhooks, backups and the
// global settings.
#include "internal/service/serviceerror/error.h"

namespace quarvel::serviceerror {

// Projects, project constants and integrations
inline const Sentinel ErrUnknownProjectId{"Unknown Project Id"};
// The inner quotes are escaped for the compiler and appear plain in the message. Capitals,
// underscores and spaces are outside the listed set: "my-app2" conforms, "My app" does not.
inline const Sentinel ErrProjectIdInvalid{"Project Id field can only contains the characters: \"a-z\",\"0-9\", or \"-\""};
inline const Sentinel ErrProjectNameEmpty{"Project name is empty"};
inline const Sentinel ErrGithubAPITokenEmpty{"Github API Token is empty"};
// Means the credential was supplied and found wrong, so asking for a missing token would mislead;
// ErrGithubAPITokenEmpty covers that case.
inline const Sentinel ErrWrongGithubCredential{"Wrong Github credential"};
inline const Sentinel ErrGitlabInstanceURLEmpty{"Gitlab Instance URL is empty"};
inline const Sentinel ErrGitlabAPITokenEmpty{"Gitlab API Token is empty"};
inline const Sentinel ErrWrongGitlabCredential{"Wrong Gitlab credential"};
inline const Sentinel ErrJiraDomainEmpty{"Jira Domain is empty"};
inline const Sentinel ErrJiraEmailEmpty{"Jira Email is empty"};
inline const Sentinel ErrJiraAPITokenEmpty{"Jira API Token is empty"};
inline const Sentinel ErrWrongJiraCredential{"Wrong Jira credential"};
inline const Sentinel ErrLinearAPITokenEmpty{"Linear API Token is empty"};
inline const Sentinel ErrWrongLinearCredential{"Wrong Linear credential"};
inline const Sentinel ErrNtfyServiceURLEmpty{"Ntfy Service URL is empty"};
inline const Sentinel ErrNtfyAccessTokenEmpty{"Ntfy Access Token is empty"};
inline const Sentinel ErrTelegramAPITokenEmpty{"Telegram API Token is empty"};
inline const Sentinel ErrYoutrackServiceURLEmpty{"Youtrack Service URL is empty"};
inline const Sentinel ErrYoutrackAPITokenEmpty{"Youtrack API Token is empty"};
inline const Sentinel ErrWrongYoutrackCredential{"Wrong Youtrack credential"};
inline const Sentinel ErrOneConstantNamesEmpty{"One of the constant names is empty"};
// The text leaves open which constant is malformed. Code that knows the name can wrap this error
// in one that mentions it, and Is still recognises it.
inline const Sentinel ErrWrongFormatOneConstantNames{"Wrong format for one of the constant names"};

// Tasks and task parameters
inline const Sentinel ErrAdminUserPerformAction{"Only admin user can perform this action"};
// Concerns the type of a task; an unknown task id is a different error, ErrUnknownTaskId, which is
// defined in sentinels.h and not here.
inline const Sentinel ErrUnknownTaskType{"Unknown Task type"};
inline const Sentinel ErrTaskNameEmpty{"Task name is empty"};
inline const Sentinel ErrNotifierMissing{"Notifier is missing"};
inline const Sentinel ErrInvalidTaskParameterType{"Invalid task parameter type"};
inline const Sentinel ErrOneParameterNamesEmpty{"One of the parameter names is empty"};
inline const Sentinel ErrWrongFormatOneParameterNames{"Wrong format for one of the parameter names"};
inline const Sentinel ErrNoParametersAllowedTaskType{"No parameters allowed for this task type"};
inline const Sentinel ErrMissingSelectorParameterDetails{"Missing selector parameter details"};
inline const Sentinel ErrSelectorOptionListEmpty{"Selector option list is empty"};
inline const Sentinel ErrMissingCheckboxParameterDetails{"Missing checkbox parameter details"};
inline const Sentinel ErrMissingIntegerParameterDetails{"Missing integer parameter details"};
// The range belongs to the parameter itself, so narrowing it from 1 to 10 down to 1 to 5 puts an
// existing default of 8 outside.
inline const Sentinel ErrDefaultValueIntegerParameterOutRange{"Default value for integer parameter is out of range"};
inline const Sentinel ErrMissingDateParameterDetails{"Missing date parameter details"};
inline const Sentinel ErrInvalidDefaultDateType{"Invalid default date type"};
inline const Sentinel ErrMissingTextParameterDetails{"Missing text parameter details"};
inline const Sentinel ErrDefaultValueTextParameterTooLong{"Default value for text parameter is too long"};
inline const Sentinel ErrMultipleExecutionPolicyInvalid{"Multiple execution policy is invalid"};
inline const Sentinel ErrCronExpressionEmpty{"Cron expression is empty"};
// Separate from the blank expression above, so a user who typed something is told that its syntax
// or values are wrong.
inline const Sentinel ErrCronExpressionInvalid{"Cron expression is invalid"};
inline const Sentinel ErrCalendarModeInvalid{"Calendar mode is invalid"};
inline const Sentinel ErrTimoutUnitInvalid{"Timout unit is invalid"};
// Starts a run of nine errors, one per task type; choose by the declared type, as "command" and
// "local command" are two different types.
inline const Sentinel ErrMissingLocalCommandTaskDetails{"Missing local command task details"};
inline const Sentinel ErrMissingCommandTaskDetails{"Missing command task details"};
inline const Sentinel ErrMissingBashScriptTaskDetails{"Missing bash script task details"};
inline const Sentinel ErrMissingPowershellScriptTaskDetails{"Missing powershell script task details"};
inline const Sentinel ErrMissingAnsiblePlaybookTaskDetails{"Missing ansible playbook task details"};
inline const Sentinel ErrMissingSqlScriptTaskDetails{"Missing sql script task details"};
inline const Sentinel ErrMissingSqlReportTaskDetails{"Missing sql report task details"};
inline const Sentinel ErrMissingHttpRequestTaskDetails{"Missing http request task details"};
inline const Sentinel ErrMissingWorkflowTaskDetails{"Missing workflow task details"};
inline const Sentinel ErrNodeSetFilterEmpty{"Node Set filter is empty"};
inline const Sentinel ErrDatabaseSetFilterEmpty{"Database Set filter is empty"};
// The text rules out a workflow that contains itself, since following such a step would lead back
// to the same workflow without end.
inline const Sentinel ErrWorkflowContainsItself{"A workflow cannot contain itself"};

// Nodes, node sources, node files and credentials
inline const Sentinel ErrNodeSourceNameEmpty{"Node source name is empty"};
inline const Sentinel ErrInvalidConnectionProtocol{"Invalid connection protocol"};
inline const Sentinel ErrURLEmpty{"URL is empty"};
inline const Sentinel ErrFilePathEmpty{"File Path is empty"};
inline const Sentinel ErrNodeSourceUnreachable{"Node source is unreachable"};
inline const Sentinel ErrUnableParseNodeSource{"Unable to parse node source"};
// Concerns names repeated inside one source document. A name clash reported for a node is
// ErrNodeNameAlreadyUsed.
inline const Sentinel ErrNodeSourceURLContainsDuplicateNodeNames{"Node source URL contains duplicate node names"};
// The limit is 16 × 1,048,576 = 16,777,216 bytes, and "larger than" leaves a document of exactly
// that size within it. The number is plain text here, so a changed limit means changing this
// message too.
inline const Sentinel ErrNodeSourceTooLarge{"Node source is larger than 16 MiB"};
// Reads as a strict limit: 10000 nodes pass and 10001 do not. It is independent of the size limit,
// as a small document with short entries can still list too many nodes.
inline const Sentinel ErrNodeSourceTooManyNodes{"Node source lists more than 10000 nodes"};
inline const Sentinel ErrNodeNameAlreadyUsed{"Node name is already used"};
inline const Sentinel ErrInternalNodeSourceNotDeletable{"Internal node source is not deletable"};
// The internal source has no outside document to read from, so a sync does not apply to it;
// deletion is refused by the separate error above.
inline const Sentinel ErrInternalNodeSourceNotSyncable{"Internal node source is not syncable"};
inline const Sentinel ErrNodeNameEmpty{"Node name is empty"};
// A space is refused anywhere in the name, a # just at its start: "db 1" and "#db" fail, "db#1"
// does not.
inline const Sentinel ErrNodeNameCannotContainSpacesOrStart{"Node name cannot contain spaces or start with a #"};
inline const Sentinel ErrUsernameEmpty{"Username is empty"};
inline const Sentinel ErrUsernameCannotContainSpaces{"Username cannot contain spaces"};
inline const Sentinel ErrHostnameEmpty{"Hostname is empty"};
inline const Sentinel ErrHostnameCannotContainSpaces{"Hostname cannot contain spaces"};
// Host and user names reach command lines (ssh, ansible-playbook): only plain names pass.
inline const Sentinel ErrHostnameInvalid{"Hostname is invalid"};
// Wider than ErrUsernameCannotContainSpaces: a name with no space in it can still hold characters
// that a command line would interpret.
inline const Sentinel ErrUsernameInvalid{"Username is invalid"};
// The one change a user may make is to clear the stored fingerprint; entering another value by
// hand is what this refuses.
inline const Sentinel ErrHostKeyFingerprintReadOnly{"Host key fingerprint can only be cleared"};
inline const Sentinel ErrOSFamilyInvalid{"OS Family is invalid"};
inline const Sentinel ErrWinRMProtocolApplicableWindowsNodes{"WinRM protocol is only applicable to Windows nodes"};
inline const Sentinel ErrInvalidWinRMAuthentificationType{"Invalid WinRM authentification type"};
inline const Sentinel ErrMissingWinRMConnectionProtocolDetails{"Missing WinRM connection protocol details"};
inline const Sentinel ErrMissingSSHConnectionProtocolDetails{"Missing SSH connection protocol details"};
// Nodes that are not internal come from elsewhere, so their fields are not edited here; deletion
// has the matching error below.
inline const Sentinel ErrUnableUpdateNonInternalNode{"Unable to update non internal node"};
inline const Sentinel ErrUnableDeleteNonInternalNode{"Unable to delete non internal node"};
// Reports an operation that needs SSH on a node set up for another protocol, not a fault in the
// node's own settings.
inline const Sentinel ErrNodeDoesNotUseSSHConnectionProtocol{"Node does not use SSH connection protocol"};
inline const Sentinel ErrNodeUnreachable{"Node is unreachable"};
inline const Sentinel ErrPermissionDenied{"Permission denied"};
inline const Sentinel ErrCredentialNameEmpty{"Credential name is empty"};
inline const Sentinel ErrCredentialContentEmpty{"Credential content is empty"};
inline const Sentinel ErrUnknownCredentialType{"Unknown credential type"};
inline const Sentinel ErrInvalidKeyContent{"Invalid key content"};

// Target databases
inline const Sentinel ErrDatabaseNameEmpty{"Database name is empty"};
inline const Sentinel ErrDatabaseNameCannotContainSpacesOrStart{"Database name cannot contain spaces or start with a #"};
inline const Sentinel ErrDatabaseHostEmpty{"Database host is empty"};
inline const Sentinel ErrDatabasePortEmpty{"Database port is empty"};
inline const Sentinel ErrDatabaseUserEmpty{"Database user is empty"};
// The wording differs from the "empty" of the host, port and user errors; keep that difference
// when adding a similar check.
inline const Sentinel ErrDatabasePasswordUndefined{"Database password is undefined"};
inline const Sentinel ErrMissingMySQLDatabaseDetails{"Missing MySQL database details"};
inline const Sentinel ErrMissingMariaDBDatabaseDetails{"Missing MariaDB database details"};
inline const Sentinel ErrMissingPostgreSQLDatabaseDetails{"Missing PostgreSQL database details"};
inline const Sentinel ErrMissingOracleDatabaseDetails{"Missing Oracle database details"};
inline const Sentinel ErrMissingMicrosoftSQLServerDatabaseDetails{"Missing Microsoft SQL Server database details"};

// Calendars
inline const Sentinel ErrCalendarNameEmpty{"Calendar name is empty"};
inline const Sentinel ErrAdminUserManageGlobalCalendars{"Only admin user can manage global calendars"};
// Begin and end may not coincide: 10:00 to 10:00 is refused, 10:00 to 10:01 is not.
inline const Sentinel ErrCalendarPeriodEndMustAfterBegin{"Calendar period end must be after begin"};
// The periods of such a calendar come from its URL, so manual edits would compete with the next
// sync.
inline const Sentinel ErrUrlCalendarPeriodsReadOnly{"Periods of an URL calendar can only be updated via URL sync"};
inline const Sentinel ErrInternalCalendarNotSyncable{"Internal calendar is not syncable"};
inline const Sentinel ErrCalendarURLUnreachable{"Calendar URL is unreachable"};
// Same bound and wording as ErrNodeSourceTooLarge, so exactly 16 MiB is still within the limit.
inline const Sentinel ErrCalendarDocumentTooLarge{"Calendar document is larger than 16 MiB"};
// Refuses the address itself, whether or not anything answers there; ErrCalendarURLUnreachable is
// for an address that gives no answer. The rule keeps calendar fetching from reaching the server's
// own machine or internal network.
inline const Sentinel ErrCalendarURLPrivateNetwork{"Calendar URL points to a loopback, link-local or private network address"};
inline const Sentinel ErrLinkedTaskExists{"Existing linked task prevent this action"};

// Inbound webhooks, backups and global settings
inline const Sentinel ErrWebhookNameEmpty{"Webhook name is empty"};
inline const Sentinel ErrExecutionConditionInvalid{"Execution condition is invalid"};
inline const Sentinel ErrMissingGithubWebhookDetails{"Missing github webhook details"};
inline const Sentinel ErrMissingGitlabWebhookDetails{"Missing gitlab webhook details"};
inline const Sentinel ErrMissingGiteaWebhookDetails{"Missing gitea webhook details"};
inline const Sentinel ErrMissingForgejoWebhookDetails{"Missing forgejo webhook details"};
inline const Sentinel ErrUndefinedWebhookSecret{"Undefined webhook secret"};
inline const Sentinel ErrBackupFolderNotSet{"Backup folder is not set"};
// A folder was set but is not usable, so the remedy is to correct the setting rather than to add
// one.
inline const Sentinel ErrBackupFolderInvalid{"Backup folder is invalid"};
inline const Sentinel ErrBackupOnlySqlite{"Backup via Quarvel is only supported with a sqlite backend"};
inline const Sentinel ErrWrongFormatExternalURL{"Wrong format for external URL"};
inline const Sentinel ErrWrongImageContent{"Wrong image content"};
// Names the accepted formats in its text, which therefore has to follow any change to the formats
// the image check accepts.
inline const Sentinel ErrImageFormatShouldPngJpegOrSvg{"Image format should be png, jpeg or svg"};
inline const Sentinel ErrMissingImageContent{"Missing image content"};

}  // namespace quarvel::serviceerror
