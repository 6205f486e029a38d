/*
 * Checks the exact JSON text of the settings, backup and support records. Records are built by
 * position with braces and compared with literal text, so a renamed key, a changed key order or a
 * reordered struct member makes a test fail. No state is shared between the tests.
 */
#include "apiV1/modelV1/global.h"

#include <gtest/gtest.h>

#include "apiV1/modelV1/record_test_util.h"

namespace quarvel::model {
namespace {

// Runs the records of one area one after another. Both nullopt and filled optionals appear, which
// fixes null as the written form of an absent value.
TEST(Global, SettingsJson) {
  // The two neighbouring switches get false and true here and true and false in the GlobalEdit
  // case below, so exchanging them shows up in the text.
  ExpectJsonText(GlobalReport{"https://q", 50, 2, DurationUnit::Hour, 90, false, true, true, true, 7, std::nullopt, BackendDatabaseType::Sqlite},
                 R"({"externalUrl":"https://q","maxConcurrentSshConnection":50,"timeout":2,)"
                 R"("timeoutDurationUnit":"HOUR","executionRetentionPeriod":90,"disableTaskSchedulingFg":false,)"
                 R"("disableExecutionCountersFg":true,"customLogoFg":true,"customLogoRoundedFg":true,)"
                 R"("customLogoUpdateTs":7,"loginWelcomeMessage":null,"backendDatabaseType":"SQLITE"})");
  ExpectJsonText(GlobalEdit{"https://q", 50, 2, DurationUnit::Hour, 90, true, false, true, std::nullopt, "PHN2Zz4=", "Hi"},
                 R"({"externalUrl":"https://q","maxConcurrentSshConnection":50,"timeout":2,)"
                 R"("timeoutDurationUnit":"HOUR","executionRetentionPeriod":90,"disableTaskSchedulingFg":true,)"
                 R"("disableExecutionCountersFg":false,"customLogoFg":true,"customLogoRoundedFg":null,)"
                 R"("customLogoContent":"PHN2Zz4=","loginWelcomeMessage":"Hi"})");
  ExpectJsonText(PublicGlobalReport{false, std::nullopt, std::nullopt, "Welcome", "linux", false, true},
                 R"({"customLogoFg":false,"customLogoRoundedFg":null,"customLogoUpdateTs":null,)"
                 R"("loginWelcomeMessage":"Welcome","os":"linux","disableLocalCommandTasksFg":false,)"
                 R"("disableAnsiblePlaybookTasksFg":true})");

  // The report type is filled through its base part, since a BackupSettings cannot be assigned
  // directly to the derived type. The expected text shows that the inherited Fields writes the
  // base's five keys.
  BackupSettingsReport backup;
  static_cast<BackupSettings&>(backup) = BackupSettings{"/var/backup", true, 7, true, "0 3 * * *"};
  ExpectJsonText(backup, R"({"folder":"/var/backup","timestampFg":true,"maxNumber":7,"scheduledFg":true,)"
                         R"("cronExpression":"0 3 * * *"})");
  // An unscheduled backup: the missing cron expression keeps its key and is written as null.
  ExpectJsonText(BackupSettings{"", false, 1, false, std::nullopt},
                 R"({"folder":"","timestampFg":false,"maxNumber":1,"scheduledFg":false,"cronExpression":null})");
  // A record whose Fields makes no calls has to come out as an empty object and not as null.
  ExpectJsonText(LaunchedBackupReport{}, "{}");
}

TEST(Global, SupportReportJson) {
  SupportReport report{9, "v1.40.0", "linux", "amd64", "github", "SQLITE", "AES", 100, 3, {}};
  // The counters run from 1 to 25 in member order, so a mismatch names its place:
  // localCommandTaskCount must show 9 and commandTaskCount 10, and a swap of the two would fail.
  report.stat = SupportStat{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
  ExpectJsonText(report,
                 R"({"generatedTs":9,"version":"v1.40.0","os":"linux","arch":"amd64","origin":"github",)"
                 R"("backendDatabaseType":"SQLITE","secretEncryptionType":"AES","maxRunningExecutions":100,)"
                 R"("droppedNotificationCount":3,"stat":{"authProviderCount":1,)"
                 R"("scimAuthProviderCount":2,"userCount":3,"teamCount":4,"credentialCount":5,"calendarCount":6,)"
                 R"("projectCount":7,"taskCount":8,"localCommandTaskCount":9,"commandTaskCount":10,)"
                 R"("bashScriptTaskCount":11,"powershellScriptTaskCount":12,"ansiblePlaybookTaskCount":13,)"
                 R"("sqlScriptTaskCount":14,"sqlReportTaskCount":15,"httpRequestTaskCount":16,"workflowTaskCount":17,)"
                 R"("parameterizableTaskCount":18,"scheduledTaskCount":19,"webhookCount":20,"notifierCount":21,)"
                 R"("nodeCount":22,"databaseCount":23,"executionCount1d":24,"executionCount7d":25}})");
}

}  // namespace
}  // namespace quarvel::model
