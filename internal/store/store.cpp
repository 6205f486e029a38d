/*
 * Opens the store's database on SQLite or PostgreSQL and hands out transactions, maintenance
 * statements and the SQL fragments that differ between the two. Open connects, migrates and sets
 * up the read pool in a fixed order, and each failing step is rethrown with its own message and
 * the reason as cause. On SQLite, db_ is a single writing connection and rodb_ a separate
 * query-only pool; on PostgreSQL both are the same pool.
 */
#include "internal/store/store.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/service/serviceerror/error.h"
#include "internal/store/binding.h"
#include "internal/store/import_old_backend.h"

namespace quarvel::store {
namespace {

// Limits the SQLite read pool and the shared PostgreSQL pool; the SQLite write pool has one
// connection, as SQLite lets only one writer work at a time.
constexpr std::size_t kMaxOpenConnections = 100;

// The failure of a start step: the step's message, the reason attached as cause.
[[noreturn]] void StepFailed(const char* message) { throw Error(message, std::current_exception()); }
// Call both overloads only inside a catch block: elsewhere std::current_exception() is null and
// the cause is lost. This one gives the error a sentinel.
[[noreturn]] void StepFailed(const Sentinel& step) { throw Error(step, std::current_exception()); }

// Quotes the path so that spaces and quotes in it stay part of the value: a"b.db becomes
// db="a\"b.db".
std::string SqliteConnectString(const std::string& file) {
  std::string quoted = "\"";
  for (char c : file) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "db=" + quoted + "\"";
}

// These settings belong to a connection, foreign_keys being off by default in SQLite, so each new
// connection needs them. The busy timeout is in milliseconds: 1800000 is 30 minutes.
std::vector<std::string> SqliteInit(const StoreSettings& settings, bool readOnly) {
  const bool memory = settings.sqliteMemoryTempStore.value_or(false);
  std::vector<std::string> init = {"PRAGMA busy_timeout = 1800000", "PRAGMA foreign_keys = ON",
                                   "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                                   memory ? "PRAGMA temp_store = MEMORY" : "PRAGMA temp_store = FILE"};
  if (readOnly) init.emplace_back("PRAGMA query_only = ON");
  return init;
}

// A server that does not answer fails a request after this long rather than holding it.
constexpr int kConnectTimeoutSeconds = 3;

// The port is a number and needs no quoting, unlike the texts, in which a space or quote would
// otherwise end the value.
std::string PostgresConnectString(const PostgresqlSettings& pg) {
  return "user=" + PostgresConnectValue(pg.user) + " password=" + PostgresConnectValue(pg.password) +
         " host=" + PostgresConnectValue(pg.host) + " port=" + std::to_string(pg.port) +
         " dbname=" + PostgresConnectValue(pg.dbname) + " sslmode=prefer connect_timeout=" + std::to_string(kConnectTimeoutSeconds);
}

}  // namespace

// backend_ reads settings_, not the moved-from parameter, so settings_ has to be declared before
// it in the class.
Store::Store(StoreSettings settings)
    : settings_(std::move(settings)), log_(tool::DefaultLogger().With({"origin", "store"})), backend_(settings_.backend) {}

Store::~Store() = default;

// Turns a failed Open into a fatal log entry with the step's message and its cause. Nothing is
// returned after tool::Fatal, so it must not return.
std::unique_ptr<Store> Store::New(const StoreSettings& settings) {
  try {
    return Open(settings);
  } catch (const Error& e) {
    tool::Fatal(tool::DefaultLogger().With({"origin", "store"}), e.Text(), {{"error", e.Cause()}});
  }
}

std::unique_ptr<Store> Store::Open(const StoreSettings& settings) {
  tool::DefaultLogger().Info("Create store");
  std::unique_ptr<Store> s(new Store(settings));
  if (s->backend_ == Backend::Sqlite) {
    const std::string& file = settings.sqliteFile;
    struct stat st{};
    // Has to be asked before Database::Open, which creates a missing file. Any stat failure other
    // than ENOENT leaves the database counted as not new.
    s->isNew_ = ::stat(file.c_str(), &st) != 0 && errno == ENOENT;
    // The database holds the installation's secrets: only the server's user may read it. SQLite
    // gives its -wal and -shm files the mode of the database file.
    for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((file + suffix).c_str(), 0600);
    // Covers files that SQLite creates during the open, which the chmod above could not reach. The
    // umask belongs to the whole process, so it is put back on success and, before StepFailed
    // throws, on failure.
    const mode_t umask = ::umask(0077);
    try {
      s->db_ = Database::Open({Backend::Sqlite, SqliteConnectString(file), SqliteInit(settings, false), 1, true});
    } catch (...) {
      ::umask(umask);
      StepFailed("Unable to connect to the database");
    }
    ::umask(umask);
    try {
      s->MigrateDatabase();
    } catch (...) {
      StepFailed(ErrMigrateDatabase);
    }
    try {
      s->Vacuum();
    } catch (...) {
      StepFailed("Unable to vacuum the database");
    }
    try {
      // Opened after migration and vacuum, so no reader of this pool exists while they run.
      // Background checkpoints stay with the writing pool.
      s->rodb_ = Database::Open({Backend::Sqlite, SqliteConnectString(file), SqliteInit(settings, true), kMaxOpenConnections});
    } catch (...) {
      StepFailed("Unable create read only connection to the database");
    }
    return s;
  }
  try {
    s->db_ = Database::Open({Backend::Postgresql, PostgresConnectString(settings.postgresql), {}, kMaxOpenConnections});
  } catch (...) {
    StepFailed("Unable to connect to the database");
  }
  try {
    const auto tx = s->db_->Session();
    // to_regclass gives NULL for a missing table instead of an error. The check must precede
    // MigrateDatabase, since the migration table is what marks an existing installation.
    tx->Query("SELECT to_regclass('public.migration')::text", {}, [&](const Row& row) { s->isNew_ = row.IsNull(0); });
  } catch (...) {
    StepFailed("Unable to check if this is a new database");
  }
  try {
    s->MigrateDatabase();
  } catch (...) {
    StepFailed(ErrMigrateDatabase);
  }
  // BeginRoTxn therefore gives an ordinary transaction on PostgreSQL; query_only exists for SQLite
  // alone.
  s->rodb_ = s->db_;
  // An SQLite installation moving to this new database brings its data along; the copied
  // database is then no new one.
  try {
    if (ImportOldBackendDatabase(*s)) s->isNew_ = false;
  } catch (...) {
    StepFailed("Unable to import old sqlite backend database");
  }
  return s;
}

void Store::Close() {
  log_.Info("Close store");
  // The comparison keeps the pool shared on PostgreSQL from being closed twice.
  if (rodb_ && rodb_ != db_) rodb_->Close();
  if (db_) db_->Close();
}

std::unique_ptr<Tx> Store::BeginTxn() { return db_->Begin(); }

std::unique_ptr<Tx> Store::BeginRoTxn() { return rodb_->Begin(); }

std::unique_ptr<Tx> Store::WriterSession() { return db_->Session(); }

// Uses a session because VACUUM cannot run inside a transaction. On SQLite it needs the only
// writing connection, so the caller must not hold a write transaction.
void Store::TimedStatement(const char* message, const char* statement, const char* name) {
  log_.Info(message);
  tool::TimeTrack track(name, log_);
  WriterSession()->Exec(statement);
}

void Store::Analyze() { TimedStatement("Analyze Backend Database", "ANALYZE", "Analyze"); }

void Store::Vacuum() { TimedStatement("Vacuum Backend Database", "VACUUM", "Vacuum"); }

// Adds the values to params, which must then go to the same statement. Limit 10 and offset 20 give
// "LIMIT :limit OFFSET :offset "; with neither, the text is empty and params stay unchanged.
std::string Store::Paging(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset, Params& params) const {
  std::string text;
  if (limit) {
    params.Set("limit", *limit);
    text += "LIMIT :limit ";
  } else if (offset && Sqlite()) {
    // SQLite accepts OFFSET only after a LIMIT, and a negative limit means no limit; PostgreSQL
    // takes OFFSET alone.
    text += "LIMIT -1 ";
  }
  if (offset) {
    params.Set("offset", *offset);
    text += "OFFSET :offset ";
  }
  return text;
}

// The column goes into the SQL as it stands, so pass only names fixed in code. SQLite writes the
// digits A to F in upper case, PostgreSQL in lower case.
std::string HexColumn(Backend backend, std::string_view column) {
  const std::string c(column);
  // SQLite's hex() of NULL is the empty text
  return backend == Backend::Sqlite ? "CASE WHEN " + c + " IS NULL THEN NULL ELSE hex(" + c + ") END" : "encode(" + c + ", 'hex')";
}

std::string Store::HexColumn(std::string_view column) const { return store::HexColumn(backend_, column); }

std::int64_t NamedCount(Tx& tx, std::string_view sql, const Params& params, std::string_view errorText,
                        const tool::Context& ctx) {
  std::optional<std::int64_t> count;
  tx.Query(
      sql, params,
      [&](const Row& row) {
        // Only the first row counts; later ones are passed over. A count of 0 is a valid result,
        // and errorText is thrown only when no row came at all.
        if (!count) count = row.Int(0);
      },
      ctx);
  if (!count) throw Error(std::string(errorText));
  return *count;
}

}  // namespace quarvel::store
