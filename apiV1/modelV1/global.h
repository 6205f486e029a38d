/*
 * Plain value records for settings, backup options and support counters, together with the mapping
 * that turns them into JSON. A serialised record has a static Fields template that hands a visitor
 * one key and one member at a time, so a single list can serve both writing and reading. The order
 * of those calls is the order of the keys in the text, which global_test.cpp pins down. A member
 * that is left out of Fields does not reach the visitor. Version has no Fields and so stays
 * outside this scheme.
 */
#pragma once
// Global settings, their public part, the backup settings, and the version and support information.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/json.h"

namespace quarvel::model {

// Read side of the settings. Compared with GlobalEdit it carries the logo's update time instead of
// the image itself, and it adds the backend database type, which an edit has no field for.
struct GlobalReport {
  std::string externalUrl;
  std::int64_t maxConcurrentSshConnection = 0;
  std::int64_t timeout = 0;
  // Gives timeout its scale: 2 with DurationUnit::Hour goes out as timeout 2 and
  // timeoutDurationUnit HOUR. A number copied or compared without this unit loses its meaning.
  DurationUnit timeoutDurationUnit;
  std::int64_t executionRetentionPeriod = 0;
  bool disableTaskSchedulingFg = false;
  bool disableExecutionCountersFg = false;
  bool customLogoFg = false;
  // Three states: true, false and not set. Not set goes out as null and keeps its key.
  std::optional<bool> customLogoRoundedFg;
  std::optional<std::int64_t> customLogoUpdateTs;
  std::optional<std::string> loginWelcomeMessage;
  BackendDatabaseType backendDatabaseType;

  // Self is deduced as const for a record being written and as non-const for one being filled, so
  // the members reach f as const or writable references to match. f is called many times as an
  // lvalue and is not forwarded, because a visitor passed on as an rvalue could be used up by its
  // first call.
  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("externalUrl", x.externalUrl);
    f("maxConcurrentSshConnection", x.maxConcurrentSshConnection);
    f("timeout", x.timeout);
    f("timeoutDurationUnit", x.timeoutDurationUnit);
    f("executionRetentionPeriod", x.executionRetentionPeriod);
    f("disableTaskSchedulingFg", x.disableTaskSchedulingFg);
    f("disableExecutionCountersFg", x.disableExecutionCountersFg);
    f("customLogoFg", x.customLogoFg);
    f("customLogoRoundedFg", x.customLogoRoundedFg);
    f("customLogoUpdateTs", x.customLogoUpdateTs);
    f("loginWelcomeMessage", x.loginWelcomeMessage);
    f("backendDatabaseType", x.backendDatabaseType);
  }
};

// Write side of the settings. Its members follow the order of GlobalReport up to
// customLogoRoundedFg, then the image content takes the place of the update time. A setting that
// clients both read and change needs its member and its key in both structs.
struct GlobalEdit {
  std::string externalUrl;
  std::int64_t maxConcurrentSshConnection = 0;
  std::int64_t timeout = 0;
  DurationUnit timeoutDurationUnit;
  std::int64_t executionRetentionPeriod = 0;
  bool disableTaskSchedulingFg = false;
  bool disableExecutionCountersFg = false;
  bool customLogoFg = false;
  std::optional<bool> customLogoRoundedFg;
  std::optional<std::string> customLogoContent;  // base64 of an svg, png or jpeg image
  std::optional<std::string> loginWelcomeMessage;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("externalUrl", x.externalUrl);
    f("maxConcurrentSshConnection", x.maxConcurrentSshConnection);
    f("timeout", x.timeout);
    f("timeoutDurationUnit", x.timeoutDurationUnit);
    f("executionRetentionPeriod", x.executionRetentionPeriod);
    f("disableTaskSchedulingFg", x.disableTaskSchedulingFg);
    f("disableExecutionCountersFg", x.disableExecutionCountersFg);
    f("customLogoFg", x.customLogoFg);
    f("customLogoRoundedFg", x.customLogoRoundedFg);
    f("customLogoContent", x.customLogoContent);
    f("loginWelcomeMessage", x.loginWelcomeMessage);
  }
};

// The public part of the settings, with the server's operating system and the two task-kind
// switches of the command line.
struct PublicGlobalReport {
  // The logo and welcome fields use the same names and types as in GlobalReport, so a client can
  // read them the same way from either record.
  bool customLogoFg = false;
  std::optional<bool> customLogoRoundedFg;
  std::optional<std::int64_t> customLogoUpdateTs;
  std::optional<std::string> loginWelcomeMessage;
  std::string os;
  bool disableLocalCommandTasksFg = false;
  bool disableAnsiblePlaybookTasksFg = false;  // always true on a Windows host

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("customLogoFg", x.customLogoFg);
    f("customLogoRoundedFg", x.customLogoRoundedFg);
    f("customLogoUpdateTs", x.customLogoUpdateTs);
    f("loginWelcomeMessage", x.loginWelcomeMessage);
    f("os", x.os);
    f("disableLocalCommandTasksFg", x.disableLocalCommandTasksFg);
    f("disableAnsiblePlaybookTasksFg", x.disableAnsiblePlaybookTasksFg);
  }
};

