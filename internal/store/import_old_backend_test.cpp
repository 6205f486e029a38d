/*
 * Tests the start-up move of an SQLite installation onto PostgreSQL. FillEveryTable puts rows into
 * an old store opened in the same configuration folder, and a later OpenStore call on PostgreSQL
 * then triggers the import by itself; no test calls the import function directly. The results are
 * judged from the log text, the files left in the folder and the rows, which RenderedRows turns
 * into comparable text for both databases. The old store has to be closed before the new one
 * opens, because the import reads and then moves its file. The tests cover a full copy, a copy
 * that fails, a folder without an old file, and a move that is blocked after the copy.
 */
#include "internal/store/import_old_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "internal/store/notifier.h"
#include "internal/store/notify_test_rows.h"
#include "internal/store/store_test_fixture.h"
#include "internal/store/webhook.h"

namespace quarvel::store {
namespace {

namespace fs = std::filesystem;

// Doubles near this size are 256 apart, so a copy that passed through floating point would change
// the last digits and the row comparison would fail.
constexpr std::int64_t kTs = 1'700'000'000'123'456'789;  // needs all 64 bits

// Every table of an SQLite installation holds rows; the seeded provider and node source were
// changed, so that their new twins must take the old settings over.
void FillEveryTable(Store& old) {
  // One transaction holds the raw statements. The notifier and webhook created after it need it
  // committed, since they refer to 'secrets', 'child' and 'u1'.
  old.Write(nullptr, [](Tx& tx) {
    // Runs first because the statements below refer to rows that none of them inserts, such as
    // 'cred-key', 'secrets' and 'secret-task'. The function given here only puts "sealed:" in
    // front of the clear text, which is enough because the tests compare stored text and never
    // unseal it.
    testrows::SecretRows(tx, [](const std::string& clear) { return "sealed:" + clear; });
    // Several of these values show up a careless copy: 5000000000 and 9000000000 do not fit into
    // 32 bits, the logo bytes include 00 and FF, and 'u2' and 'n2' leave out columns that 'u1' and
    // 'n1' fill. A table added to the schema needs a row here too, or the first test fails on its
    // empty old rows.
    const char* statements[] = {
        "UPDATE auth_provider SET name = 'Staff accounts', update_ts = :ts WHERE auth_provider_id = 'internal'",
        "UPDATE node_source SET credential_id = 'cred-key', update_ts = :ts WHERE node_source_id = 'internal'",
        "INSERT INTO \"user\" (user_id, creation_ts, update_ts, enabled_fg, full_name, admin_fg, demo_fg, internal_user_name, "
        "internal_user_hashed_password, auth_provider_id, last_login_ts) VALUES ('u1', :ts, :ts, true, 'Ada', true, false, "
        "'ada', '$2b$10$abcdefghijklmnopqrstuv', 'internal', :ts)",
        "INSERT INTO \"user\" (user_id, creation_ts, update_ts, enabled_fg, full_name, admin_fg, auth_provider_id, "
        "oidc_user_external_user_id, scim_user_name) VALUES ('u2', :ts, :ts, false, 'Bob', false, 'oidc', 'sub-2', 'bob')",
        "INSERT INTO token (token_id, user_id, creation_ts) VALUES ('token-digest', 'u1', :ts)",
        "INSERT INTO personal_access_token (personal_access_token_id, user_id, creation_ts, name, personal_access_token_hash, "
        "expiration_ts) VALUES ('pat', 'u1', :ts, 'ci', 'digest', :ts)",
        "INSERT INTO team (team_id, creation_ts, update_ts, name, description, auth_provider_id, external_team_id) "
        "VALUES ('team', :ts, :ts, 'Ops', 'on call', 'oidc', 'ext-ops')",
        "INSERT INTO team_user (team_id, user_id, creation_ts, update_ts) VALUES ('team', 'u2', :ts, :ts)",
        "INSERT INTO node_source (node_source_id, creation_ts, update_ts, node_source_type, name, url_path, scheduled_sync_fg, "
        "cron_expression, last_sync_ts, last_sync_status) VALUES ('inventory', :ts, :ts, 'URL', 'Inventory', "
        "'https://cmdb.example.com/nodes.yaml', true, '0 * * * *', :ts, 'DONE')",
        "INSERT INTO node (node_id, creation_ts, update_ts, name, os_family, credential_id, node_source_id, username, hostname, "
        "port, connection_protocol_type) VALUES ('n1', :ts, :ts, 'web-1', 'UNIX', 'cred-pw', 'internal', 'root', 'web1', 22, 'SSH')",
        "INSERT INTO node (node_id, creation_ts, update_ts, name, os_family, node_source_id, hostname, port, "
        "connection_protocol_type, winrm_auth_type, winrm_ignore_ssl_cert) VALUES ('n2', :ts, :ts, 'win-1', 'WINDOWS', "
        "'inventory', 'win1', 5986, 'WINRM', 'NTLM', true)",
        "INSERT INTO node_tag (node_id, tag_name, creation_ts) VALUES ('n1', 'web', :ts)",
        "INSERT INTO database_tag (database_id, tag_name, creation_ts) VALUES ('db', 'prod', :ts)",
        "INSERT INTO project_node_filter_node_name (project_id, node_name, relation_type) VALUES ('secrets', 'web-1', 'I')",
        "INSERT INTO project_node_filter_tag_name (project_id, tag_name, relation_type) VALUES ('secrets', 'web', 'E')",
        "INSERT INTO project_database_filter_database_name (project_id, database_name) VALUES ('secrets', 'db')",
        "INSERT INTO project_database_filter_tag_name (project_id, tag_name) VALUES ('secrets', 'prod')",
        "INSERT INTO project_user (project_id, user_id, project_role, creation_ts, update_ts) "
        "VALUES ('secrets', 'u1', 'MANAGER', :ts, :ts)",
        "INSERT INTO project_team (project_id, team_id, project_role, creation_ts, update_ts) "
        "VALUES ('secrets', 'team', 'VIEWER', :ts, :ts)",
        "INSERT INTO project_effective_user (project_id, user_id, project_role) VALUES ('secrets', 'u1', 'MANAGER')",
        "INSERT INTO project_effective_user (project_id, user_id, project_role) VALUES ('secrets', 'u2', 'VIEWER')",
        "INSERT INTO calendar_period (calendar_id, begin_ts, end_ts) VALUES ('cal', :ts, :ts + 3600000000000)",
        "INSERT INTO task_parameter (task_id, parameter_name, order_id, label, parameter_type, integer_parameter_default_value, "
        "integer_parameter_min_value, integer_parameter_max_value) VALUES ('secret-task', 'COUNT', 0, 'Count', 'INTEGER', "
        "5000000000, -1, 9000000000)",
        "INSERT INTO task_notifier (task_id, notifier_id, notify_at_startup_fg, notify_at_end_fg, notify_on_failure_fg, "
        "notify_different_end_fg) VALUES ('secret-task', 'slack', true, false, true, false)",
        "INSERT INTO task_database_filter_database_name (task_id, database_name) VALUES ('secret-task', 'db')",
        "INSERT INTO task_database_filter_tag_name (task_id, tag_name, relation_type) VALUES ('secret-task', 'prod', 'E')",
        "INSERT INTO task_node_filter_node_name (task_id, node_name) VALUES ('secret-task', 'web-1')",
        "INSERT INTO task_node_filter_tag_name (task_id, tag_name) VALUES ('secret-task', 'web')",
        "INSERT INTO sql_report_task_item (task_id, order_id, title, sql_query, database_name, base_width, height, chart_type, "
        "first_axis_begin_at_zero_fg) VALUES ('secret-task', 0, 'Rows', 'select 1', 'db', 1000, 300, 'TABLE', true)",
        "INSERT INTO task_child_task (task_id, order_id, child_task_id, disabled, execution_parameters) VALUES ('secret-task', "
        "0, 'child', false, '[{\"parameter_name\":\"COUNT\",\"label\":\"Count\",\"parameter_type\":\"INTEGER\",\"integer_value\":5}]')",
        "INSERT INTO execution (execution_id, creation_ts, update_ts, task_id, execution_status, start_ts, end_ts, end_report, "
        "user_id, webhook_id, execution_parameters, tech_project_id, retry_count) VALUES ('e1', :ts, :ts, 'secret-task', 'DONE', "
        ":ts, :ts, 'all good', 'u1', 'hook', '[]', 'secrets', 0)",
        "INSERT INTO execution (execution_id, creation_ts, update_ts, task_id, execution_status, parent_execution_id, "
        "tech_project_id) VALUES ('e2', :ts, :ts, 'child', 'ABORTED', 'e1', 'secrets')",
        "INSERT INTO sub_execution (execution_id, sub_execution_id, creation_ts, update_ts, execution_status, node_id, order_id, "
        "retry_count) VALUES ('e1', 'n1', :ts, :ts, 'DONE', 'n1', 0, 0)",
        "UPDATE global SET login_welcome_message = 'Welcome back', backup_folder = '/var/backups/quarvel', "
        "backup_scheduled_fg = true, backup_cron_expression = '0 3 * * *', backup_timestamp_fg = true, backup_max_number = 7, "
        "custom_logo_content = X'89504E470D0A00FF', custom_logo_mime_type = 'image/png', custom_logo_rounded_fg = true, "
        "custom_logo_update_ts = :ts, timeout = 12, timeout_duration_unit = 'HOUR', disable_task_scheduling_fg = true",
    };
    // Must come before the loop, whose statements name 'child' as a child task and as the task of
    // execution 'e2'.
    testrows::Task(tx, "child", "secrets");
    // The same timestamp is bound for each statement, including the few that have no :ts in their
    // text.
    for (const char* sql : statements) tx.Exec(sql, {{"ts", kTs}});
  });
  // Rows of this area go in through the store's own operations.
  entity::NotifierEntity telegram;
  telegram.NotifierId = "telegram";
  telegram.CreationTs = telegram.UpdateTs = kTs;
  telegram.ProjectId = "secrets";
  telegram.Name = "Channel";
  telegram.NotifierType = model::NotifierType::Telegram;
  // Negative and too large for 32 bits; the first test reads it back through the store to see that
  // both sign and size survive.
  telegram.TelegramNotifierChatId = -1001234567890;
  CreateNotifierEntity(old, nullptr, telegram);
  entity::WebhookEntity hook;
  hook.WebhookId = "generic";
  hook.WebhookUrlId = entity::CreateWebhookUrlId();
  hook.CreationTs = hook.UpdateTs = kTs;
  hook.TaskId = "child";
  hook.Name = "Generic";
  hook.UserId = "u1";
  hook.ExecutionCondition = "action == 'push'";
  hook.WebhookType = model::WebhookType::Generic;
  CreateWebhookEntity(old, nullptr, hook);
}

// The type is the one PostgreSQL reports, and it also decides how the SQLite column is rendered.
struct TableColumn {
  std::string name;
  std::string type;
};

// Every row of a table as one text, the same for both backends: the test's own rendering,
// independent of how the import converts values.
std::vector<std::string> RenderedRows(Tx& tx, const std::string& table, const std::vector<TableColumn>& columns, bool sqlite) {
  std::string list;
  for (const TableColumn& c : columns) {
    // Quoted because names such as "user" are reserved words in PostgreSQL.
    const std::string q = "\"" + c.name + "\"";
    std::string e;
    // SQLite keeps booleans as 0 and 1, so the PostgreSQL side is brought to the same digits; a
    // null matches neither WHEN and stays null. For bytes, SQLite's hex() turns null into an empty
    // text, hence the explicit null case, and it writes capitals, hence upper() around encode().
    if (c.type == "boolean") e = sqlite ? "CAST(" + q + " AS text)" : "CASE WHEN " + q + " THEN '1' WHEN NOT " + q + " THEN '0' END";
    else if (c.type == "bytea") e = sqlite ? "CASE WHEN " + q + " IS NULL THEN NULL ELSE hex(" + q + ") END" : "upper(encode(" + q + ", 'hex'))";
    else e = "CAST(" + q + " AS text)";
    // The column's index comes from its address, so the loop variable has to stay a reference into
    // the vector; with a copy the subtraction would be meaningless.
    list += (list.empty() ? "" : ", ") + e + " AS c" + std::to_string(&c - columns.data());
  }
  // The user row left out here is checked on its own in the first test, by the count for the name
  // 'Scheduler'.
  std::string where = table == "user" ? " WHERE user_id <> ''" : "";
  std::vector<std::string> rows;
  tx.Query("SELECT " + list + " FROM \"" + table + "\"" + where, {}, [&](const Row& row) {
    std::string text;
    // Nulls get a visible mark so that they differ from an empty text: the values u1, null and 1
    // become "u1|<null>|1|".
    for (std::size_t i = 0; i < row.Size(); ++i) text += (row.IsNull(i) ? std::string("<null>") : row.Text(i)) + "|";
    rows.push_back(text);
  });
  // The query has no ORDER BY, so the two databases may return rows in different orders.
  // Duplicates are kept, so a row copied twice still shows as a difference.
  std::sort(rows.begin(), rows.end());
  return rows;
}

class ImportOldBackendTest : public StoreTest {
 protected:
  // The SQLite installation in the same configuration folder.
  std::unique_ptr<Store> OpenOld() {
    // Changes a copy, so that settings_ keeps the backend under test and OpenStore still opens
    // PostgreSQL afterwards.
    StoreSettings old = settings_;
    old.backend = Backend::Sqlite;
    return Store::Open(old);
  }
  void CreateOldInstallation() {
    const auto old = OpenOld();
    FillEveryTable(*old);
    // Closed before a test starts the new store or opens the file by itself.
    old->Close();
  }
  // Maps each table to its columns, read from the live PostgreSQL schema instead of a fixed list,
  // so new tables and columns enter the comparison by themselves. Views are left out, and the
  // ordinal order gives both databases the same column order.
  std::map<std::string, std::vector<TableColumn>> NewSchema(Store& s) {
    std::map<std::string, std::vector<TableColumn>> schema;
    s.Read(nullptr, [&](Tx& tx) {
      tx.Query("SELECT c.table_name, c.column_name, c.data_type FROM information_schema.columns c JOIN "
               "information_schema.tables t ON t.table_schema = c.table_schema AND t.table_name = c.table_name "
               "WHERE c.table_schema = current_schema() AND t.table_type = 'BASE TABLE' ORDER BY c.table_name, c.ordinal_position",
               {}, [&](const Row& row) { schema[row.Text(0)].push_back({row.Text(1), row.Text(2)}); });
    });
    return schema;
  }
  fs::path Dir() const { return dir_; }
};

TEST_P(ImportOldBackendTest, ANewDatabaseTakesOverEveryTableOnce) {
  CreateOldInstallation();
  // Taken before the start, which moves the file away.
  const auto sqliteMode = fs::status(Dir() / "db.sqlite").permissions();
  Store& s = OpenStore();
  // The PostgreSQL database was created by this very start, yet after an import it no longer
  // counts as new.
  EXPECT_FALSE(s.IsNew());
  EXPECT_NE(log_.find("Old backend database detected, start importing data into the new one..."), std::string::npos);
  EXPECT_NE(log_.find("Import old task webhooks"), std::string::npos);
  EXPECT_NE(log_.find("Import to new backend database completed"), std::string::npos);

  // The old files moved aside, modes kept; the folder is there only after the copy.
  EXPECT_FALSE(fs::exists(Dir() / "db.sqlite"));
  ASSERT_TRUE(fs::exists(Dir() / "old_backend_db" / "db.sqlite"));
  EXPECT_EQ(fs::status(Dir() / "old_backend_db" / "db.sqlite").permissions(), sqliteMode);
  // The prefix also catches SQLite's companion files, such as "db.sqlite-wal" and "db.sqlite-shm",
  // which must not stay behind.
  for (const auto& entry : fs::directory_iterator(Dir())) EXPECT_FALSE(entry.path().filename().string().starts_with("db.sqlite"));

  // Every table holds the same rows in both databases, value for value.
  fs::rename(Dir() / "old_backend_db" / "db.sqlite", Dir() / "copy.sqlite");
  // Opened as a bare database, not as a store, so the rows are read without a store's start-up
  // work.
  auto oldDb = Database::Open({Backend::Sqlite, "db=" + (Dir() / "copy.sqlite").string(), {}, 1});
  const auto schema = NewSchema(s);
  EXPECT_EQ(schema.size(), 45u);  // the 44 tables of the schema and the migration record
  std::size_t compared = 0;
  for (const auto& [table, columns] : schema) {
    // These tables are not expected to match: token is not carried over and global changes in
    // part, and both are checked separately below. Of the 45 tables, these three names and the
    // eight "tmp_" ones drop out, which leaves the 34 counted after the loop.
    if (table == "migration" || table == "token" || table == "global" || table.starts_with("tmp_")) continue;
    SCOPED_TRACE(table);
    const auto oldRows = RenderedRows(*oldDb->Session(), table, columns, true);
    const auto newRows = s.Read(nullptr, [&](Tx& tx) { return RenderedRows(tx, table, columns, false); });
    // Two empty tables would compare as equal and prove nothing, so the old side must have rows.
    EXPECT_FALSE(oldRows.empty());
    EXPECT_EQ(newRows, oldRows);
    ++compared;
  }
  // Guards the skip condition: if it began to match more tables, the loop would pass while
  // comparing less.
  EXPECT_EQ(compared, 34u);
  oldDb->Close();

  s.Read(nullptr, [](Tx& tx) {
    // The old database holds 'token-digest', so zero shows that the import leaves this table out;
    // personal access tokens are among the compared tables.
    EXPECT_EQ(testrows::CountRows(tx, "SELECT count(*) FROM token"), 0);
    EXPECT_EQ(testrows::CountRows(tx, "SELECT count(*) FROM \"user\" WHERE user_id = '' AND full_name = 'Scheduler'"), 1);
    // Backups exist only on SQLite: their settings start over, but for the number kept.
    EXPECT_EQ(testrows::CountRows(tx, "SELECT count(*) FROM global WHERE backup_folder = '' AND NOT backup_scheduled_fg AND "
                                      "NOT backup_timestamp_fg AND backup_cron_expression IS NULL AND backup_max_number = 7 AND "
                                      "login_welcome_message = 'Welcome back' AND timeout = 12 AND timeout_duration_unit = 'HOUR' "
                                      "AND disable_task_scheduling_fg AND custom_logo_update_ts = 1700000000123456789 AND "
                                      "encode(custom_logo_content, 'hex') = '89504e470d0a00ff'"),
              1);
  });
  EXPECT_EQ(ReadNotifierEntity(s, tool::Context::Background(), nullptr, "telegram").TelegramNotifierChatId, -1001234567890);

  // The next start finds nothing to import.
  log_.clear();
  Store& again = OpenStore();
  EXPECT_FALSE(again.IsNew());
  EXPECT_EQ(log_.find("Old backend database detected"), std::string::npos);
}

TEST_P(ImportOldBackendTest, AFailureInTheMiddleLeavesBothDatabasesReadyForTheNextStart) {
  CreateOldInstallation();
  // A task of a project that does not exist: SQLite without foreign keys took it, PostgreSQL will not.
  {
    auto raw = Database::Open({Backend::Sqlite, "db=" + (Dir() / "db.sqlite").string(), {}, 1});
    // The row is written past the store, straight into the file, and makes the copy fail when
    // PostgreSQL checks the project key.
    raw->Session()->Exec("INSERT INTO task (task_id, creation_ts, update_ts, project_id, name, description, scheduled_fg, "
                         "task_type) VALUES ('stray', 1, 1, 'gone', 'stray', '', 0, 'COMMAND')");
    raw->Close();
  }
  try {
    OpenStore();
    FAIL() << "the start should fail";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "Unable to import old sqlite backend database");
  }
  // The files are moved only after the copy is committed, so a failed copy leaves the file in
  // place and no new folder.
  EXPECT_TRUE(fs::exists(Dir() / "db.sqlite"));
  EXPECT_FALSE(fs::exists(Dir() / "old_backend_db"));
  {
    // Looks at the database directly, because opening a store here would start another import.
    auto raw = RawDatabase();
    auto tx = raw->Session();
    // Nothing of the copy stayed, earlier tables included.
    EXPECT_EQ(testrows::CountRows(*tx, "SELECT count(*) FROM \"user\""), 1);
    EXPECT_EQ(testrows::CountRows(*tx, "SELECT count(*) FROM credential"), 0);
    // The old provider was renamed to 'Staff accounts', so the seed name shows that changes to
    // existing rows were rolled back as well, not just inserted ones.
    EXPECT_EQ(testrows::CountRows(*tx, "SELECT count(*) FROM auth_provider WHERE name = 'Internal users'"), 1);
    // The session is released before its database is closed.
    tx.reset();
    raw->Close();
  }

