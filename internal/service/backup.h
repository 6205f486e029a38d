#pragma once
// Backups of the SQLite database into the configured folder, by hand or on the backup settings'
// cron expression, keeping only the newest copies; and the backup settings.
//
// A backup is written under a temporary name in the backup folder (mode 0600), synced, and only
// then renamed to its final name, so that a file named like a backup is always complete; a
// failed backup leaves nothing behind, and older copies are purged only after the new one is in
// place. File names: "quarvel.backup", or "quarvel-<local time, RFC 3339 to the second>.backup".
#include <string>

#include "apiV1/modelV1/global.h"

namespace quarvel::service {

class Service;

model::LaunchedBackupReport LaunchBackup(Service& s);
// Replaces the backup job of the housekeeping cron by one on the stored expression when the
// schedule is on (SQLite only); its runs log "Unable to backup quarvel" when they fail. Throws the
// failure to read the settings; an expression the cron refuses adds no job.
void scheduleBackup(Service& s);
model::BackupSettings ReadBackupSettings(Service& s);
model::BackupSettingsReport ReadBackupSettingsReport(Service& s);
// Normalises the settings in place (maxNumber at least 1, the cron expression trimmed, absent when
// blank), checks the expression when the schedule is on, stores them and re-arms the backup job.
void UpdateBackupSettings(Service& s, model::BackupSettings& settings);

// The name of a backup file started at the given time (seconds since the epoch, local time zone).
std::string BackupFileName(bool timestampFg, std::int64_t unixSeconds);

}  // namespace quarvel::service
