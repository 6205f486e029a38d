#pragma once
// Global settings, their public part, the backup settings, and the version and support information.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/json.h"

namespace quarvel::model {

struct GlobalReport {
  std::string externalUrl;
  std::int64_t maxConcurrentSshConnection = 0;
  std::int64_t timeout = 0;
  DurationUnit timeoutDurationUnit;
  std::int64_t executionRetentionPeriod = 0;
  bool disableTaskSchedulingFg = false;
  bool disableExecutionCountersFg = false;
  bool customLogoFg = false;
  std::optional<bool> customLogoRoundedFg;
  std::optional<std::int64_t> customLogoUpdateTs;
  std::optional<std::string> loginWelcomeMessage;
  BackendDatabaseType backendDatabaseType;
};

void AppendJson(Json& j, const GlobalReport& x);
void from_json(const Json& j, GlobalReport& x);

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
};

void AppendJson(Json& j, const GlobalEdit& x);
void from_json(const Json& j, GlobalEdit& x);

// The public part of the settings, with the server's operating system and the two task-kind
// switches of the command line.
struct PublicGlobalReport {
  bool customLogoFg = false;
  std::optional<bool> customLogoRoundedFg;
  std::optional<std::int64_t> customLogoUpdateTs;
  std::optional<std::string> loginWelcomeMessage;
  std::string os;
  bool disableLocalCommandTasksFg = false;
  bool disableAnsiblePlaybookTasksFg = false;  // always true on a Windows host
};

void AppendJson(Json& j, const PublicGlobalReport& x);
void from_json(const Json& j, PublicGlobalReport& x);

// The SQLite backup: folder, time stamp in the file name, number of files kept, schedule.
struct BackupSettings {
  std::string folder;
  bool timestampFg = false;
  std::int64_t maxNumber = 0;
  bool scheduledFg = false;
  std::optional<std::string> cronExpression;
};

void AppendJson(Json& j, const BackupSettings& x);
void from_json(const Json& j, BackupSettings& x);

struct BackupSettingsReport : BackupSettings {};

// The answer of a backup started by hand.
struct LaunchedBackupReport {};

void AppendJson(Json& j, const LaunchedBackupReport& x);
void to_json(Json& j, const LaunchedBackupReport& x);
void from_json(const Json& j, LaunchedBackupReport& x);

// The program's version text (in memory only).
struct Version {
  std::string appVersion;
};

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
};

void AppendJson(Json& j, const SupportStat& x);
void from_json(const Json& j, SupportStat& x);

// When it was made, the version, the system, the backend and the secret mode, and the counters.
struct SupportReport {
  std::int64_t generatedTs = 0;
  std::string version;
  std::string os;
  std::string arch;
  std::string origin;
  std::string backendDatabaseType;
  std::string secretEncryptionType;
  SupportStat stat;
};

void AppendJson(Json& j, const SupportReport& x);
void from_json(const Json& j, SupportReport& x);

}  // namespace quarvel::model
