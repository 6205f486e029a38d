#include "internal/store/import_old_backend.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/service/serviceerror/error.h"
#include "internal/store/execution_count.h"

namespace quarvel::store {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOldFolder = "old_backend_db";

// A row of the new database that its migrations seed. The old database has it too: it either
// takes over the old row's settings or is left as seeded.
struct SeedRow {
  const char* table;
  const char* keyColumn;
  const char* key;
  bool takeOver;
};
constexpr SeedRow kSeedRows[] = {
    {"auth_provider", "auth_provider_id", "internal", true},
    {"node_source", "node_source_id", "internal", true},
    {"user", "user_id", "", false},  // the scheduler account
};

struct ImportTable {
  const char* table;
  const char* logLine;
};
struct ImportStep {
  std::vector<ImportTable> tables;  // in the order of the foreign keys
};

// The one list of what is copied, parents before children. The first table's line opens its step.
const std::vector<ImportStep>& Steps() {
  static const std::vector<ImportStep> steps = {
      {{{"global", "Import old global parameters"}}},
      {{{"auth_provider", "Import old auth providers"}}},
      {{{"user", "Import old users"}}},
      {{{"personal_access_token", "Import old personal access tokens"}}},
      {{{"team", "Import old teams"}}},
      {{{"team_user", "Import old team users"}}},
      {{{"credential", "Import old credentials"}}},
      {{{"node_source", "Import old node sources"}, {"node", "Import old nodes"}, {"node_tag", "Import old node tags"}}},
      {{{"database", "Import old databases"}, {"database_tag", "Import old database tags"}}},
      {{{"project", "Import old projects"},
        {"project_database_filter_database_name", "Import old project database filter database names"},
        {"project_database_filter_tag_name", "Import old project database filter tag names"},
        {"project_node_filter_node_name", "Import old project node filter node names"},
        {"project_node_filter_tag_name", "Import old project node filter tag names"}}},
      {{{"project_user", "Import old project users"}}},
      {{{"project_team", "Import old project teams"}}},
      {{{"project_effective_user", "Import old project effective users"}}},
      {{{"notifier", "Import old notifiers"}}},
      {{{"calendar", "Import old calendars"}, {"calendar_period", "Import old calendar periods"}}},
      {{{"task", "Import old tasks"},
        {"task_parameter", "Import old task parameters"},
        {"task_notifier", "Import old task notifiers"},
        {"task_database_filter_database_name", "Import old task database filter database names"},
        {"task_database_filter_tag_name", "Import old task database filter tag names"},
        {"task_node_filter_node_name", "Import old task node filter node names"},
        {"task_node_filter_tag_name", "Import old task node filter tag names"},
        {"sql_report_task_item", "Import old task sql report items"},
        {"task_child_task", "Import old task workflow child tasks"},
        {"webhook", "Import old task webhooks"}}},
      {{{"execution", "Import old executions"}, {"sub_execution", "Import old sub executions"}}},
  };
  return steps;
}

// Never copied: login tokens (everyone logs in again), the migration record of each database,
// and the scratch tables, which are empty outside a transaction.
bool NeverCopied(const std::string& table) { return table == "token" || table == "migration" || table.starts_with("tmp_"); }

std::string Quoted(const std::string& identifier) { return "\"" + identifier + "\""; }

struct Column {
  std::string name;
  std::string type;  // the PostgreSQL data type
};
using Schema = std::map<std::string, std::vector<Column>, std::less<>>;

// The tables and columns of the new database, from its catalog.
Schema ReadSchema(Tx& tx) {
  Schema schema;
  tx.Query("SELECT c.table_name, c.column_name, c.data_type FROM information_schema.columns c "
           "JOIN information_schema.tables t ON t.table_schema = c.table_schema AND t.table_name = c.table_name "
           "WHERE c.table_schema = current_schema() AND t.table_type = 'BASE TABLE' "
           "ORDER BY c.table_name, c.ordinal_position",
           {}, [&](const Row& row) { schema[row.Text(0)].push_back({row.Text(1), row.Text(2)}); });
  return schema;
}

// Every table of the schema must be copied or be one that never is: a table added later without
// an import step fails the import instead of being left behind.
void CheckCoverage(const Schema& schema) {
  std::set<std::string, std::less<>> listed;
  for (const ImportStep& step : Steps())
    for (const ImportTable& t : step.tables) {
      if (!schema.contains(t.table)) throw Error(std::string("the new database has no table ") + t.table);
      listed.insert(t.table);
    }
  for (const auto& [table, columns] : schema)
    if (!NeverCopied(table) && !listed.contains(table)) throw Error("no import step for the table " + table);
}

bool IsInteger(const std::string& type) { return type == "integer" || type == "bigint" || type == "smallint"; }

// The old database's select list, bytes as hexadecimal text.
std::string OldSelect(const std::string& table, const std::vector<Column>& columns) {
  std::string list;
  for (const Column& c : columns) {
    if (!list.empty()) list += ", ";
    const std::string q = Quoted(c.name);
    list += c.type == "bytea" ? HexColumn(Backend::Sqlite, q) + " AS " + q : q;
  }
  return "SELECT " + list + " FROM " + Quoted(table);
}

// The value for the new database's column, from the old row.
SqlValue ValueOf(const Row& row, std::size_t i, const std::string& type) {
  if (row.IsNull(i)) return {};
  if (type == "boolean") return row.Int(i) != 0;
  if (IsInteger(type)) return row.Int(i);
  return row.Text(i);
}

// ":v<row>_<column>", or decode(...) for bytes sent as hexadecimal text.
std::string Placeholder(const Column& c, std::size_t row, std::size_t column) {
  const std::string name = ":v" + std::to_string(row) + "_" + std::to_string(column);
  return c.type == "bytea" ? "decode(" + name + ", 'hex')" : name;
}

std::string ColumnNames(const std::vector<Column>& columns) {
  std::string names;
  for (const Column& c : columns) names += (names.empty() ? "" : ", ") + Quoted(c.name);
  return names;
}

// Inserts rows in multi-row statements of bounded size; the statement texts are built once.
class BatchInsert {
 public:
  BatchInsert(Tx& tx, const std::string& table, const std::vector<Column>& columns)
      : tx_(tx), columns_(columns), rowsPerStatement_(std::max<std::size_t>(1, kMaxParameters / columns.size())) {
    prefix_ = "INSERT INTO " + Quoted(table) + " (" + ColumnNames(columns) + ") VALUES ";
    full_ = Statement(rowsPerStatement_);
  }
  void Add(std::vector<SqlValue> values) {
    pending_.push_back(std::move(values));
    if (pending_.size() == rowsPerStatement_) Flush();
  }
  void Flush() {
    if (pending_.empty()) return;
    Params params;
    for (std::size_t r = 0; r < pending_.size(); ++r)
      for (std::size_t c = 0; c < columns_.size(); ++c)
        params.Set("v" + std::to_string(r) + "_" + std::to_string(c), std::move(pending_[r][c]));
    tx_.Exec(pending_.size() == rowsPerStatement_ ? full_ : Statement(pending_.size()), params);
    pending_.clear();
  }

