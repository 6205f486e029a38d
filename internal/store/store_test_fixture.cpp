/*
 * Gives each backend-parameterized store test a fresh database and a temporary folder, and removes
 * both afterwards. SetUp fills settings_ and, for PostgreSQL, creates a uniquely named database
 * through an admin session. OpenStore and RawDatabase then reach that same database, one as a
 * store and the other as a bare session. TearDown closes the store first, then drops the database
 * and deletes the folder.
 */
#include "internal/store/store_test_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "internal/tool/tool.h"

namespace quarvel::store {
namespace {

// A variable set to the empty text counts as unset, so callers test for null alone.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

PostgresqlSettings TestServer(const std::string& dbname) {
  PostgresqlSettings pg;
  pg.host = Env("QUARVEL_TEST_PG_HOST");
  pg.port = std::atoi(Env("QUARVEL_TEST_PG_PORT"));
  pg.user = Env("QUARVEL_TEST_PG_USER");
  pg.password = Env("QUARVEL_TEST_PG_PASSWORD");
  pg.dbname = dbname;
  return pg;
}

std::string ConnectString(const PostgresqlSettings& pg) {
  return "host=" + pg.host + " port=" + std::to_string(pg.port) + " user=" + PostgresConnectValue(pg.user) +
         " password=" + PostgresConnectValue(pg.password) + " dbname=" + PostgresConnectValue(pg.dbname);
}

void AdminExec(const std::string& sql) {
  auto db = AdminDatabase();
  db->Session()->Exec(sql);
  db->Close();
}

}  // namespace

std::shared_ptr<Database> AdminDatabase() {
  return Database::Open({Backend::Postgresql, ConnectString(TestServer("postgres")), {}, 1});
}

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}

std::vector<std::string> TableRows(Store& s, const std::string& table) {
  std::vector<std::string> rows;
  s.Read(nullptr, [&](Tx& tx) {
    tx.Query("SELECT * FROM " + table, {}, [&](const Row& row) {
      std::string text;
      for (std::size_t i = 0; i < row.Size(); ++i) text += row.Name(i) + "=" + (row.IsNull(i) ? "NULL" : row.Text(i)) + " ";
      rows.push_back(std::move(text));
    });
  });
  // The query gives no order, so sorting is what makes two snapshots comparable.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void StoreTest::SetUp() {
  tool::SetLogWriter([this](std::string_view line) { log_ += line; });
  std::string tmpl = (std::filesystem::temp_directory_path() / "quarvel-store-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in tmpl in place, so dir_ can take the value only afterwards.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl;
  settings_ = {};
  settings_.configDir = dir_;
  settings_.sqliteFile = (std::filesystem::path(dir_) / "db.sqlite").string();
  settings_.sqliteMemoryTempStore = true;
  if (GetParam() == Backend::Postgresql) {
    if (Env("QUARVEL_TEST_PG_HOST") == nullptr) GTEST_SKIP() << "no test PostgreSQL server (run through make test)";
    std::string suffix = tool::CreateUlid();
    // PostgreSQL folds the unquoted name in CREATE DATABASE to lower case but takes dbname in a
    // connection as it stands, so the two match only with a lower-case suffix.
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    pgDatabase_ = "qv_" + suffix;
    AdminExec("CREATE DATABASE " + pgDatabase_);
    settings_.backend = Backend::Postgresql;
    settings_.postgresql = TestServer(pgDatabase_);
  }
}

void StoreTest::TearDown() {
  CloseStore();
  // pgDatabase_ stays empty for SQLite and after a skip. FORCE ends sessions that a test left
  // open, which would otherwise block the drop.
  if (!pgDatabase_.empty()) AdminExec("DROP DATABASE IF EXISTS " + pgDatabase_ + " WITH (FORCE)");
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  tool::SetLogWriter(nullptr);
}

Store& StoreTest::OpenStore() {
  CloseStore();
  store_ = Store::Open(settings_);
  return *store_;
}

void StoreTest::CloseStore() {
  if (store_) store_->Close();
  store_.reset();
}

std::shared_ptr<Database> StoreTest::RawDatabase() {
  if (GetParam() == Backend::Sqlite)
    return Database::Open({Backend::Sqlite, "db=" + settings_.sqliteFile, {}, 1});
  return Database::Open({Backend::Postgresql, ConnectString(TestServer(pgDatabase_)), {}, 1});
}

}  // namespace quarvel::store