  // Once the stray row is gone, the next start imports everything.
  {
    auto raw = Database::Open({Backend::Sqlite, "db=" + (Dir() / "db.sqlite").string(), {}, 1});
    raw->Session()->Exec("DELETE FROM task WHERE task_id = 'stray'");
    raw->Close();
  }
  log_.clear();
  Store& s = OpenStore();
  EXPECT_NE(log_.find("Import to new backend database completed"), std::string::npos) << log_;
  EXPECT_FALSE(fs::exists(Dir() / "db.sqlite"));
  s.Read(nullptr, [](Tx& tx) {
    // These are 'secret-task' and 'child'; the stray row was deleted above.
    EXPECT_EQ(testrows::CountRows(tx, "SELECT count(*) FROM task"), 2);
    // Seed rows already exist in the new database, so the import has to bring the old settings
    // into them; the count of one also rules out a second row.
    EXPECT_EQ(testrows::CountRows(tx, "SELECT count(*) FROM auth_provider WHERE name = 'Staff accounts'"), 1);
    EXPECT_EQ(testrows::CountRows(tx, "SELECT count(*) FROM node_source WHERE node_source_id = 'internal' AND "
                                      "credential_id = 'cred-key'"),
              1);
  });
}

TEST_P(ImportOldBackendTest, WithoutAnSqliteFileTheDatabaseStaysNew) {
  Store& s = OpenStore();
  // The counterpart of the first test: without an import, a database created by this start is
  // reported as new.
  EXPECT_TRUE(s.IsNew());
  EXPECT_EQ(log_.find("Old backend database detected"), std::string::npos);
  EXPECT_FALSE(fs::exists(Dir() / "old_backend_db"));
}

TEST_P(ImportOldBackendTest, AnExistingFolderForTheOldFilesEndsTheStartAfterTheCopy) {
  CreateOldInstallation();
  // Blocks the move of the old files, a step that runs after the copy has been committed.
  fs::create_directory(Dir() / "old_backend_db");
  try {
    OpenStore();
    FAIL() << "the start should fail";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "Unable to import old sqlite backend database");
    // The outer message is the same as for a failed copy; only the cause names the folder that
    // stood in the way.
    EXPECT_NE(ErrorText(e.Cause()).find("old_backend_db"), std::string::npos) << ErrorText(e.Cause());
  }
  // The copy is complete: the next start runs on it and copies nothing twice.
  EXPECT_TRUE(fs::exists(Dir() / "db.sqlite"));
  log_.clear();
  // The old file is still there, but the database now holds more than its seed rows, and that
  // alone keeps the import from running again.
  Store& s = OpenStore();
  EXPECT_FALSE(s.IsNew());
  EXPECT_EQ(log_.find("Old backend database detected"), std::string::npos);
  s.Read(nullptr, [](Tx& tx) { EXPECT_EQ(testrows::CountRows(tx, "SELECT count(*) FROM task"), 2); });
}

}  // namespace

// PostgreSQL is the only value because SQLite is the source of the move, which the fixture opens
// itself.
INSTANTIATE_TEST_SUITE_P(Backends, ImportOldBackendTest, ::testing::Values(Backend::Postgresql), BackendName);

}  // namespace quarvel::store