 private:
  static constexpr std::size_t kMaxParameters = 400;
  std::string Statement(std::size_t rows) const {
    std::string text = prefix_;
    for (std::size_t r = 0; r < rows; ++r) {
      text += r == 0 ? "(" : ", (";
      for (std::size_t c = 0; c < columns_.size(); ++c) text += (c == 0 ? "" : ", ") + Placeholder(columns_[c], r, c);
      text += ")";
    }
    return text;
  }
  Tx& tx_;
  const std::vector<Column>& columns_;
  std::size_t rowsPerStatement_;
  std::string prefix_;
  std::string full_;
  std::vector<std::vector<SqlValue>> pending_;
};

// "UPDATE table SET a = :v0_0, ... [WHERE key = :key]" over every column but the key.
std::string UpdateStatement(const std::string& table, const std::vector<Column>& columns, const char* keyColumn) {
  std::string set;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (keyColumn != nullptr && columns[c].name == keyColumn) continue;
    set += (set.empty() ? "" : ", ") + Quoted(columns[c].name) + " = " + Placeholder(columns[c], 0, c);
  }
  std::string sql = "UPDATE " + Quoted(table) + " SET " + set;
  if (keyColumn != nullptr) sql += " WHERE " + Quoted(keyColumn) + " = :key";
  return sql;
}

Params RowParams(std::vector<SqlValue> values) {
  Params params;
  for (std::size_t c = 0; c < values.size(); ++c) params.Set("v0_" + std::to_string(c), std::move(values[c]));
  return params;
}

// The global settings update the seeded row; backups exist only on SQLite, so their settings
// start over (the number of backups kept stays).
std::int64_t ImportGlobal(Tx& oldTx, Tx& tx, const std::vector<Column>& columns) {
  std::int64_t count = 0;
  const std::string update = UpdateStatement("global", columns, nullptr);
  oldTx.Query(OldSelect("global", columns), {}, [&](const Row& row) {
    std::vector<SqlValue> values;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string& name = columns[c].name;
      if (name == "backup_folder") values.emplace_back(std::string());
      else if (name == "backup_timestamp_fg" || name == "backup_scheduled_fg") values.emplace_back(false);
      else if (name == "backup_cron_expression") values.emplace_back();
      else values.push_back(ValueOf(row, c, columns[c].type));
    }
    tx.Exec(update, RowParams(std::move(values)));
    ++count;
  });
  return count;
}

