/*
 * Converts the global settings, the backup settings and the support report to JSON and back. For
 * each record, AppendJson adds keys to a JSON object that the caller passes in, and from_json
 * reads the same keys into an existing record. The key names are plain literals repeated in both
 * functions, so a new or renamed field has to be changed in both, or it is written but not read,
 * or the reverse. The functions keep no state and leave the treatment of absent or unset values to
 * Put and Get.
 */
#include "apiV1/modelV1/global.h"

namespace quarvel::model {

// The settings as they are read. Compared with GlobalEdit, this form adds customLogoUpdateTs and
// backendDatabaseType and has no logo content.
void AppendJson(Json& j, const GlobalReport& x) {
  Put(j, "externalUrl", x.externalUrl);
  Put(j, "maxConcurrentSshConnection", x.maxConcurrentSshConnection);
  // The timeout travels as two keys, the value here and its unit in the next one, so a reader
  // needs both to interpret it.
  Put(j, "timeout", x.timeout);
  Put(j, "timeoutDurationUnit", x.timeoutDurationUnit);
  Put(j, "executionRetentionPeriod", x.executionRetentionPeriod);
  Put(j, "disableTaskSchedulingFg", x.disableTaskSchedulingFg);
  Put(j, "disableExecutionCountersFg", x.disableExecutionCountersFg);
  Put(j, "customLogoFg", x.customLogoFg);
  Put(j, "customLogoRoundedFg", x.customLogoRoundedFg);
  // Only the update timestamp of the logo is reported. The content itself has a key in GlobalEdit
  // alone.
  Put(j, "customLogoUpdateTs", x.customLogoUpdateTs);
  Put(j, "loginWelcomeMessage", x.loginWelcomeMessage);
  Put(j, "backendDatabaseType", x.backendDatabaseType);
}

// Fields are filled one after another in place. If a Get throws, those before it have already been
// changed, so the record should not be used after a failure.
void from_json(const Json& j, GlobalReport& x) {
  Get(j, "externalUrl", x.externalUrl);
  Get(j, "maxConcurrentSshConnection", x.maxConcurrentSshConnection);
  Get(j, "timeout", x.timeout);
  Get(j, "timeoutDurationUnit", x.timeoutDurationUnit);
  Get(j, "executionRetentionPeriod", x.executionRetentionPeriod);
  Get(j, "disableTaskSchedulingFg", x.disableTaskSchedulingFg);
  Get(j, "disableExecutionCountersFg", x.disableExecutionCountersFg);
  Get(j, "customLogoFg", x.customLogoFg);
  Get(j, "customLogoRoundedFg", x.customLogoRoundedFg);
  Get(j, "customLogoUpdateTs", x.customLogoUpdateTs);
  Get(j, "loginWelcomeMessage", x.loginWelcomeMessage);
  Get(j, "backendDatabaseType", x.backendDatabaseType);
}

// The settings as they are submitted. Most keys match GlobalReport, but the two lists are separate
// code: a setting that can be both read and changed needs four entries, a Put and a Get for each
// record.
void AppendJson(Json& j, const GlobalEdit& x) {
  Put(j, "externalUrl", x.externalUrl);
  Put(j, "maxConcurrentSshConnection", x.maxConcurrentSshConnection);
  Put(j, "timeout", x.timeout);
  Put(j, "timeoutDurationUnit", x.timeoutDurationUnit);
  Put(j, "executionRetentionPeriod", x.executionRetentionPeriod);
  Put(j, "disableTaskSchedulingFg", x.disableTaskSchedulingFg);
  Put(j, "disableExecutionCountersFg", x.disableExecutionCountersFg);
  Put(j, "customLogoFg", x.customLogoFg);
  Put(j, "customLogoRoundedFg", x.customLogoRoundedFg);
  // Takes the place that customLogoUpdateTs has in the report, so the serialized edit grows with
  // the logo content it carries.
  Put(j, "customLogoContent", x.customLogoContent);
  Put(j, "loginWelcomeMessage", x.loginWelcomeMessage);
}

// A GlobalReport document passed in here would have its customLogoUpdateTs and backendDatabaseType
// ignored, because no Get asks for them.
void from_json(const Json& j, GlobalEdit& x) {
  Get(j, "externalUrl", x.externalUrl);
  Get(j, "maxConcurrentSshConnection", x.maxConcurrentSshConnection);
  Get(j, "timeout", x.timeout);
  Get(j, "timeoutDurationUnit", x.timeoutDurationUnit);
  Get(j, "executionRetentionPeriod", x.executionRetentionPeriod);
  Get(j, "disableTaskSchedulingFg", x.disableTaskSchedulingFg);
  Get(j, "disableExecutionCountersFg", x.disableExecutionCountersFg);
  Get(j, "customLogoFg", x.customLogoFg);
  Get(j, "customLogoRoundedFg", x.customLogoRoundedFg);
  Get(j, "customLogoContent", x.customLogoContent);
  Get(j, "loginWelcomeMessage", x.loginWelcomeMessage);
}

// A narrower report with its own key list. Four keys are shared with GlobalReport, those of the
// logo and the welcome message; settings such as externalUrl and the timeout are not included, and
// a field added to GlobalReport does not appear here by itself.
void AppendJson(Json& j, const PublicGlobalReport& x) {
  Put(j, "customLogoFg", x.customLogoFg);
  Put(j, "customLogoRoundedFg", x.customLogoRoundedFg);
  Put(j, "customLogoUpdateTs", x.customLogoUpdateTs);
  Put(j, "loginWelcomeMessage", x.loginWelcomeMessage);
  // From here on the keys have no counterpart in GlobalReport.
  Put(j, "os", x.os);
  Put(j, "disableLocalCommandTasksFg", x.disableLocalCommandTasksFg);
  Put(j, "disableAnsiblePlaybookTasksFg", x.disableAnsiblePlaybookTasksFg);
}

void from_json(const Json& j, PublicGlobalReport& x) {
  Get(j, "customLogoFg", x.customLogoFg);
  Get(j, "customLogoRoundedFg", x.customLogoRoundedFg);
  Get(j, "customLogoUpdateTs", x.customLogoUpdateTs);
  Get(j, "loginWelcomeMessage", x.loginWelcomeMessage);
  Get(j, "os", x.os);
  Get(j, "disableLocalCommandTasksFg", x.disableLocalCommandTasksFg);
  Get(j, "disableAnsiblePlaybookTasksFg", x.disableAnsiblePlaybookTasksFg);
}

// One record serves both directions, so what is written here can be read back by the from_json
// below without a separate edit form.
void AppendJson(Json& j, const BackupSettings& x) {
  Put(j, "folder", x.folder);
  Put(j, "timestampFg", x.timestampFg);
  Put(j, "maxNumber", x.maxNumber);
  Put(j, "scheduledFg", x.scheduledFg);
  // The expression is written whatever scheduledFg says. A disabled schedule can therefore keep
  // its expression in the JSON.
  Put(j, "cronExpression", x.cronExpression);
}

// Only copies the values: the cron expression is not parsed here, and no rule between scheduledFg
// and cronExpression is applied.
void from_json(const Json& j, BackupSettings& x) {
  Get(j, "folder", x.folder);
  Get(j, "timestampFg", x.timestampFg);
  Get(j, "maxNumber", x.maxNumber);
  Get(j, "scheduledFg", x.scheduledFg);
  Get(j, "cronExpression", x.cronExpression);
}

// The record contributes no keys, so the caller's object stays as it was.
void AppendJson(Json&, const LaunchedBackupReport&) {}
// Assigns an empty object explicitly. A fresh Json value is null, and since no key is ever put, it
// would otherwise be written as null instead of {}.
void to_json(Json& j, const LaunchedBackupReport&) { j = Json::object(); }
// Accepts any JSON value, even one that is not an object, because nothing is looked up in it.
void from_json(const Json&, LaunchedBackupReport&) {}

// Writes the counts exactly as the record holds them. Nothing is summed or compared: a taskCount
// of 10 beside type counts that add up to 9 would be written unchanged, so consistency is up to
// whoever fills the record.
void AppendJson(Json& j, const SupportStat& x) {
  Put(j, "authProviderCount", x.authProviderCount);
  Put(j, "scimAuthProviderCount", x.scimAuthProviderCount);
  Put(j, "userCount", x.userCount);
  Put(j, "teamCount", x.teamCount);
  Put(j, "credentialCount", x.credentialCount);
  Put(j, "calendarCount", x.calendarCount);
  Put(j, "projectCount", x.projectCount);
  Put(j, "taskCount", x.taskCount);
  Put(j, "localCommandTaskCount", x.localCommandTaskCount);
  Put(j, "commandTaskCount", x.commandTaskCount);
  Put(j, "bashScriptTaskCount", x.bashScriptTaskCount);
  Put(j, "powershellScriptTaskCount", x.powershellScriptTaskCount);
  Put(j, "ansiblePlaybookTaskCount", x.ansiblePlaybookTaskCount);
  Put(j, "sqlScriptTaskCount", x.sqlScriptTaskCount);
  Put(j, "sqlReportTaskCount", x.sqlReportTaskCount);
  Put(j, "httpRequestTaskCount", x.httpRequestTaskCount);
  Put(j, "workflowTaskCount", x.workflowTaskCount);
  Put(j, "parameterizableTaskCount", x.parameterizableTaskCount);
  Put(j, "scheduledTaskCount", x.scheduledTaskCount);
  Put(j, "webhookCount", x.webhookCount);
  Put(j, "notifierCount", x.notifierCount);
  Put(j, "nodeCount", x.nodeCount);
  Put(j, "databaseCount", x.databaseCount);
  // The two execution counts are separate fields, and neither is derived from the other here.
  Put(j, "executionCount1d", x.executionCount1d);
  Put(j, "executionCount7d", x.executionCount7d);
}

// Must list the same keys as the AppendJson above. With this many similar names, check that the
// key and the member on a line agree: two counters of the same type can be swapped without a
// compile error.
void from_json(const Json& j, SupportStat& x) {
  Get(j, "authProviderCount", x.authProviderCount);
  Get(j, "scimAuthProviderCount", x.scimAuthProviderCount);
  Get(j, "userCount", x.userCount);
  Get(j, "teamCount", x.teamCount);
  Get(j, "credentialCount", x.credentialCount);
  Get(j, "calendarCount", x.calendarCount);
  Get(j, "projectCount", x.projectCount);
  Get(j, "taskCount", x.taskCount);
  Get(j, "localCommandTaskCount", x.localCommandTaskCount);
  Get(j, "commandTaskCount", x.commandTaskCount);
  Get(j, "bashScriptTaskCount", x.bashScriptTaskCount);
  Get(j, "powershellScriptTaskCount", x.powershellScriptTaskCount);
  Get(j, "ansiblePlaybookTaskCount", x.ansiblePlaybookTaskCount);
  Get(j, "sqlScriptTaskCount", x.sqlScriptTaskCount);
  Get(j, "sqlReportTaskCount", x.sqlReportTaskCount);
  Get(j, "httpRequestTaskCount", x.httpRequestTaskCount);
  Get(j, "workflowTaskCount", x.workflowTaskCount);
  Get(j, "parameterizableTaskCount", x.parameterizableTaskCount);
  Get(j, "scheduledTaskCount", x.scheduledTaskCount);
  Get(j, "webhookCount", x.webhookCount);
  Get(j, "notifierCount", x.notifierCount);
  Get(j, "nodeCount", x.nodeCount);
  Get(j, "databaseCount", x.databaseCount);
  Get(j, "executionCount1d", x.executionCount1d);
  Get(j, "executionCount7d", x.executionCount7d);
}

// The outer support document: a few facts about the installation, then the counters as one nested
// object.
void AppendJson(Json& j, const SupportReport& x) {
  Put(j, "generatedTs", x.generatedTs);
  Put(j, "version", x.version);
  Put(j, "os", x.os);
  Put(j, "arch", x.arch);
  Put(j, "origin", x.origin);
  Put(j, "backendDatabaseType", x.backendDatabaseType);
  Put(j, "secretEncryptionType", x.secretEncryptionType);
  // The counters sit under their own key and are not merged into this level. A counter added to
  // the SupportStat functions therefore needs no change here.
  Put(j, "stat", x.stat);
}

void from_json(const Json& j, SupportReport& x) {
  Get(j, "generatedTs", x.generatedTs);
  Get(j, "version", x.version);
  Get(j, "os", x.os);
  Get(j, "arch", x.arch);
  Get(j, "origin", x.origin);
  Get(j, "backendDatabaseType", x.backendDatabaseType);
  Get(j, "secretEncryptionType", x.secretEncryptionType);
  // Reads the nested object back into the SupportStat member, the counterpart of the last Put
  // above.
  Get(j, "stat", x.stat);
}

}  // namespace quarvel::model
