/*
 * Checks the `global` row through real stores: seed values and fallback, an edit with a binary
 * logo, the backup settings, and the SQLite backup file. Each test opens its store first and then
 * works through the public functions, with raw SQL only to set up a state they cannot produce or
 * to look into the copy.
 */
#include "internal/store/global.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/service/serviceerror/common.h"
#include "internal/store/binding.h"
#include "internal/store/store_test_fixture.h"

namespace quarvel::store {
namespace {

class GlobalTest : public StoreTest {};
// A suite of its own, so that the backup test can be instantiated for SQLite alone.
class SqliteGlobalTest : public GlobalTest {};

TEST_P(GlobalTest, ReportOfTheSeedRowAndItsFallback) {
  Store& s = OpenStore();
  const entity::GlobalReportEntity seeded = ReadGlobalReportEntity(s);
  EXPECT_EQ(seeded.ExternalUrl, "http://localhost:6700");
  EXPECT_EQ(seeded.MaxConcurrentSshConnection, 500);
  EXPECT_EQ(seeded.Timeout, 30);
  EXPECT_EQ(seeded.TimeoutDurationUnit, model::DurationUnit::Day);
  EXPECT_EQ(seeded.ExecutionRetentionPeriod, 30);
  EXPECT_FALSE(seeded.CustomLogoFg);
  EXPECT_FALSE(seeded.LoginWelcomeMessage);

  // With the row gone the next read finds nothing, which drives it into the fallback.
  s.Write(nullptr, [](Tx& tx) { tx.Exec("DELETE FROM global"); });
  // Emptied so that the error line found below can only come from the read that follows.
  log_.clear();
  const entity::GlobalReportEntity fallback = ReadGlobalReportEntity(s);
  EXPECT_EQ(fallback.Timeout, 30);
  EXPECT_EQ(fallback.TimeoutDurationUnit, model::DurationUnit::Day);
  EXPECT_EQ(fallback.MaxConcurrentSshConnection, 500);
  EXPECT_NE(log_.find("ERR Unable to load global report settings (fallback to default)"), std::string::npos) << log_;
  try {
    // The edit read must report the missing row: defaults returned here could be saved as if they
    // were stored settings.
    ReadGlobalEditEntity(s, nullptr);
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(Is(e, serviceerror::ErrItemNotFound));
  }
  EXPECT_THROW(ReadBackupSettingsEntity(s), Error);
}

TEST_P(GlobalTest, EditKeepsTheLogoBytesAndClearsAnAbsentMessage) {
  Store& s = OpenStore();
  entity::GlobalEditEntity e = ReadGlobalEditEntity(s, nullptr);
  EXPECT_FALSE(e.CustomLogoContent);
  // The explicit length 15 is needed because the ninth byte is zero; without it the string would
  // end after 8 bytes. That zero and the 0xff would also expose a path that treats the logo as
  // text.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff tail", 15);
  e.CustomLogoContent = entity::Blob{bytes};
  e.CustomLogoMimeType = "image/png";
  e.CustomLogoUpdateTs = 42;
  e.LoginWelcomeMessage = "Hello";
  UpdateGlobalEditEntity(s, nullptr, e);

  const entity::GlobalReportEntity report = ReadGlobalReportEntity(s);
  EXPECT_TRUE(report.CustomLogoFg);
  EXPECT_EQ(report.CustomLogoUpdateTs, 42);
  EXPECT_EQ(report.LoginWelcomeMessage, "Hello");

  entity::GlobalEditEntity read = ReadGlobalEditEntity(s, nullptr);
  ASSERT_TRUE(read.CustomLogoContent);
  EXPECT_EQ(read.CustomLogoContent->bytes, bytes);
  model::GlobalEdit edit;
  edit.externalUrl = "https://quarvel.example.com";
  edit.maxConcurrentSshConnection = 10;
  edit.timeout = 2;
  edit.timeoutDurationUnit = model::DurationUnit::Hour;
  edit.executionRetentionPeriod = 7;
  // The edit sets no welcome message and Load runs on the row just read, so the message must be
  // cleared while the logo, already in the entity, is written back unchanged.
  read.Load(edit);
  UpdateGlobalEditEntity(s, nullptr, read);
  const entity::GlobalEditEntity after = ReadGlobalEditEntity(s, nullptr);
  EXPECT_EQ(after.ExternalUrl, "https://quarvel.example.com");
  EXPECT_FALSE(after.LoginWelcomeMessage);
  ASSERT_TRUE(after.CustomLogoContent);
  EXPECT_EQ(after.CustomLogoContent->bytes, bytes);
  EXPECT_EQ(after.CustomLogoMimeType, "image/png");
}

TEST_P(GlobalTest, BackupSettingsRoundTrip) {
  Store& s = OpenStore();
  entity::BackupSettingsEntity b;
  b.Load(model::BackupSettings{"/var/backups", true, 3, false, std::nullopt});
  UpdateBackupSettingsEntity(s, b);
  const model::BackupSettings read = ReadBackupSettingsEntity(s).Fill();
  EXPECT_EQ(read.folder, "/var/backups");
  EXPECT_TRUE(read.timestampFg);
  EXPECT_EQ(read.maxNumber, 3);
  EXPECT_FALSE(read.cronExpression);
}

// Backups are made by SQLite.
TEST_P(SqliteGlobalTest, BackupIsAConsistentCopyAndNeverOverwrites) {
  Store& s = OpenStore();
  // A value that the seed row lacks, so finding it in the copy shows that the data came from this
  // store.
  s.Write(nullptr, [](Tx& tx) { tx.Exec("UPDATE global SET login_welcome_message = 'copied'"); });
  const std::string copy = dir_ + "/backup.sqlite";
  LaunchBackup(s, copy);
  auto db = Database::Open({Backend::Sqlite, "db=" + copy, {}, 1});
  db->Session()->Query("SELECT login_welcome_message FROM global", {}, [](const Row& row) { EXPECT_EQ(row.Text(0), "copied"); });
  db->Close();

  const std::string existing = dir_ + "/existing";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // backup runs. The file must have content, since SQLite accepts an existing empty file as a
  // target.
  std::ofstream(existing) << "keep me";
  EXPECT_THROW(LaunchBackup(s, existing), std::exception);
  std::ifstream in(existing);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
}

// GoogleTest instantiates by suite name, so the derived suite needs its own line and does not run
// the GlobalTest cases again.
QUARVEL_STORE_TEST_SUITE(GlobalTest);
QUARVEL_STORE_TEST_SUITE_ON(SqliteGlobalTest, Sqlite);

}  // namespace
}  // namespace quarvel::store