// The SQLite backup: folder, time stamp in the file name, number of files kept, schedule.
struct BackupSettings {
  // The member order matters beyond layout: the records are filled by position with braces, so
  // moving a member shifts the values of such initialisers.
  std::string folder;
  bool timestampFg = false;
  std::int64_t maxNumber = 0;
  bool scheduledFg = false;
  // Optional because a backup without a schedule has no expression: with scheduledFg false the
  // test record prints null here, and with scheduledFg true it carries 0 3 * * *, which is three
  // o'clock each day in cron notation.
  std::optional<std::string> cronExpression;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("folder", x.folder);
    f("timestampFg", x.timestampFg);
    f("maxNumber", x.maxNumber);
    f("scheduledFg", x.scheduledFg);
    f("cronExpression", x.cronExpression);
  }
};

// Adds no member, and inherits Fields from BackupSettings, so its JSON has the same five keys. A
// member added here would need its own Fields that first calls the base one.
struct BackupSettingsReport : BackupSettings {};

// The answer of a backup started by hand.
struct LaunchedBackupReport {
  // The empty list is still required, since a visitor-based writer needs Fields to exist. With no
  // calls to f the record is written as an empty object.
  template <class Self, class F>
  static void Fields(Self&, F&&) {}
};

// The program's version text (in memory only).
struct Version {
  std::string appVersion;
};

// Flat set of counters nested in SupportReport. The members share one type, so the compiler cannot
// notice a key paired with the wrong counter or two values swapped in a positional initialiser.
// The tests guard against this with distinct numbers.
struct SupportStat {
  std::int64_t authProviderCount = 0;
  std::int64_t scimAuthProviderCount = 0;
  std::int64_t userCount = 0;
  std::int64_t teamCount = 0;
  std::int64_t credentialCount = 0;
  std::int64_t calendarCount = 0;
  std::int64_t projectCount = 0;
  std::int64_t taskCount = 0;
  std::int64_t localCommandTaskCount = 0;
  std::int64_t commandTaskCount = 0;
  std::int64_t bashScriptTaskCount = 0;
  std::int64_t powershellScriptTaskCount = 0;
  std::int64_t ansiblePlaybookTaskCount = 0;
  std::int64_t sqlScriptTaskCount = 0;
  std::int64_t sqlReportTaskCount = 0;
  std::int64_t httpRequestTaskCount = 0;
  std::int64_t workflowTaskCount = 0;
  std::int64_t parameterizableTaskCount = 0;
  std::int64_t scheduledTaskCount = 0;
  std::int64_t webhookCount = 0;
  std::int64_t notifierCount = 0;
  std::int64_t nodeCount = 0;
  std::int64_t databaseCount = 0;
  std::int64_t executionCount1d = 0;
  std::int64_t executionCount7d = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("authProviderCount", x.authProviderCount);
    f("scimAuthProviderCount", x.scimAuthProviderCount);
    f("userCount", x.userCount);
    f("teamCount", x.teamCount);
    f("credentialCount", x.credentialCount);
    f("calendarCount", x.calendarCount);
    f("projectCount", x.projectCount);
    f("taskCount", x.taskCount);
    f("localCommandTaskCount", x.localCommandTaskCount);
    f("commandTaskCount", x.commandTaskCount);
    f("bashScriptTaskCount", x.bashScriptTaskCount);
    f("powershellScriptTaskCount", x.powershellScriptTaskCount);
    f("ansiblePlaybookTaskCount", x.ansiblePlaybookTaskCount);
    f("sqlScriptTaskCount", x.sqlScriptTaskCount);
    f("sqlReportTaskCount", x.sqlReportTaskCount);
    f("httpRequestTaskCount", x.httpRequestTaskCount);
    f("workflowTaskCount", x.workflowTaskCount);
    f("parameterizableTaskCount", x.parameterizableTaskCount);
    f("scheduledTaskCount", x.scheduledTaskCount);
    f("webhookCount", x.webhookCount);
    f("notifierCount", x.notifierCount);
    f("nodeCount", x.nodeCount);
    f("databaseCount", x.databaseCount);
    f("executionCount1d", x.executionCount1d);
    f("executionCount7d", x.executionCount7d);
  }
};

// When it was made, the version, the system, the backend, the secret mode, the cap on executions
// running at once, and the counters.
struct SupportReport {
  std::int64_t generatedTs = 0;
  std::string version;
  std::string os;
  std::string arch;
  std::string origin;
  // Plain text here, while GlobalReport holds the enum for the same key. The code that fills this
  // record therefore has to supply the spelling, such as SQLITE, itself.
  std::string backendDatabaseType;
  std::string secretEncryptionType;
  std::int64_t maxRunningExecutions = 0;
  std::int64_t droppedNotificationCount = 0;  // sends dropped on a full queue since the start
  SupportStat stat;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("generatedTs", x.generatedTs);
    f("version", x.version);
    f("os", x.os);
    f("arch", x.arch);
    f("origin", x.origin);
    f("backendDatabaseType", x.backendDatabaseType);
    f("secretEncryptionType", x.secretEncryptionType);
    f("maxRunningExecutions", x.maxRunningExecutions);
    f("droppedNotificationCount", x.droppedNotificationCount);
    // The visitor receives a whole record here and has to go through SupportStat::Fields in turn,
    // which gives a nested object under stat and not 25 more keys at this level.
    f("stat", x.stat);
  }
};

}  // namespace quarvel::model
