/*
 * Copies the SQLite database into the configured folder and prunes older copies, on request or
 * from a cron job that runs the same function. Each run reads the settings from the store, so a
 * new folder or count applies without re-arming anything. Saving settings validates them, stores
 * them and then replaces the job. The job's id is shared state under cronLock, with 0 meaning that
 * there is no job.
 */
#include "internal/service/backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "internal/service/service.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/config/server_config.h"
#include "internal/store/entity/cron.h"
#include "internal/store/global.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace fs = std::filesystem;
namespace {

// Reads errno when called, so it belongs directly after the failed system call.
std::system_error LastSystemError(const std::string& what) { return std::system_error(errno, std::generic_category(), what); }

// Flushes a file or a folder to the disk.
void SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw LastSystemError("Unable to open " + path);
  const int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int syncErrno = errno;
  ::close(fd);
  if (rc != 0) throw std::system_error(syncErrno, std::generic_category(), "Unable to sync " + path);
}

// Copies the database into a new temporary file of the folder, syncs it and renames it to target.
void WriteBackupFile(Service& s, const std::string& folder, const std::string& target) {
  // The temporary file sits in the target folder because rename is atomic only within one file
  // system. Its leading dot keeps the purge from taking it for a backup, and mkostemp replaces the
  // X's in place.
  std::string temporary = folder + "/.quarvel-backup-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) throw LastSystemError("Unable to create a backup file in " + folder);
  ::close(fd);
  try {
    store::LaunchBackup(s.store, temporary);  // into the empty file, which keeps its mode
    // Must come before the rename: otherwise a crash could leave the final name on a file whose
    // data never reached the disk.
    SyncPath(temporary, O_RDONLY);
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw LastSystemError("Unable to rename the backup file to " + target);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // Makes the rename itself durable. It stands outside the try because the temporary name is gone
  // by now; if it throws, the new file stays and nothing is purged.
  SyncPath(folder, O_RDONLY | O_DIRECTORY);
}

bool IsBackupFileName(const std::string& name) {
  // "quarvel*.backup": the two parts may not overlap
  return name.size() >= 14 && name.starts_with("quarvel") && name.ends_with(".backup");
}

// Keeps the newest maxNumber backup files of the folder, the new one always among them.
void PurgeOldBackups(const std::string& folder, const std::string& newest, std::int64_t maxNumber) {
  struct Found {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Found> older;
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      // The new file is left out here and counted separately below, so equal or odd modification
      // times can never get it purged.
      if (!IsBackupFileName(entry.path().filename().string()) || entry.path() == fs::path(newest)) continue;
      if (!entry.is_regular_file()) continue;
      older.push_back({entry.path(), entry.last_write_time()});
    }
  } catch (const std::exception&) {
    throw Wrap("Unable to determine which old backups to purge");
  }
  std::sort(older.begin(), older.end(), [](const Found& a, const Found& b) { return a.modified > b.modified; });
  for (std::size_t i = 0; i < older.size(); ++i) {
    // With maxNumber 3, i = 0 and 1 are kept and i = 2 onwards is deleted: two older files plus
    // the new one. With 1, every older file goes.
    if (static_cast<std::int64_t>(i) + 1 < maxNumber) continue;  // the new file is the first one kept
    std::error_code ec;
    fs::remove(older[i].path, ec);  // already gone (another backup's purge) is fine
    // The failure is in ec and no exception is being handled, so the cause is passed explicitly.
    if (ec)
      throw Wrap("Unable to delete old backup file \"" + older[i].path.string() + "\"",
                 std::make_exception_ptr(std::system_error(ec)));
  }
}

}  // namespace

std::string BackupFileName(bool timestampFg, std::int64_t unixSeconds) {
  if (!timestampFg) return "quarvel.backup";
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  ::localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::string name = std::string("quarvel-") + stamp;
  const long offset = local.tm_gmtoff;
  if (offset == 0) {
    name += "Z";
  } else {
    char zone[16];
    // tm_gmtoff is in seconds east of UTC. For -12600 the magnitude gives 210 minutes, printed as
    // "-03:30"; the sign is taken from offset, and the modulo keeps the hours at two digits.
    const int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60 % (24 * 60));
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    name += zone;
  }
  return name + ".backup";
}

