/*
 * Collects in one header the errors that code across the areas raises and compares, each a named
 * constant holding its message. The constants are inline, so all source files refer to the same
 * object, and Is recognises one of them whether it was thrown directly or wrapped in another
 * error. Many entries are also defined in identity.h, notification.h and workspace.h: a source
 * file that includes this header cannot include one of those as well, because the names would be
 * defined twice. Where an entry exists in two headers, its definition must remain identical in
 * both.
 */
#pragma once
// Every fixed error of the system, grouped by the area that raises it.
#include "internal/service/serviceerror/error.h"

namespace quarvel::serviceerror {

// Shared by every subsystem
inline const Sentinel ErrAborted{"Aborted"};
// The generic lookup failure: its text does not tell what kind of item was sought, unlike
// ErrUnknownTaskId or ErrUnknownProjectId, which name it.
inline const Sentinel ErrItemNotFound{"Unable to find the item"};
inline const Sentinel ErrEncryptSecret{"Unable to encrypt a secret"};
// Kept apart from ErrEncryptSecret so that a failure to read back a stored secret can be told from
// a failure to protect a new one.
inline const Sentinel ErrDecryptSecret{"Unable to decrypt a secret"};
// A record over one of the size limits (service/limits.h); the error's own text names the field.
inline const Sentinel ErrSizeLimitExceeded{"Size limit exceeded"};

// Persistence: project role checks
inline const Sentinel ErrProjectViewerRequired{"User must be at least a project viewer to perform this action"};
// A minimum role, not an exact one: the text says "at least", so a project manager asking for an
// executor's action is not the case it describes.
inline const Sentinel ErrProjectExecutorRequired{"User must be at least a project executor to perform this action"};
inline const Sentinel ErrProjectAdvancedExecutorRequired{"User must be at least a project advanced executor to perform this action"};
inline const Sentinel ErrProjectManagerRequired{"User must be at least a project manager to perform this action"};

// Service core and execution engine: starting and running executions
inline const Sentinel ErrUnknownFailedExecutionId{"Unknown Failed Execution Id"};
// Differs from ErrUnknownFailedExecutionId in what is wrong: there the id itself is unknown, here
// the task of the failed execution is not the expected one.
inline const Sentinel ErrFailedExecutionTaskDoesnTMatch{"Failed Execution Task doesn't match"};
// Concerns the form of a value, for example letters given for an integer parameter. The next three
// errors concern values that have the right form but break a limit set by the parameter.
inline const Sentinel ErrValueFormatIncorrectParameterType{"Value format is incorrect for parameter type"};
inline const Sentinel ErrSelectorParameterValueDoesNotMatchAnyItsOptions{"Selector parameter value does not match any of its options"};
// Applies to a value supplied for an execution. The default stored in the task definition has its
// own error, ErrDefaultValueIntegerParameterOutRange; the text parameter has the same pair.
inline const Sentinel ErrIntegerParameterValueOutRange{"Integer parameter value is out of range"};
inline const Sentinel ErrTextParameterValueTooLong{"Text parameter value is too long"};
inline const Sentinel ErrConcurrentExecutionsAreForbiddenTask{"Concurrent executions are forbidden for this task"};
// Speaks of an execution still pending, whereas ErrConcurrentExecutionsAreForbiddenTask speaks of
// executions running side by side. Keep them distinct, since the two messages describe different
// states of the task.
inline const Sentinel ErrThereAlreadyPendingExecutionTask{"There is already a pending execution for this task"};
inline const Sentinel ErrNoMoreExecutionsAreAllowed{"No more executions are allowed"};
// The obstacle is a temporary state and not bad input: the same request can succeed once the
// active executions are over.
inline const Sentinel ErrActiveExecutionsExist{"Existing active execution(s) prevent this action"};
// The limit comes from the instance and not from the task, so correcting the task's fields does
// not remove it. The Ansible playbook error below works the same way.
inline const Sentinel ErrLocalCommandTasksAreNotSupportedInstance{"Local command tasks are not supported on this instance"};
inline const Sentinel ErrAnsiblePlaybookTasksAreNotSupportedInstance{"Ansible playbook tasks are not supported on this instance"};
inline const Sentinel ErrUnknownTaskId{"Unknown Task Id"};

// Workspace management: projects, project constants and integrations
inline const Sentinel ErrUnknownProjectId{"Unknown Project Id"};
// The backslashes only escape the quotes inside the literal; the reader sees plain quotes. By the
// listed set, "web-01" is acceptable, while "Web_01" breaks the rule twice, with the capital W and
// the underscore.
inline const Sentinel ErrProjectIdInvalid{"Project Id field can only contains the characters: \"a-z\",\"0-9\", or \"-\""};
inline const Sentinel ErrProjectNameEmpty{"Project name is empty"};
inline const Sentinel ErrGithubAPITokenEmpty{"Github API Token is empty"};
// Pairs with the empty-token error above: that one means nothing was given, this one that a
// credential was given and is wrong. Gitlab, Jira, Linear and Youtrack follow the same pairing.
inline const Sentinel ErrWrongGithubCredential{"Wrong Github credential"};
// Gitlab needs an instance address besides its token, so each of the two fields has its own error.
// Github, Linear and Telegram have a token error but no address error.
inline const Sentinel ErrGitlabInstanceURLEmpty{"Gitlab Instance URL is empty"};
inline const Sentinel ErrGitlabAPITokenEmpty{"Gitlab API Token is empty"};
inline const Sentinel ErrWrongGitlabCredential{"Wrong Gitlab credential"};
inline const Sentinel ErrJiraDomainEmpty{"Jira Domain is empty"};
inline const Sentinel ErrJiraEmailEmpty{"Jira Email is empty"};
inline const Sentinel ErrJiraAPITokenEmpty{"Jira API Token is empty"};
inline const Sentinel ErrWrongJiraCredential{"Wrong Jira credential"};
inline const Sentinel ErrLinearAPITokenEmpty{"Linear API Token is empty"};
inline const Sentinel ErrWrongLinearCredential{"Wrong Linear credential"};
// Ntfy has errors for blank fields but none for a wrong credential, unlike the issue trackers
// around it; the same holds for Telegram.
inline const Sentinel ErrNtfyServiceURLEmpty{"Ntfy Service URL is empty"};
inline const Sentinel ErrNtfyAccessTokenEmpty{"Ntfy Access Token is empty"};
inline const Sentinel ErrTelegramAPITokenEmpty{"Telegram API Token is empty"};
inline const Sentinel ErrYoutrackServiceURLEmpty{"Youtrack Service URL is empty"};
inline const Sentinel ErrYoutrackAPITokenEmpty{"Youtrack API Token is empty"};
inline const Sentinel ErrWrongYoutrackCredential{"Wrong Youtrack credential"};
// One error serves the whole list of constants, and its text does not say which entry is blank.
inline const Sentinel ErrOneConstantNamesEmpty{"One of the constant names is empty"};
inline const Sentinel ErrWrongFormatOneConstantNames{"Wrong format for one of the constant names"};

// Workspace management: tasks and task parameters
inline const Sentinel ErrAdminUserPerformAction{"Only admin user can perform this action"};
inline const Sentinel ErrUnknownTaskType{"Unknown Task type"};
inline const Sentinel ErrTaskNameEmpty{"Task name is empty"};
inline const Sentinel ErrNotifierMissing{"Notifier is missing"};
inline const Sentinel ErrInvalidTaskParameterType{"Invalid task parameter type"};
inline const Sentinel ErrOneParameterNamesEmpty{"One of the parameter names is empty"};
// Reports a parameter name that is present but malformed; a blank one has
// ErrOneParameterNamesEmpty. As with the constants, the text does not identify the parameter.
inline const Sentinel ErrWrongFormatOneParameterNames{"Wrong format for one of the parameter names"};
inline const Sentinel ErrNoParametersAllowedTaskType{"No parameters allowed for this task type"};
inline const Sentinel ErrMissingSelectorParameterDetails{"Missing selector parameter details"};
// Goes one step further than the missing-details error above: the selector details are there, but
// they offer no option to choose from.
inline const Sentinel ErrSelectorOptionListEmpty{"Selector option list is empty"};
inline const Sentinel ErrMissingCheckboxParameterDetails{"Missing checkbox parameter details"};
inline const Sentinel ErrMissingIntegerParameterDetails{"Missing integer parameter details"};
// Reports a faulty task definition before any value is supplied. For a parameter limited to 1 to
// 10, a default of 12 is the case described here; 12 typed when starting an execution is
// ErrIntegerParameterValueOutRange.
inline const Sentinel ErrDefaultValueIntegerParameterOutRange{"Default value for integer parameter is out of range"};
inline const Sentinel ErrMissingDateParameterDetails{"Missing date parameter details"};
inline const Sentinel ErrInvalidDefaultDateType{"Invalid default date type"};
inline const Sentinel ErrMissingTextParameterDetails{"Missing text parameter details"};
inline const Sentinel ErrDefaultValueTextParameterTooLong{"Default value for text parameter is too long"};
inline const Sentinel ErrMultipleExecutionPolicyInvalid{"Multiple execution policy is invalid"};
inline const Sentinel ErrCronExpressionEmpty{"Cron expression is empty"};
// The expression is present but is not a valid schedule, for example one with a minute of 75, as
// cron minutes run from 0 to 59. A blank expression has the error above.
inline const Sentinel ErrCronExpressionInvalid{"Cron expression is invalid"};
inline const Sentinel ErrCalendarModeInvalid{"Calendar mode is invalid"};
inline const Sentinel ErrTimoutUnitInvalid{"Timout unit is invalid"};
// From here to ErrMissingWorkflowTaskDetails, nine errors each name one task type, so the message
// shows which type lacked its block of details.
inline const Sentinel ErrMissingLocalCommandTaskDetails{"Missing local command task details"};
inline const Sentinel ErrMissingCommandTaskDetails{"Missing command task details"};
inline const Sentinel ErrMissingBashScriptTaskDetails{"Missing bash script task details"};
inline const Sentinel ErrMissingPowershellScriptTaskDetails{"Missing powershell script task details"};
inline const Sentinel ErrMissingAnsiblePlaybookTaskDetails{"Missing ansible playbook task details"};
inline const Sentinel ErrMissingSqlScriptTaskDetails{"Missing sql script task details"};
inline const Sentinel ErrMissingSqlReportTaskDetails{"Missing sql report task details"};
inline const Sentinel ErrMissingHttpRequestTaskDetails{"Missing http request task details"};
inline const Sentinel ErrMissingWorkflowTaskDetails{"Missing workflow task details"};
// A filter that is present but blank; the database filter has its own error, so the message tells
// which of the two sets is concerned.
inline const Sentinel ErrNodeSetFilterEmpty{"Node Set filter is empty"};
inline const Sentinel ErrDatabaseSetFilterEmpty{"Database Set filter is empty"};
// Without this rule, a workflow with itself as a step would have endless nesting: each run would
// contain another run of the same workflow.
inline const Sentinel ErrWorkflowContainsItself{"A workflow cannot contain itself"};

// Workspace management: nodes, node sources, node files and credentials
inline const Sentinel ErrNodeSourceNameEmpty{"Node source name is empty"};
inline const Sentinel ErrInvalidConnectionProtocol{"Invalid connection protocol"};
inline const Sentinel ErrURLEmpty{"URL is empty"};
inline const Sentinel ErrFilePathEmpty{"File Path is empty"};
inline const Sentinel ErrNodeSourceUnreachable{"Node source is unreachable"};
// Node source problems are split by stage: the source cannot be reached, its content cannot be
// parsed, or the parsed content repeats a node name. The stage tells whether to look at the
// address or at the document.
inline const Sentinel ErrUnableParseNodeSource{"Unable to parse node source"};
inline const Sentinel ErrNodeSourceURLContainsDuplicateNodeNames{"Node source URL contains duplicate node names"};
inline const Sentinel ErrNodeNameEmpty{"Node name is empty"};
// Two rules share this message: "web 1" breaks the first and "#web" the second, while "web#1"
// breaks neither because the # is not at the start.
inline const Sentinel ErrNodeNameCannotContainSpacesOrStart{"Node name cannot contain spaces or start with a #"};
// Belongs to the node's login name. ErrUserNameEmpty, with a capital N, is the separate error for
// user accounts, and the compiler accepts either, so check the spelling.
inline const Sentinel ErrUsernameEmpty{"Username is empty"};
inline const Sentinel ErrUsernameCannotContainSpaces{"Username cannot contain spaces"};
inline const Sentinel ErrHostnameEmpty{"Hostname is empty"};
inline const Sentinel ErrHostnameCannotContainSpaces{"Hostname cannot contain spaces"};
inline const Sentinel ErrOSFamilyInvalid{"OS Family is invalid"};
// Each value may be valid alone; the combination of WinRM with an OS family other than Windows is
// what this refuses.
inline const Sentinel ErrWinRMProtocolApplicableWindowsNodes{"WinRM protocol is only applicable to Windows nodes"};
inline const Sentinel ErrInvalidWinRMAuthentificationType{"Invalid WinRM authentification type"};
inline const Sentinel ErrMissingWinRMConnectionProtocolDetails{"Missing WinRM connection protocol details"};
inline const Sentinel ErrMissingSSHConnectionProtocolDetails{"Missing SSH connection protocol details"};
// The node is complete but uses another protocol, in contrast to the error above, where the SSH
// details themselves are absent.
inline const Sentinel ErrNodeDoesNotUseSSHConnectionProtocol{"Node does not use SSH connection protocol"};
inline const Sentinel ErrNodeUnreachable{"Node is unreachable"};
// Names neither a node nor a file; its text alone does not tell what was denied.
inline const Sentinel ErrPermissionDenied{"Permission denied"};
inline const Sentinel ErrCredentialNameEmpty{"Credential name is empty"};
inline const Sentinel ErrCredentialContentEmpty{"Credential content is empty"};
inline const Sentinel ErrUnknownCredentialType{"Unknown credential type"};
// Content was supplied but is not a usable key; blank content has ErrCredentialContentEmpty.
inline const Sentinel ErrInvalidKeyContent{"Invalid key content"};

// Workspace management: target databases
inline const Sentinel ErrDatabaseNameEmpty{"Database name is empty"};
inline const Sentinel ErrDatabaseNameCannotContainSpacesOrStart{"Database name cannot contain spaces or start with a #"};
inline const Sentinel ErrDatabaseHostEmpty{"Database host is empty"};
inline const Sentinel ErrDatabasePortEmpty{"Database port is empty"};
inline const Sentinel ErrDatabaseUserEmpty{"Database user is empty"};
// Says undefined where the host, port and user errors say empty, the same wording as
// ErrEmailNotifierSMTPPasswordUndefined.
inline const Sentinel ErrDatabasePasswordUndefined{"Database password is undefined"};
// One error per database engine, five in all. MySQL and MariaDB are kept apart, so pick the one
// matching the declared engine.
inline const Sentinel ErrMissingMySQLDatabaseDetails{"Missing MySQL database details"};
inline const Sentinel ErrMissingMariaDBDatabaseDetails{"Missing MariaDB database details"};
inline const Sentinel ErrMissingPostgreSQLDatabaseDetails{"Missing PostgreSQL database details"};
inline const Sentinel ErrMissingOracleDatabaseDetails{"Missing Oracle database details"};
inline const Sentinel ErrMissingMicrosoftSQLServerDatabaseDetails{"Missing Microsoft SQL Server database details"};

// Workspace management: calendars
inline const Sentinel ErrCalendarNameEmpty{"Calendar name is empty"};
// Narrower than ErrAdminUserPerformAction: the admin requirement stated here covers global
// calendars.
inline const Sentinel ErrAdminUserManageGlobalCalendars{"Only admin user can manage global calendars"};
// "After" is strict: a period that begins and ends at the same moment does not satisfy it.
inline const Sentinel ErrCalendarPeriodEndMustAfterBegin{"Calendar period end must be after begin"};
inline const Sentinel ErrUrlCalendarPeriodsReadOnly{"Periods of an URL calendar can only be updated via URL sync"};
// Mirror image of the error above: an URL calendar takes its periods from a sync and not from
// edits, while an internal calendar has no sync.
inline const Sentinel ErrInternalCalendarNotSyncable{"Internal calendar is not syncable"};
inline const Sentinel ErrCalendarURLUnreachable{"Calendar URL is unreachable"};
// Like ErrActiveExecutionsExist, it reports something that stands in the way, here a task that
// still refers to the item; the link has to go first.
inline const Sentinel ErrLinkedTaskExists{"Existing linked task prevent this action"};

// Workspace management: inbound webhooks, backups and global settings
inline const Sentinel ErrWebhookNameEmpty{"Webhook name is empty"};
inline const Sentinel ErrExecutionConditionInvalid{"Execution condition is invalid"};
inline const Sentinel ErrMissingGithubWebhookDetails{"Missing github webhook details"};
inline const Sentinel ErrMissingGitlabWebhookDetails{"Missing gitlab webhook details"};
inline const Sentinel ErrMissingGiteaWebhookDetails{"Missing gitea webhook details"};
inline const Sentinel ErrMissingForgejoWebhookDetails{"Missing forgejo webhook details"};
// Names no provider, unlike the four missing-details errors before it.
inline const Sentinel ErrUndefinedWebhookSecret{"Undefined webhook secret"};
inline const Sentinel ErrBackupFolderNotSet{"Backup folder is not set"};
// A folder is configured but cannot be used, as opposed to ErrBackupFolderNotSet, where there is
// no setting at all.
inline const Sentinel ErrBackupFolderInvalid{"Backup folder is invalid"};
inline const Sentinel ErrBackupOnlySqlite{"Backup via Quarvel is only supported with a sqlite backend"};
inline const Sentinel ErrWrongFormatExternalURL{"Wrong format for external URL"};
inline const Sentinel ErrWrongImageContent{"Wrong image content"};
// The text lists the accepted formats, so a format added or dropped by the image check has to be
// reflected here.
inline const Sentinel ErrImageFormatShouldPngJpegOrSvg{"Image format should be png, jpeg or svg"};
inline const Sentinel ErrMissingImageContent{"Missing image content"};

// Identity and access
inline const Sentinel ErrAuthProviderNameEmpty{"Auth provider name is empty"};
inline const Sentinel ErrMissingOpenidConnectAuthProviderDetails{"Missing openid connect auth provider details"};
inline const Sentinel ErrAuthProviderClientIDEmpty{"Auth provider client ID is empty"};
inline const Sentinel ErrAuthProviderClientSecretEmpty{"Auth provider client secret is empty"};
inline const Sentinel ErrAuthProviderDiscoveryEndpointEmpty{"Auth provider discovery endpoint is empty"};
// A discovery endpoint was given but did not respond, so the address or the network is at fault; a
// blank one has the error above.
inline const Sentinel ErrAuthProviderDiscoveryEndpointUnreachable{"Auth provider discovery endpoint is unreachable"};
inline const Sentinel ErrInvalidExternalIdMatchingClaim{"Invalid external id matching claim"};
inline const Sentinel ErrInternalAuthProviderCreationForbidden{"Internal auth provider creation is forbidden"};
inline const Sentinel ErrInternalAuthProviderNotUpdatable{"Internal auth provider is not updatable"};
inline const Sentinel ErrInternalAuthProviderNotDeletable{"Internal auth provider is not deletable"};
inline const Sentinel ErrUnknownUserId{"Unknown User Id"};
inline const Sentinel ErrUserFullNameEmpty{"User full name is empty"};
inline const Sentinel ErrUserNameEmpty{"User name is empty"};
// Reports a blank password, while the next error reports one over the byte limit. Accented letters
// take two bytes in UTF-8, so a password of fewer than 72 characters can still be over.
inline const Sentinel ErrPasswordEmpty{"Password is empty"};
// bcrypt reads at most 72 bytes; a longer password is refused rather than silently cut.
inline const Sentinel ErrPasswordTooLong{"Password is longer than 72 bytes"};
inline const Sentinel ErrAnotherInternalUserSameName{"Another internal user has the same name"};
inline const Sentinel ErrMissingInternalUserDetails{"Missing internal user details"};
// The provider is the owner of such a user, so a local edit is refused; ErrTeamManagedByScim
// states the same rule for teams.
inline const Sentinel ErrUserManagedByScim{"This user is provisioned by an external identity provider: only that provider can change it"};
inline const Sentinel ErrUserExternalIdTaken{"Another user of this identity provider already has this external id"};
// User names and external ids are each compared within one identity provider, so two providers can
// both have a user called "alex".
inline const Sentinel ErrUserNameTakenInProvider{"Another user of this identity provider already has this user name"};
inline const Sentinel ErrUnknownTeamId{"Unknown Team Id"};
inline const Sentinel ErrTeamNameEmpty{"Team name is empty"};
inline const Sentinel ErrTeamNameAlreadyExists{"A team with this name already exists"};
inline const Sentinel ErrTeamManagedByScim{"This team is provisioned by an external identity provider: only that provider can change it"};
inline const Sentinel ErrTeamExternalIdTaken{"Another team of this identity provider already has this external id"};
// Membership follows ownership: a user from another provider, or an internal one, is not a user of
// the provider that owns the team.
inline const Sentinel ErrTeamAcceptsOnlyProviderUsers{"This team only accepts users provisioned by the identity provider owning it"};
inline const Sentinel ErrInvalidProjectRole{"Invalid project role"};
// The count covers users who are enabled, internal and admin at once. With one such user left,
// disabling that user would bring the count to zero, even if admins from an external provider
// remain.
inline const Sentinel ErrLastEnabledAdmin{"There should be at least one enabled internal admin user"};
inline const Sentinel ErrWrongProviderType{"Wrong provider type"};
inline const Sentinel ErrPatNameEmpty{"Personal access token name is empty"};
inline const Sentinel ErrPatExpirationInPast{"Personal access token expiration date is in the past"};
// The least specific refusal here; the role errors and ErrAdminUserPerformAction tell the caller
// which right is lacking.
inline const Sentinel ErrNotAllowed{"Not allowed"};

// Notifications and issue-tracker integrations
inline const Sentinel ErrNotifierNameEmpty{"Notifier name is empty"};
// The name is filled in but is not one that may be used; a blank name has the error above.
inline const Sentinel ErrNotifierNameForbidden{"This notifier name is forbidden"};
inline const Sentinel ErrMissingDiscordNotifierDetails{"Missing discord notifier details"};
inline const Sentinel ErrMissingSlackNotifierDetails{"Missing slack notifier details"};
inline const Sentinel ErrMissingMattermostNotifierDetails{"Missing mattermost notifier details"};
inline const Sentinel ErrMissingMicrosoftTeamsNotifierDetails{"Missing microsoft teams notifier details"};
// Shared wording for notifiers reached by URL: the text does not tell which kind is concerned.
inline const Sentinel ErrNotifierURLUndefined{"Notifier URL is undefined"};
inline const Sentinel ErrMissingGithubNotifierDetails{"Missing github notifier details"};
inline const Sentinel ErrGithubRepoOwnerEmpty{"Github Repo owner is empty"};
inline const Sentinel ErrGithubRepoNameEmpty{"Github Repo name is empty"};
inline const Sentinel ErrMissingGitlabNotifierDetails{"Missing gitlab notifier details"};
inline const Sentinel ErrGitlabProjectIDEmpty{"Gitlab Project ID is empty"};
inline const Sentinel ErrMissingJiraNotifierDetails{"Missing jira notifier details"};
inline const Sentinel ErrJiraProjectKeyEmpty{"Jira Project Key is empty"};
inline const Sentinel ErrMissingLinearNotifierDetails{"Missing linear notifier details"};
inline const Sentinel ErrLinearTeamIDEmpty{"Linear Team ID is empty"};
inline const Sentinel ErrMissingTelegramNotifierDetails{"Missing telegram notifier details"};
// Covers a chat ID that is present but unusable, which the "empty" errors of the other kinds do
// not express.
inline const Sentinel ErrTelegramChatIDInvalid{"Telegram Chat ID is invalid"};
inline const Sentinel ErrMissingNtfyNotifierDetails{"Missing ntfy notifier details"};
inline const Sentinel ErrNtfyTopicEmpty{"Ntfy topic is empty"};
inline const Sentinel ErrMissingYoutrackNotifierDetails{"Missing youtrack notifier details"};
inline const Sentinel ErrYoutrackProjectIDEmpty{"Youtrack Project ID is empty"};
inline const Sentinel ErrMissingEmailNotifierDetails{"Missing email notifier details"};
inline const Sentinel ErrEmailNotifierSMTPPasswordUndefined{"Email notifier SMTP password is undefined"};
inline const Sentinel ErrSMTPHostEmpty{"SMTP Host is empty"};
inline const Sentinel ErrSMTPPortInvalid{"SMTP Port is invalid"};
// The recipient field, although the constant's name does not say so; the sender is
// ErrEmailFromEmpty.
inline const Sentinel ErrEmailEmpty{"Email To is empty"};
inline const Sentinel ErrEmailFromEmpty{"Email From is empty"};

}  // namespace quarvel::serviceerror
