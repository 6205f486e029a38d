/*
 * Runs backups against real folders and opens the resulting files as databases to see which state
 * they hold. A marker text written to the global row before a backup identifies its copy. Tests
 * that need working backups run on SQLite alone, while refusals and settings are tested on the
 * other backends too. Schedules are observed through the job id and, once, by letting the cron
 * run.
 */
#include "internal/service/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::service {
namespace {

using store::tasktest::ExpectSentinel;
namespace fs = std::filesystem;

class BackupTest : public ServiceTest {
 protected:
  // Saves through the real update function with the schedule off, so no job interferes with
  // backups started by hand.
  void Configure(Service& s, const std::string& folder, bool timestampFg, std::int64_t maxNumber) {
    model::BackupSettings settings{folder, timestampFg, maxNumber, false, std::nullopt};
    UpdateBackupSettings(s, settings);
  }
  std::set<std::string> Files(const std::string& folder) {
    std::set<std::string> names;
    // Names with a leading dot are listed too, so a leftover temporary file would show up in the
    // comparisons.
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }
  // The copy opens as a database and holds the marker written before the backup.
  void ExpectBackupOf(const std::string& path, const std::string& marker) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask leaves the permission bits: the temporary file's 0600 must survive both the
    // database copy and the rename.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    auto db = store::Database::Open({store::Backend::Sqlite, "db=" + path, {}, 1});
    std::string read;
    db->Session()->Query("SELECT login_welcome_message FROM global", {}, [&](const store::Row& row) { read = row.Text(0); });
    db->Close();
    EXPECT_EQ(read, marker) << path;
  }
  void Mark(const std::string& marker) {
    store_->Write(nullptr, [&](store::Tx& tx) { tx.Exec("UPDATE global SET login_welcome_message = :m", {{"m", marker}}); });
  }
  // Waits for the next second, so that a time-stamped name is new.
  static void NextSecond() {
    // Names resolve to one second, so two backups within the same second would share a name and
    // the later would replace the earlier.
    const std::time_t now = std::time(nullptr);
    while (std::time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

// Backups are written by SQLite only.
class SqliteBackupTest : public BackupTest {};

TEST(BackupNames, PlainAndTimeStamped) {
  EXPECT_EQ(BackupFileName(false, 1'772'328'600), "quarvel.backup");
  const std::string name = BackupFileName(true, 1'772'328'600);
  // The time is 2026-03-01 01:30 UTC, which is still February in zones further west, so the prefix
  // stops before the month's second digit.
  ASSERT_EQ(name.rfind("quarvel-2026-0", 0), 0u) << name;
  EXPECT_TRUE(name.ends_with(".backup")) << name;
  // Cuts off "quarvel-" (8 characters) and ".backup" (7).
  const std::string stamp = name.substr(8, name.size() - 8 - 7);
  // Date and time take 19 characters. "Z" makes 20; an offset such as "+01:00" makes 25, with its
  // colon at index 22.
  EXPECT_TRUE(stamp.size() == 20 ? stamp.back() == 'Z' : stamp.size() == 25 && stamp[22] == ':') << stamp;
}

TEST_P(SqliteBackupTest, DefaultSettingsReplaceOneFile) {
  Service& s = OpenService();
  const std::string folder = dir_ + "/backups";
  fs::create_directory(folder);
  Configure(s, folder, false, 1);
  Mark("first");
  LaunchBackup(s);
  Mark("second");
  LaunchBackup(s);
  // The second backup was renamed over the first, so one name remains and the marker tells which
  // copy it is.
  EXPECT_EQ(Files(folder), std::set<std::string>{"quarvel.backup"});  // no temporary file left either
  ExpectBackupOf(folder + "/quarvel.backup", "second");
}

TEST_P(SqliteBackupTest, TimeStampedCopiesKeepTheNewestThree) {
  Service& s = OpenService();
  const std::string folder = dir_ + "/backups";
  fs::create_directory(folder);
  std::ofstream(folder + "/notes.txt") << "not a backup";
  Configure(s, folder, false, 1);
  LaunchBackup(s);  // quarvel.backup, the oldest: it counts for the purge too
  Configure(s, folder, true, 3);
  std::vector<std::string> names;
  for (int i = 1; i <= 3; ++i) {
    NextSecond();
    Mark("copy " + std::to_string(i));
    LaunchBackup(s);
  }
  std::set<std::string> files = Files(folder);
  // The third stamped copy brought the backups to four, one over the limit, and the purge took
  // quarvel.backup as the oldest.
  EXPECT_EQ(files.size(), 4u);  // three copies and the notes
  EXPECT_FALSE(files.count("quarvel.backup"));
  EXPECT_TRUE(files.count("notes.txt"));
  // Finds the first name after the bare prefix. "notes.txt" sorts before it, and "quarvel.backup",
  // which would sort after the stamped names, is already gone.
  const std::string oldest = *files.upper_bound("quarvel-");  // time-stamped names sort by time
  NextSecond();
  Mark("copy 4");
  LaunchBackup(s);
  files = Files(folder);
  EXPECT_EQ(files.size(), 4u);
  EXPECT_FALSE(files.count(oldest));
  // Copy 1 was purged, so the remaining stamped names, in time order, hold markers 2, 3 and 4.
  int copy = 2;
  for (const std::string& name : files)
    if (name != "notes.txt") ExpectBackupOf(folder + "/" + name, "copy " + std::to_string(copy++));
}

TEST_P(SqliteBackupTest, TheScheduleFollowsTheSettingsAndItsJobBacksUp) {
  Service& s = OpenService();
  const std::string folder = dir_ + "/backups";
  fs::create_directory(folder);
  EXPECT_EQ(s.cronBackupEntryId, 0);
  model::BackupSettings settings{folder, false, 1, true, "0 3 * * *"};
  UpdateBackupSettings(s, settings);
  const CronEntryId first = s.cronBackupEntryId;
  EXPECT_NE(first, 0);
  settings.cronExpression = "@every 1s";  // replaces the job
  UpdateBackupSettings(s, settings);
  EXPECT_NE(s.cronBackupEntryId, 0);
  // A different id shows that the old job was replaced, not kept.
  EXPECT_NE(s.cronBackupEntryId, first);

  Mark("scheduled");
  // Started only after the ids were compared, so the jobs' runs play no part in those checks.
  s.cron.Start();
  // Waits up to 500 times 20 ms, about ten seconds. The final name appears by rename, so once it
  // exists the copy is complete.
  for (int i = 0; i < 500 && !fs::exists(folder + "/quarvel.backup"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  settings.scheduledFg = false;  // removes the job at once
  UpdateBackupSettings(s, settings);
  EXPECT_EQ(s.cronBackupEntryId, 0);
  s.cron.Stop();  // waits for a backup in progress
  ExpectBackupOf(folder + "/quarvel.backup", "scheduled");
}

TEST_P(BackupTest, RefusalsAndTheFailureOfTheCopy) {
  Service& s = OpenService();
  if (!(GetParam() == store::Backend::Sqlite)) {
    model::BackupSettings scheduled{dir_, false, 1, true, "0 3 * * *"};
    UpdateBackupSettings(s, scheduled);  // stored on every backend, never scheduled here
    EXPECT_EQ(ReadBackupSettings(s).folder, dir_);
    EXPECT_EQ(s.cronBackupEntryId, 0);
    ExpectSentinel(serviceerror::ErrBackupOnlySqlite, {[&] { LaunchBackup(s); }});
    return;
  }
  // Nothing has been configured yet, so the folder is still empty.
  ExpectSentinel(serviceerror::ErrBackupFolderNotSet, {[&] { LaunchBackup(s); }});
  // Saving accepts a folder that does not exist; only the launch looks at it.
  Configure(s, dir_ + "/missing", false, 1);
  ExpectSentinel(serviceerror::ErrBackupFolderInvalid, {[&] { LaunchBackup(s); }});
  // A path that exists but is no folder is refused in the same way as a missing one.
  std::ofstream(dir_ + "/plain-file") << "x";
  Configure(s, dir_ + "/plain-file", false, 1);
  ExpectSentinel(serviceerror::ErrBackupFolderInvalid, {[&] { LaunchBackup(s); }});

  // A copy that fails leaves no file behind and the previous backup in place.
  const std::string folder = dir_ + "/backups";
  fs::create_directory(folder);
  Configure(s, folder, false, 1);
  Mark("kept");
  LaunchBackup(s);
  store_->Close();
  EXPECT_THROW(LaunchBackup(s), std::exception);
  // Comparing the whole set catches a leftover temporary file as well as a lost backup.
  EXPECT_EQ(Files(folder), std::set<std::string>{"quarvel.backup"});
  ExpectBackupOf(folder + "/quarvel.backup", "kept");
  store_.reset();
}

TEST_P(BackupTest, SettingsAreNormalisedAndChecked) {
  Service& s = OpenService();
  model::BackupSettings settings{"/srv/backups", true, -2, true, "  0 3 * * *  "};
  UpdateBackupSettings(s, settings);
  // The caller's object is changed too: -2 is raised to 1 and the blanks around the expression are
  // gone.
  EXPECT_EQ(settings.maxNumber, 1);
  EXPECT_EQ(settings.cronExpression, "0 3 * * *");
  const model::BackupSettingsReport read = ReadBackupSettingsReport(s);
  EXPECT_EQ(read.folder, "/srv/backups");
  EXPECT_TRUE(read.timestampFg);
  EXPECT_EQ(read.maxNumber, 1);
  EXPECT_TRUE(read.scheduledFg);
  EXPECT_EQ(read.cronExpression, "0 3 * * *");

  // Blanks are trimmed to nothing and count as absent; 61 is beyond the last minute, 59; the third
  // expression has six fields where the standard form has five.
  const struct {
    const char* expression;
    const Sentinel& error;
  } refused[] = {{"   ", serviceerror::ErrCronExpressionEmpty},
                 {"61 * * * *", serviceerror::ErrCronExpressionInvalid},
                 {"0 0 3 * * *", serviceerror::ErrCronExpressionInvalid}};
  for (const auto& r : refused) {
    // The folder differs from the stored one, so the read after the loop would reveal a refused
    // update that was saved anyway.
    model::BackupSettings bad{"/other", false, 2, true, r.expression};
    ExpectSentinel(r.error, {[&] { UpdateBackupSettings(s, bad); }});
  }
  model::BackupSettings none{"/other", false, 2, true, std::nullopt};
  ExpectSentinel(serviceerror::ErrCronExpressionEmpty, {[&] { UpdateBackupSettings(s, none); }});
  EXPECT_EQ(ReadBackupSettings(s).folder, "/srv/backups");  // nothing stored by a refusal

  // With the schedule off, even text that is no cron expression is stored as given.
  model::BackupSettings off{"", false, 4, false, "not checked while off"};
  UpdateBackupSettings(s, off);
  EXPECT_EQ(ReadBackupSettings(s).cronExpression, "not checked while off");
  // A blank expression becomes absent whether or not the schedule is on.
  model::BackupSettings blank{"", false, 4, false, " "};
  UpdateBackupSettings(s, blank);
  EXPECT_FALSE(ReadBackupSettings(s).cronExpression);
}

QUARVEL_STORE_TEST_SUITE(BackupTest);
// Instantiated by hand with the single SQLite value, so these tests are not generated for other
// backends.
INSTANTIATE_TEST_SUITE_P(Backends, SqliteBackupTest, ::testing::Values(store::Backend::Sqlite), store::BackendName);

}  // namespace
}  // namespace quarvel::service
