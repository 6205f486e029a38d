#pragma once
// The SQL access layer: connection pools, transactions, named parameters and rows read by
// column name. Only sql.cpp talks to the database library.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/error.h"
#include "internal/store/entity/blob.h"
#include "internal/tool/context.h"

namespace quarvel::store {

enum class Backend { Sqlite, Postgresql };

// One bound value: NULL, text, integer, real, boolean, bytes, or a list of texts for "in (:name)".
using SqlValue = std::variant<std::monostate, std::string, std::int64_t, double, bool, entity::Blob, std::vector<std::string>>;

// What kind of refusal a database failure is, from SQLite's extended result code or PostgreSQL's
// SQLSTATE, so that a caller can react to it without reading the message. Unavailable: the
// connection failed or was lost, or the database has no room left.
enum class SqlErrorClass { Other, UniqueViolation, ForeignKeyViolation, Busy, Unavailable };

// A failure reported by the database: its message and its class. An Unavailable one carries the
// sentinel serviceerror::ErrDatabaseUnavailable.
class SqlError : public Error {
 public:
  SqlError(std::string text, SqlErrorClass errorClass)
      : Error(errorClass == SqlErrorClass::Unavailable ? Error(serviceerror::ErrDatabaseUnavailable, std::move(text))
                                                       : Error(std::move(text))),
        class_(errorClass) {}
  SqlErrorClass Class() const { return class_; }

 private:
  SqlErrorClass class_;
};

// Named parameters of a statement (":name" in its text).
class Params {
 public:
  Params() = default;
  Params(std::initializer_list<std::pair<std::string, SqlValue>> values) : values_(values) {}
  Params& Set(std::string name, SqlValue value);
  const SqlValue* Find(std::string_view name) const;
  bool Empty() const { return values_.empty(); }

 private:
  std::vector<std::pair<std::string, SqlValue>> values_;
};

// A result row; columns are found by name.
class Row {
 public:
  virtual ~Row() = default;
  virtual std::size_t Size() const = 0;
  virtual const std::string& Name(std::size_t i) const = 0;
  virtual bool IsNull(std::size_t i) const = 0;
  // True when the column holds text (not a number or bytes).
  virtual bool IsText(std::size_t i) const = 0;
  virtual std::string Text(std::size_t i) const = 0;
  virtual std::int64_t Int(std::size_t i) const = 0;
  virtual double Real(std::size_t i) const = 0;
  // A blob column selected through Store::HexColumn, decoded.
  virtual std::string Bytes(std::size_t i) const = 0;
};

struct Connection;
class Database;

// Gives the observer the text and parameters of every query (Tx::Query) that a transaction runs
// on the calling thread, before it runs; null stops it. For tests that read the plans of the
// store's queries.
void ObserveQueries(std::function<void(std::string_view sql, const Params& params)> observer);

// A transaction on one connection of a pool. Rolled back when destroyed unless committed.
// A "session" Tx runs each statement on its own (no transaction), for the few statements that
// must run outside one.
class Tx {
 public:
  Tx(std::shared_ptr<Database> db, std::unique_ptr<Connection> connection, bool transaction);
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  void Commit();
  Backend GetBackend() const;

  // Runs a statement; gives the number of rows it changed. The statement is not started once ctx
  // has ended and is interrupted when it ends while running: both throw ErrAborted (the
  // transaction is then unusable but for its rollback).
  std::int64_t Exec(std::string_view sql, const Params& params = {},
                    const tool::Context& ctx = tool::Context::Background());
  // Runs a query and calls onRow for each row, in order; ctx as for Exec.
  void Query(std::string_view sql, const Params& params, const std::function<void(const Row&)>& onRow,
             const tool::Context& ctx = tool::Context::Background());

 private:
  enum class Step { Begin, Commit, Rollback };
  // Counts a change of the database when it ends, whatever the outcome of the statement.
  struct ChangeNote {
    explicit ChangeNote(Database& db) : db(db) {}
    ~ChangeNote();
    ChangeNote(const ChangeNote&) = delete;
    ChangeNote& operator=(const ChangeNote&) = delete;
    Database& db;
  };
  std::optional<ChangeNote> OwnStatementNote() const;
  void Control(Step step);
  bool InTransaction();
  bool Broken();
  std::shared_ptr<Database> db_;
  std::unique_ptr<Connection> connection_;
  bool transaction_;
  bool done_ = false;
  bool cancelSent_ = false;
};

// A pool of connections to one database, opened on demand up to a maximum.
struct DatabaseSettings {
  Backend backend = Backend::Sqlite;
  std::string connectString;               // for the database library
  std::vector<std::string> initStatements;  // run on every new connection
  std::size_t maxOpen = 1;
  // SQLite in WAL mode: a commit that leaves the log at kCheckpointFrames or more wakes a thread of
  // the pool's own, which copies the log into the database file on a connection of its own, so
  // that no commit waits for that copy (and its sync) itself.
  bool checkpointInBackground = false;
};

class Database : public std::enable_shared_from_this<Database> {
 public:
  // Opens the first connection at once, so that a wrong setting fails here.
  static std::shared_ptr<Database> Open(DatabaseSettings settings);
  ~Database();

  std::unique_ptr<Tx> Begin();
  // A connection without a transaction: every statement commits on its own.
  std::unique_ptr<Tx> Session();
  // Returns once no background checkpoint is due or running; at once without checkpointInBackground.
  // Never call it while holding a connection of the pool: the checkpoint may need it.
  void AwaitCheckpoint();
  Backend GetBackend() const { return settings_.backend; }
  // Grows after every commit (or failed commit) and every statement run outside a transaction:
  // a read begun after it was last seen sees every write made before.
  std::uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }
  // Closes every idle connection; connections still leased close when they come back.
  void Close();

 private:
  friend class Tx;
  explicit Database(DatabaseSettings settings);
  std::unique_ptr<Connection> Acquire();
  std::unique_ptr<Connection> NewConnection();
  void Release(std::unique_ptr<Connection> connection, bool healthy);
  struct State;
  void NoteChange() { changes_.fetch_add(1, std::memory_order_release); }
  std::atomic<std::uint64_t> changes_{0};
  DatabaseSettings settings_;
  std::unique_ptr<State> state_;
};

// ErrAborted once the context has ended.
void CheckNotDone(const tool::Context& ctx);

// libpq connection-string quoting of one value.
std::string PostgresConnectValue(std::string_view value);

// Rewrites ":name" parameters to the database library's unique positional names and gives the
// values in their order; a list value expands to one parameter per element ("NULL" when empty).
// Quoted texts and "::" casts are left alone. Throws when a parameter has no value.
std::pair<std::string, std::vector<SqlValue>> ExpandNamedParameters(std::string_view sql, const Params& params);

}  // namespace quarvel::store
