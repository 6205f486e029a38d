#pragma once
// The single row of `global`: server-wide settings and the SQLite backup.
#include <string>

#include "internal/store/entity/global.h"
#include "internal/store/store.h"

namespace quarvel::store {

// Never fails: when the row cannot be read it logs the failure and answers the seed values, and
// sets *fallback (when given) so that a caller does not keep them as if they were stored.
entity::GlobalReportEntity ReadGlobalReportEntity(Store& s, bool* fallback = nullptr);
entity::GlobalEditEntity ReadGlobalEditEntity(Store& s, Tx* tx);
void UpdateGlobalEditEntity(Store& s, Tx* tx, const entity::GlobalEditEntity& e);
entity::BackupSettingsEntity ReadBackupSettingsEntity(Store& s);
void UpdateBackupSettingsEntity(Store& s, const entity::BackupSettingsEntity& e);
// Writes a compacted, consistent copy of the SQLite database into the file.
void LaunchBackup(Store& s, const std::string& filename);

// The answer of ReadGlobalReportEntity when the row cannot be read.
entity::GlobalReportEntity DefaultGlobalReportEntity();

}  // namespace quarvel::store