std::int64_t ImportTableRows(Tx& oldTx, Tx& tx, const std::string& table, const std::vector<Column>& columns) {
  const SeedRow* seed = nullptr;
  for (const SeedRow& r : kSeedRows)
    if (table == r.table) seed = &r;
  std::size_t seedIndex = columns.size();
  std::string seedUpdate;
  if (seed != nullptr) {
    const auto it = std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.name == seed->keyColumn; });
    if (it == columns.end()) throw Error(std::string("no column ") + seed->keyColumn + " in " + table);
    seedIndex = static_cast<std::size_t>(it - columns.begin());
    seedUpdate = UpdateStatement(table, columns, seed->keyColumn);
  }
  BatchInsert insert(tx, table, columns);
  std::int64_t count = 0;
  oldTx.Query(OldSelect(table, columns), {}, [&](const Row& row) {
    std::vector<SqlValue> values;
    values.reserve(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) values.push_back(ValueOf(row, c, columns[c].type));
    ++count;
    if (seed != nullptr && !row.IsNull(seedIndex) && row.Text(seedIndex) == seed->key) {
      if (!seed->takeOver) return;
      Params params = RowParams(std::move(values));
      params.Set("key", std::string(seed->key));
      tx.Exec(seedUpdate, params);
      return;
    }
    insert.Add(std::move(values));
  });
  insert.Flush();
  return count;
}

// True when the new database holds no row besides its seed rows: nothing was imported into it
// and nothing was created in it.
bool HoldsOnlySeedRows(Tx& tx) {
  for (const ImportStep& step : Steps())
    for (const ImportTable& t : step.tables) {
      const std::string table = t.table;
      if (table == "global") continue;
      std::string sql = "SELECT 1 FROM " + Quoted(table);
      Params params;
      for (const SeedRow& seed : kSeedRows)
        if (table == seed.table) {
          sql += " WHERE " + Quoted(seed.keyColumn) + " <> :key";
          params.Set("key", std::string(seed.key));
        }
      bool found = false;
      tx.Query(sql + " LIMIT 1", params, [&](const Row&) { found = true; });
      if (found) return false;
    }
  return true;
}

// Moves "db.sqlite" and its write-ahead log and shared-memory files into the folder, by renaming
// them: their modes stay as they are.
void MoveOldFiles(const std::string& configDir, const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(configDir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("db.sqlite") && entry.is_regular_file()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string from = (fs::path(configDir) / name).string();
    const std::string to = (fs::path(folder) / name).string();
    if (::rename(from.c_str(), to.c_str()) != 0) throw Error("rename " + from + " " + to + ": " + std::strerror(errno));
  }
}

// Opens the old database with the store's SQLite settings and brings it to the current schema.
std::unique_ptr<Store> OpenOld(const StoreSettings& oldSettings) {
  try {
    return Store::Open(oldSettings);
  } catch (const Error& e) {
    if (e.GetSentinel() == &ErrMigrateDatabase) throw Wrap("Can't run migrations on old backend database", e.Cause());
    throw Wrap("Unable to connect to the old backend database", e.Cause());
  }
}

}  // namespace

bool ImportOldBackendDatabase(Store& s) {
  const tool::Logger& log = s.Log();
  const StoreSettings& settings = s.Settings();
  const std::string& oldFile = settings.sqliteFile;
  struct stat st{};
  if (::stat(oldFile.c_str(), &st) != 0 && errno == ENOENT) return false;
  if (!s.Read(nullptr, [](Tx& tx) { return HoldsOnlySeedRows(tx); })) return false;

  log.Info("Old backend database detected, start importing data into the new one...");
  // The old database with the SQLite section of the configuration (temporary store in memory
  // when there is none).
  StoreSettings oldSettings = settings;
  oldSettings.backend = Backend::Sqlite;
  if (!oldSettings.sqliteMemoryTempStore) oldSettings.sqliteMemoryTempStore = true;
  log.Info("Updating old backend database");
  std::unique_ptr<Store> old = OpenOld(oldSettings);
  struct CloseOld {
    std::unique_ptr<Store>& store;
    ~CloseOld() {
      if (store) store->Close();
    }
  } closeOld{old};

  {
    // The whole copy is one transaction: a failure leaves nothing of it behind.
    const auto tx = s.BeginTxn();
    const auto oldTx = old->BeginRoTxn();
    const Schema schema = ReadSchema(*tx);
    CheckCoverage(schema);
    for (const ImportStep& step : Steps()) {
      for (const ImportTable& t : step.tables) {
        log.Info(t.logLine);
        const std::vector<Column>& columns = schema.find(t.table)->second;
        const std::int64_t count = std::string_view(t.table) == "global" ? ImportGlobal(*oldTx, *tx, columns)
                                                                       : ImportTableRows(*oldTx, *tx, t.table, columns);
        log.Info("Rows imported", {{"count", count}});
      }
    }
    // The copied task rows hold the old counters and the copied executions counted again.
    RecountTaskExecutions(s, tx.get());
    tx->Commit();
  }
  s.Analyze();
  log.Info("Import to new backend database completed");
  old->Close();
  old.reset();

  log.Info("Create old_backend_db folder");
  const std::string folder = (fs::path(settings.configDir) / kOldFolder).string();
  if (::mkdir(folder.c_str(), 0770) != 0) throw Error("mkdir " + folder + ": " + std::strerror(errno));
  log.Info("Move old backend db files to old_backend_db folder");
  MoveOldFiles(settings.configDir, folder);
  return true;
}

}  // namespace quarvel::store