model::LaunchedBackupReport LaunchBackup(Service& s) {
  const tool::TimeTrack track("LaunchBackup", s.log);
  if (s.serverConfig.BackendDatabaseType() != config::kBackendSqlite) throw Error(serviceerror::ErrBackupOnlySqlite);
  const entity::BackupSettingsEntity settings = store::ReadBackupSettingsEntity(s.store);
  if (settings.Folder.empty()) throw Error(serviceerror::ErrBackupFolderNotSet);
  std::error_code ec;
  // With the error code overload, a missing or unreadable path counts as an invalid folder instead
  // of throwing a filesystem error.
  if (!fs::is_directory(settings.Folder, ec)) throw Error(serviceerror::ErrBackupFolderInvalid);
  const std::string target = settings.Folder + "/" + BackupFileName(settings.TimestampFg, std::time(nullptr));
  WriteBackupFile(s, settings.Folder, target);
  // Runs last, so a failed copy never costs an older backup. A failure here is reported although
  // the new backup is in place.
  PurgeOldBackups(settings.Folder, target, settings.MaxNumber);
  return {};
}

void scheduleBackup(Service& s) {
  s.log.Debug("scheduleBackup");
  if (s.serverConfig.BackendDatabaseType() != config::kBackendSqlite) return;
  // Read before the old job is touched, so a failing read leaves the current schedule running.
  const entity::BackupSettingsEntity settings = store::ReadBackupSettingsEntity(s.store);
  tool::MutexLock lock(s.cronLock);
  if (s.cronBackupEntryId != 0) {
    s.cron.Remove(s.cronBackupEntryId);
    s.cronBackupEntryId = 0;
  }
  // Comes after the removal, which is how switching the schedule off takes effect.
  if (!settings.ScheduledFg || !settings.CronExpression) return;
  try {
    // The job holds a reference to the service, which must therefore outlive it. Failures are
    // logged inside the job and do not reach the cron.
    s.cronBackupEntryId = s.cron.AddFunc(*settings.CronExpression, [&s] {
      try {
        LaunchBackup(s);
      } catch (const std::exception& e) {
        s.log.Error("Unable to backup quarvel", {{"error", e}});
      }
    });
  } catch (const std::exception&) {
    // stored expressions were checked when they were saved: a refusal leaves no job
  }
}

model::BackupSettings ReadBackupSettings(Service& s) { return store::ReadBackupSettingsEntity(s.store).Fill(); }

model::BackupSettingsReport ReadBackupSettingsReport(Service& s) { return model::BackupSettingsReport{ReadBackupSettings(s)}; }

void UpdateBackupSettings(Service& s, model::BackupSettings& settings) {
  const tool::TimeTrack track("UpdateBackupSettings", s.log);
  if (settings.maxNumber <= 0) settings.maxNumber = 1;
  if (settings.cronExpression) {
    // A view into the optional's own string, hence the separate copy made before it is assigned
    // back.
    const std::string_view trimmed = tool::TrimSpace(*settings.cronExpression);
    if (trimmed.empty()) settings.cronExpression.reset();
    else settings.cronExpression = std::string(trimmed);
  }
  // With the schedule off, the expression is stored unchecked; turning it on passes through here
  // again and checks it then. A refusal throws before anything is stored.
  if (settings.scheduledFg) {
    if (!settings.cronExpression) throw Error(serviceerror::ErrCronExpressionEmpty);
    entity::ParseStandardCron(*settings.cronExpression);  // throws "Cron expression is invalid"
  }
  entity::BackupSettingsEntity row;
  row.Load(settings);
  store::UpdateBackupSettingsEntity(s.store, row);
  try {
    scheduleBackup(s);
  } catch (const std::exception& e) {  // the settings are stored either way
    s.log.Error("Unable to schedule backup", {{"error", e}});
  }
}

}  // namespace quarvel::service
