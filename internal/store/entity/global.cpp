/*
 * Moves the global settings between their row records and the API types, in both directions for
 * backup settings, outwards only for the report and inwards only for the edit. Both Load methods
 * overwrite every field they cover, so an optional that is empty in the request clears the stored
 * value instead of keeping it.
 */
#include "internal/store/entity/global.h"

namespace quarvel::entity {

model::GlobalReport GlobalReportEntity::Fill() const {
  model::GlobalReport r;
  r.externalUrl = ExternalUrl;
  r.maxConcurrentSshConnection = MaxConcurrentSshConnection;
  r.timeout = Timeout;
  r.timeoutDurationUnit = TimeoutDurationUnit;
  r.executionRetentionPeriod = ExecutionRetentionPeriod;
  r.disableTaskSchedulingFg = DisableTaskSchedulingFg;
  r.disableExecutionCountersFg = DisableExecutionCountersFg;
  r.customLogoFg = CustomLogoFg;
  r.customLogoRoundedFg = CustomLogoRoundedFg;
  r.customLogoUpdateTs = CustomLogoUpdateTs;
  r.loginWelcomeMessage = LoginWelcomeMessage;
  return r;
}

void GlobalEditEntity::Load(const std::optional<model::GlobalEdit>& edit) {
  // No request means no change: the fields keep their earlier values or their defaults.
  if (!edit) return;
  ExternalUrl = edit->externalUrl;
  MaxConcurrentSshConnection = edit->maxConcurrentSshConnection;
  Timeout = edit->timeout;
  TimeoutDurationUnit = edit->timeoutDurationUnit;
  ExecutionRetentionPeriod = edit->executionRetentionPeriod;
  DisableTaskSchedulingFg = edit->disableTaskSchedulingFg;
  DisableExecutionCountersFg = edit->disableExecutionCountersFg;
  LoginWelcomeMessage = edit->loginWelcomeMessage;
}

model::BackupSettings BackupSettingsEntity::Fill() const {
  // Built by position, so the order must match the members of model::BackupSettings; two
  // neighbours of one type could be swapped without a compile error.
  return model::BackupSettings{Folder, TimestampFg, MaxNumber, ScheduledFg, CronExpression};
}

void BackupSettingsEntity::Load(const std::optional<model::BackupSettings>& settings) {
  if (!settings) return;
  Folder = settings->folder;
  TimestampFg = settings->timestampFg;
  MaxNumber = settings->maxNumber;
  ScheduledFg = settings->scheduledFg;
  CronExpression = settings->cronExpression;
}

}  // namespace quarvel::entity
