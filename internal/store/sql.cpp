#include "internal/store/sql.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include "internal/service/serviceerror/common.h"
#include "internal/tool/context.h"
#include "internal/tool/tool.h"

namespace quarvel::store {

Params& Params::Set(std::string name, SqlValue value) {
  for (auto& [n, v] : values_)
    if (n == name) {
      v = std::move(value);
      return *this;
    }
  values_.emplace_back(std::move(name), std::move(value));
  return *this;
}

const SqlValue* Params::Find(std::string_view name) const {
  for (const auto& [n, v] : values_)
    if (n == name) return &v;
  return nullptr;
}

void CheckNotDone(const tool::Context& ctx) {
  if (ctx.Done()) throw Error(serviceerror::ErrAborted);
}

std::string PostgresConnectValue(std::string_view value) {
  const bool quote = value.empty() || value.find_first_of(" '\\") != std::string_view::npos;
  if (!quote) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::pair<std::string, std::vector<SqlValue>> ExpandNamedParameters(std::string_view sql, const Params& params) {
  std::string out;
  out.reserve(sql.size() + 16);
  std::vector<SqlValue> values;
  const auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  const auto addPlaceholder = [&](SqlValue v) {
    values.push_back(std::move(v));
    out += ":p" + std::to_string(values.size());
  };
  // The bytes that may start a quoted text, a cast or a parameter; the runs between them are
  // copied whole.
  static constexpr std::array<bool, 256> kStop = [] {
    std::array<bool, 256> stop{};
    stop['\''] = stop['"'] = stop[':'] = true;
    return stop;
  }();
  for (std::size_t i = 0; i < sql.size();) {
    std::size_t run = i;
    while (run < sql.size() && !kStop[static_cast<unsigned char>(sql[run])]) ++run;
    out.append(sql.substr(i, run - i));
    i = run;
    if (i == sql.size()) break;
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const std::size_t end = sql.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
      out.append(sql.substr(i, stop - i));
      i = stop;
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      out += "::";
      i += 2;
    } else if (c == ':' && i + 1 < sql.size() && (std::isalpha(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_')) {
      std::size_t end = i + 1;
      while (end < sql.size() && isNameChar(sql[end])) ++end;
      const std::string_view name = sql.substr(i + 1, end - i - 1);
      const SqlValue* value = params.Find(name);
      if (value == nullptr) throw Error("missing value of the parameter :" + std::string(name));
      if (const auto* list = std::get_if<std::vector<std::string>>(value)) {
        if (list->empty()) out += "NULL";
        for (std::size_t k = 0; k < list->size(); ++k) {
          if (k > 0) out += ", ";
          addPlaceholder((*list)[k]);
        }
      } else {
        addPlaceholder(*value);
      }
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return {std::move(out), std::move(values)};
}

namespace {

using sqlite_api::sqlite3;
using sqlite_api::sqlite3_stmt;
using sqlite_api::sqlite3_destructor_type;

// The prepared SQLite statements of one connection, by their text, so that a statement run again
// is not prepared again. At most kMax are kept: past that, the least recently used one that is not
// lent out is finalized.
class SqliteStatements {
 public:
  // A statement lent out; when it comes back it is reset (which also ends one that was
  // interrupted or failed) and its bindings are cleared. One that could not be kept is finalized.
  class Lease {
   public:
    Lease(sqlite3_stmt* st, bool* lent) : st_(st), lent_(lent) {}
    ~Lease() {
      sqlite_api::sqlite3_reset(st_);
      sqlite_api::sqlite3_clear_bindings(st_);
      if (lent_ != nullptr) *lent_ = false;
      else sqlite_api::sqlite3_finalize(st_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    sqlite3_stmt* Get() const { return st_; }

   private:
    sqlite3_stmt* st_;
    bool* lent_;  // the cache's flag of the statement, or nullptr for one of its own
  };

  SqliteStatements() = default;
  SqliteStatements(const SqliteStatements&) = delete;
  SqliteStatements& operator=(const SqliteStatements&) = delete;
  ~SqliteStatements() {
    for (auto& [text, e] : entries_) sqlite_api::sqlite3_finalize(e.st);
  }

  // The statement of text, prepared on db. A statement that is still running (a query inside the
  // rows of another with the same text) is not lent twice: the second gets one of its own.
  std::optional<Lease> Lend(sqlite3* db, const std::string& text) {
    ++clock_;
    const auto found = entries_.find(text);
    if (found != entries_.end() && !found->second.lent) {
      found->second.lent = true;
      found->second.used = clock_;
      return std::optional<Lease>(std::in_place, found->second.st, &found->second.lent);
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite_api::sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &st, nullptr) != SQLITE_OK)
      return std::nullopt;
    if (found != entries_.end() || (entries_.size() >= kMax && !EvictOne()))
      return std::optional<Lease>(std::in_place, st, nullptr);
    Entry& e = entries_.emplace(text, Entry{st, true, clock_}).first->second;
    return std::optional<Lease>(std::in_place, st, &e.lent);
  }

 private:
  static constexpr std::size_t kMax = 128;
  struct Entry {
    sqlite3_stmt* st;
    bool lent;
    std::uint64_t used;  // clock_ at its last lending
  };

  bool EvictOne() {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (!it->second.lent && (oldest == entries_.end() || it->second.used < oldest->second.used)) oldest = it;
    if (oldest == entries_.end()) return false;
    sqlite_api::sqlite3_finalize(oldest->second.st);
    entries_.erase(oldest);
    return true;
  }

  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t clock_ = 0;
};

}  // namespace

struct Connection {
  std::unique_ptr<soci::session> session;
  SqliteStatements statements;  // finalized before the session closes its handle
  bool fromPool = false;        // taken from the idle ones rather than opened for this lease
};

namespace {

// Sends PostgreSQL cancel requests on a thread of its own, started with the first request: a
// context ends on whatever thread ended it (a network thread, the shared deadline timer), which
// must not wait for the server.
class CancelSender {
 public:
  CancelSender() = default;
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  ~CancelSender() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void Send(std::shared_ptr<PGcancel> cancel) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    queue_.push_back(std::move(cancel));
    queued_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const std::shared_ptr<PGcancel> cancel = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      char reason[256];
      PQcancel(cancel.get(), reason, sizeof reason);  // a failed request only lets the statement run to its end
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<PGcancel>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

namespace {

// The WAL checkpoints of a pool whose commits leave them to it (checkpointInBackground). SQLite's
// own would run inside the commit that crosses the threshold, charging that commit with it.
//
// A checkpoint beside a busy writer never catches up with it while readers overlap, and the log
// then grows for as long as the load lasts (hundreds of megabytes a minute, each commit extending
// the file). So the log is first copied beside the writer on a connection of the checkpointer's
// own (in rounds, each copying what was committed during the one before), and then once more on
// the pool's only connection, taken like any writer so that no commit lands meanwhile: that copies
// the few pages committed since, and waits a moment for the readers still in the log, so that the
// next commit writes the log from its start.
class Checkpointer {
 public:
  // The threshold of SQLite's own automatic checkpoint, in log frames (pages).
  static constexpr int kCheckpointFrames = 1000;
  // How long the checkpoint waits for readers still in the log (the writers wait meanwhile).
  static constexpr int kReaderWaitMs = 20;
  // The copy beside the writer goes on while a round copies more than kFramesLeftToTheWriter
  // frames, for at most kCopyRounds rounds, and only while the log holds fewer than kLogFramesCap
  // frames (a writer that outpaces the rounds would otherwise grow the log during each of them).
  // Past the cap, every writer waits for the checkpoint's two syncs (tens of milliseconds on a busy
  // disk): a cap of a few thresholds had a bulk writer (the retention purge) stall the runs' writes
  // after every few thousand frames it wrote. A bulk writer awaits each checkpoint instead
  // (Database::AwaitCheckpoint), so the log outgrows the cap only under a lasting load of writes.
  static constexpr int kFramesLeftToTheWriter = 100;
  static constexpr int kCopyRounds = 8;
  static constexpr int kLogFramesCap = 16 * kCheckpointFrames;

  Checkpointer(std::function<std::unique_ptr<Connection>()> connect, std::function<std::unique_ptr<Connection>()> acquire,
               std::function<void(std::unique_ptr<Connection>)> release)
      : connect_(std::move(connect)), acquire_(std::move(acquire)), release_(std::move(release)) {}
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;
  ~Checkpointer() { Stop(); }

  // Replaces the connection's automatic checkpoint with a wake-up of this thread.
  void Watch(sqlite3* db) { sqlite_api::sqlite3_wal_hook(db, &Committed, this); }

  // Returns once no checkpoint is due or running.
  void Await() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return !due_ || stopping_; });
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wakeUp_.notify_one();
    finished_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static int Committed(void* self, sqlite3*, const char*, int frames) {
    static_cast<Checkpointer*>(self)->Wake(frames);
    return SQLITE_OK;
  }

  // A checkpoint is due every kCheckpointFrames frames added to the log. While readers keep a
  // checkpoint from finishing, the log stays past the threshold: the commits that follow do not
  // each start another checkpoint (with its syncs), only every kCheckpointFrames of them.
  void Wake(int frames) {
    std::lock_guard lock(mutex_);
    if (frames < dueAt_ - kCheckpointFrames) dueAt_ = kCheckpointFrames;  // the log started over
    if (frames < dueAt_ || stopping_ || due_) return;
    dueAt_ = frames + kCheckpointFrames;
    due_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wakeUp_.notify_one();
  }

  void Run();
  void Checkpoint(std::unique_ptr<Connection>& own);

  std::function<std::unique_ptr<Connection>()> connect_;
  std::function<std::unique_ptr<Connection>()> acquire_;
  std::function<void(std::unique_ptr<Connection>)> release_;
  std::mutex mutex_;
  std::condition_variable wakeUp_;
  std::condition_variable finished_;  // a checkpoint ended
  bool due_ = false;
  int dueAt_ = kCheckpointFrames;  // the log size, in frames, at which the next checkpoint is due
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct Database::State {
  std::mutex mutex;
  std::condition_variable available;
  std::vector<std::unique_ptr<Connection>> idle;
  std::size_t open = 0;
  // Connections go to the waiting threads in the order they asked: a thread that gives its
  // connection back and asks again at once (a purge in batches) queues behind the others.
  std::uint64_t nextTicket = 0;
  std::uint64_t serving = 0;
  bool closed = false;
  CancelSender cancelSender;
  std::unique_ptr<Checkpointer> checkpointer;  // with checkpointInBackground
};

namespace {

// Connections of single-connection pools that this thread holds: asking again would wait forever.
thread_local std::vector<const Database*> heldSingleConnections;

const char* BackendName(Backend b) { return b == Backend::Sqlite ? "sqlite3" : "postgresql"; }

// A connection that cannot be opened is Unavailable: the server is away, or the file cannot be opened.
std::unique_ptr<Connection> Connect(const DatabaseSettings& settings) {
  auto c = std::make_unique<Connection>();
  try {
    c->session = std::make_unique<soci::session>(BackendName(settings.backend), settings.connectString);
    for (const std::string& statement : settings.initStatements) *c->session << statement;
  } catch (const soci::soci_error& e) {
    throw SqlError(e.what(), SqlErrorClass::Unavailable);
  }
  return c;
}

std::string HexDecode(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw Error("invalid hexadecimal byte text");
  };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
  return out;
}

// Storage for the bound values: the database library binds references, which must live until execution.
struct Bound {
  std::string text;
  long long integer = 0;
  double real = 0;
  int flag = 0;
  soci::indicator indicator = soci::i_ok;
};

void Bind(soci::statement& st, Backend backend, Bound& b, const SqlValue& v, const std::string& name) {
  if (std::holds_alternative<std::monostate>(v)) {
    b.indicator = soci::i_null;
    st.exchange(soci::use(b.text, b.indicator, name));
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    b.text = *s;
    st.exchange(soci::use(b.text, b.indicator, name));
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    b.integer = *i;
    st.exchange(soci::use(b.integer, b.indicator, name));
  } else if (const auto* d = std::get_if<double>(&v)) {
    b.real = *d;
    st.exchange(soci::use(b.real, b.indicator, name));
  } else if (const auto* f = std::get_if<bool>(&v)) {
    b.flag = *f ? 1 : 0;
    st.exchange(soci::use(b.flag, b.indicator, name));
  } else if (const auto* blob = std::get_if<entity::Blob>(&v)) {
    b.text = backend == Backend::Postgresql ? "\\x" + tool::HexEncode(blob->bytes) : blob->bytes;
    st.exchange(soci::use(b.text, b.indicator, name));
  }
}

class RowView final : public Row {
 public:
  explicit RowView(const soci::row& row) : row_(row) {
    names_.reserve(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) names_.push_back(row.get_properties(i).get_name());
  }
  std::size_t Size() const override { return row_.size(); }
  const std::string& Name(std::size_t i) const override { return names_[i]; }
  bool IsNull(std::size_t i) const override { return row_.get_indicator(i) == soci::i_null; }
  bool IsText(std::size_t i) const override { return Type(i) == soci::dt_string; }
  std::string Text(std::size_t i) const override {
    switch (Type(i)) {
      case soci::dt_string: return row_.get<std::string>(i);
      case soci::dt_integer: return std::to_string(row_.get<int>(i));
      case soci::dt_long_long: return std::to_string(row_.get<long long>(i));
      case soci::dt_unsigned_long_long: return std::to_string(row_.get<unsigned long long>(i));
      case soci::dt_double: return std::to_string(row_.get<double>(i));
      default: throw Error("unsupported column type of " + names_[i]);
    }
  }
  std::int64_t Int(std::size_t i) const override {
    switch (Type(i)) {
      case soci::dt_integer: return row_.get<int>(i);
      case soci::dt_long_long: return row_.get<long long>(i);
      case soci::dt_unsigned_long_long: return static_cast<std::int64_t>(row_.get<unsigned long long>(i));
      case soci::dt_double: return static_cast<std::int64_t>(row_.get<double>(i));
      case soci::dt_string: {
        const std::string s = row_.get<std::string>(i);
        if (s == "t" || s == "true") return 1;
        if (s == "f" || s == "false") return 0;
        std::size_t used = 0;
        const long long v = std::stoll(s, &used);
        if (used != s.size()) throw Error("column " + names_[i] + " holds no integer");
        return v;
      }
      default: throw Error("column " + names_[i] + " holds no integer");
    }
  }
  double Real(std::size_t i) const override {
    switch (Type(i)) {
      case soci::dt_double: return row_.get<double>(i);
      case soci::dt_string: return std::stod(row_.get<std::string>(i));
      default: return static_cast<double>(Int(i));
    }
  }
  std::string Bytes(std::size_t i) const override { return HexDecode(Text(i)); }

 private:
  soci::data_type Type(std::size_t i) const { return row_.get_properties(i).get_data_type(); }
  const soci::row& row_;
  std::vector<std::string> names_;
};

SqlErrorClass SqliteErrorClass(int extendedCode) {
  switch (extendedCode) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: return SqlErrorClass::UniqueViolation;
    case SQLITE_CONSTRAINT_FOREIGNKEY: return SqlErrorClass::ForeignKeyViolation;
    default: break;
  }
  const int primary = extendedCode & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return SqlErrorClass::Busy;
  if (primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) return SqlErrorClass::Unavailable;
  return SqlErrorClass::Other;
}

SqlErrorClass PostgresErrorClass(std::string_view sqlstate) {
  if (sqlstate == "23505") return SqlErrorClass::UniqueViolation;
  if (sqlstate == "23503") return SqlErrorClass::ForeignKeyViolation;
  // serialization failure, deadlock, lock not available
  if (sqlstate == "40001" || sqlstate == "40P01" || sqlstate == "55P03") return SqlErrorClass::Busy;
  // connection exceptions, insufficient resources (a full disk, too many connections), and the
  // server shutting down, crashed or starting
  if (sqlstate.starts_with("08") || sqlstate.starts_with("53") || sqlstate == "57P01" || sqlstate == "57P02" ||
      sqlstate == "57P03")
    return SqlErrorClass::Unavailable;
  return SqlErrorClass::Other;
}

// Runs f, turning the database library's PostgreSQL failures into SqlError. A failure that left
// the connection broken (the server went away mid-statement) is Unavailable whatever its text.
template <class F>
void OnPostgres(PGconn* connection, F&& f) {
  const auto classOf = [connection](SqlErrorClass c) {
    return c == SqlErrorClass::Other && PQstatus(connection) == CONNECTION_BAD ? SqlErrorClass::Unavailable : c;
  };
  try {
    f();
  } catch (const soci::postgresql_soci_error& e) {
    throw SqlError(e.what(), classOf(PostgresErrorClass(e.sqlstate())));
  } catch (const soci::soci_error& e) {
    throw SqlError(e.what(), classOf(SqlErrorClass::Other));
  }
}

// SQLite statements run on the connection's own handle: every integer keeps its 64 bits and every
// column its stored type (the database library would cut "integer" columns to 32 bits).

class SqliteRow final : public Row {
 public:
  explicit SqliteRow(sqlite3_stmt* st) : st_(st) {
    const int n = sqlite_api::sqlite3_column_count(st);
    names_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) names_.emplace_back(sqlite_api::sqlite3_column_name(st, i));
    values_.resize(names_.size());
    types_.resize(names_.size());
  }
  // The statement has stepped to a new row: its values, and the stored type of each, read once (a
  // value read as another type may change what SQLite reports for it afterwards). A value is read
  // through sqlite3_value_*, which skips the statement's checks that each sqlite3_column_* call
  // makes again; it stays valid until the next step, and only this connection's thread uses it.
  void Load() {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      values_[i] = sqlite_api::sqlite3_column_value(st_, static_cast<int>(i));
      types_[i] = sqlite_api::sqlite3_value_type(values_[i]);
    }
  }
  std::size_t Size() const override { return names_.size(); }
  const std::string& Name(std::size_t i) const override { return names_[i]; }
  bool IsNull(std::size_t i) const override { return types_[i] == SQLITE_NULL; }
  bool IsText(std::size_t i) const override { return types_[i] == SQLITE_TEXT; }
  std::string Text(std::size_t i) const override {
    switch (types_[i]) {
      case SQLITE_INTEGER: return std::to_string(Int(i));
      case SQLITE_FLOAT: return std::to_string(Real(i));
      default: {
        const auto* text = sqlite_api::sqlite3_value_text(values_[i]);
        const int bytes = sqlite_api::sqlite3_value_bytes(values_[i]);
        return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
      }
    }
  }
  std::int64_t Int(std::size_t i) const override {
    switch (types_[i]) {
      case SQLITE_INTEGER: return sqlite_api::sqlite3_value_int64(values_[i]);
      case SQLITE_FLOAT: return static_cast<std::int64_t>(sqlite_api::sqlite3_value_double(values_[i]));
      case SQLITE_TEXT: {
        const std::string s = Text(i);
        std::size_t used = 0;
        const long long v = std::stoll(s, &used);
        if (used != s.size()) throw Error("column " + names_[i] + " holds no integer");
        return v;
      }
      default: throw Error("column " + names_[i] + " holds no integer");
    }
  }
  double Real(std::size_t i) const override {
    if (types_[i] == SQLITE_TEXT) return std::stod(Text(i));
    return sqlite_api::sqlite3_value_double(values_[i]);
  }
  std::string Bytes(std::size_t i) const override { return HexDecode(Text(i)); }

 private:
  sqlite3_stmt* st_;
  std::vector<std::string> names_;
  std::vector<sqlite_api::sqlite3_value*> values_;
  std::vector<int> types_;
};

sqlite3* SqliteHandle(soci::session& session) {
  return static_cast<soci::sqlite3_session_backend*>(session.get_backend())->conn_;
}

PGconn* PostgresHandle(soci::session& session) {
  return static_cast<soci::postgresql_session_backend*>(session.get_backend())->conn_;
}

void Checkpointer::Run() {
  std::unique_ptr<Connection> own;
  std::unique_lock lock(mutex_);
  for (;;) {
    wakeUp_.wait(lock, [this] { return stopping_ || due_; });
    if (stopping_) return;
    lock.unlock();
    try {
      Checkpoint(own);
    } catch (const std::exception&) {
      own.reset();  // no connection, or the pool is closing: the next commit past the threshold tries again
    }
    lock.lock();
    due_ = false;
    finished_.notify_all();
  }
}

void Checkpointer::Checkpoint(std::unique_ptr<Connection>& own) {
  if (!own) own = connect_();
  // Rounds beside the writer until one finds little new to copy, so that the writer's wait below
  // covers only that little (and the sync), not what was committed during a long first round.
  int copiedBefore = 0;
  bool copiedAll = false;
  int logFrames = 0;
  for (int round = 0; round < kCopyRounds; ++round) {
    int copiedFrames = 0;
    const bool ok = sqlite_api::sqlite3_wal_checkpoint_v2(SqliteHandle(*own->session), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                                          &logFrames, &copiedFrames) == SQLITE_OK;
    copiedAll = ok && copiedFrames == logFrames;
    if (!ok || copiedFrames - copiedBefore <= kFramesLeftToTheWriter || logFrames >= kLogFramesCap) break;
    copiedBefore = copiedFrames;
  }
  // The log as the last round saw it is in the database file (and synced), and the log has not
  // outgrown the cap: no writer waits for this checkpoint. The next commit starts the log over by
  // itself if nothing was committed during that round and no reader is in the log; otherwise the
  // log grows on until a later checkpoint ends between two commits, or until it reaches the cap,
  // where the writer waits below for its restart.
  if (copiedAll && logFrames < kLogFramesCap) return;
  std::unique_ptr<Connection> writer = acquire_();
  sqlite3* db = SqliteHandle(*writer->session);
  int busyTimeoutMs = 0;
  sqlite_api::sqlite3_exec(
      db, "PRAGMA busy_timeout",
      [](void* out, int, char** values, char**) {
        if (values[0] != nullptr) *static_cast<int*>(out) = std::atoi(values[0]);
        return 0;
      },
      &busyTimeoutMs, nullptr);
  sqlite_api::sqlite3_busy_timeout(db, kReaderWaitMs);
  // Readers still in the log past the wait leave it partly copied (SQLITE_BUSY): tried again later.
  sqlite_api::sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  sqlite_api::sqlite3_busy_timeout(db, busyTimeoutMs);
  release_(std::move(writer));
}

[[noreturn]] void ThrowSqlite(sqlite3* db) {
  throw SqlError(sqlite_api::sqlite3_errmsg(db), SqliteErrorClass(sqlite_api::sqlite3_extended_errcode(db)));
}

// While it lives, the statements of the connection stop (SQLITE_INTERRUPT) once ctx has ended.
// A context that cannot end is not watched.
class SqliteInterrupt {
 public:
  SqliteInterrupt(sqlite3* db, const tool::Context& ctx) : db_(db), watched_(ctx.Token().stop_possible()) {
    if (watched_) sqlite_api::sqlite3_progress_handler(db_, kSteps, &Ended, const_cast<tool::Context*>(&ctx));
  }
  ~SqliteInterrupt() {
    if (watched_) sqlite_api::sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
  SqliteInterrupt(const SqliteInterrupt&) = delete;
  SqliteInterrupt& operator=(const SqliteInterrupt&) = delete;

 private:
  static constexpr int kSteps = 1000;  // virtual machine steps between two looks at the context
  static int Ended(void* ctx) { return static_cast<const tool::Context*>(ctx)->Done() ? 1 : 0; }
  sqlite3* db_;
  bool watched_;
};

// Runs a statement on SQLite, calling onRow (when given) for each row; gives the rows changed.
std::int64_t RunSqlite(Connection& connection, std::string_view sql, const Params& params,
                       const std::function<void(const Row&)>* onRow, const tool::Context& ctx) {
  CheckNotDone(ctx);
  sqlite3* db = SqliteHandle(*connection.session);
  const auto [text, values] = ExpandNamedParameters(sql, params);
  const std::optional<SqliteStatements::Lease> st = connection.statements.Lend(db, text);
  if (!st) ThrowSqlite(db);
  sqlite3_stmt* raw = st->Get();
  for (std::size_t k = 0; k < values.size(); ++k) {
    const int i = sqlite_api::sqlite3_bind_parameter_index(raw, (":p" + std::to_string(k + 1)).c_str());
    const SqlValue& v = values[k];
    int rc = SQLITE_OK;
    if (const auto* t = std::get_if<std::string>(&v)) rc = sqlite_api::sqlite3_bind_text(raw, i, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    else if (const auto* n = std::get_if<std::int64_t>(&v)) rc = sqlite_api::sqlite3_bind_int64(raw, i, *n);
    else if (const auto* d = std::get_if<double>(&v)) rc = sqlite_api::sqlite3_bind_double(raw, i, *d);
    else if (const auto* f = std::get_if<bool>(&v)) rc = sqlite_api::sqlite3_bind_int(raw, i, *f ? 1 : 0);
    else if (const auto* b = std::get_if<entity::Blob>(&v)) rc = sqlite_api::sqlite3_bind_blob(raw, i, b->bytes.data(), static_cast<int>(b->bytes.size()), SQLITE_TRANSIENT);
    else rc = sqlite_api::sqlite3_bind_null(raw, i);
    if (rc != SQLITE_OK) ThrowSqlite(db);
  }
  const SqliteInterrupt interrupt(db, ctx);
  std::optional<SqliteRow> row;
  for (;;) {
    const int rc = sqlite_api::sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_INTERRUPT && ctx.Done()) throw Error(serviceerror::ErrAborted);
    if (rc != SQLITE_ROW) ThrowSqlite(db);
    if (onRow == nullptr) continue;
    if (!row) row.emplace(raw);
    row->Load();
    (*onRow)(*row);
  }
  return sqlite_api::sqlite3_changes(db);
}

struct Prepared {
  std::vector<Bound> bound;
  soci::statement statement;
};

void Prepare(Prepared& p, Backend backend, std::string_view sql, const Params& params, soci::row* row) {
  auto [text, values] = ExpandNamedParameters(sql, params);
  p.bound.resize(values.size());
  if (row != nullptr) p.statement.exchange(soci::into(*row));
  for (std::size_t i = 0; i < values.size(); ++i) Bind(p.statement, backend, p.bound[i], values[i], "p" + std::to_string(i + 1));
  p.statement.alloc();
  p.statement.prepare(text);
  p.statement.define_and_bind();
}

// Runs f on a PostgreSQL connection; when ctx ends meanwhile, the server is asked to cancel the
// running statement (cancelSent is then set) and f's failure becomes ErrAborted. A context that
// cannot end is not watched.
template <class F>
void RunPostgres(soci::session& session, const tool::Context& ctx, CancelSender& sender, bool& cancelSent, F&& f) {
  PGconn* connection = PostgresHandle(session);
  if (!ctx.Token().stop_possible()) return OnPostgres(connection, f);
  CheckNotDone(ctx);
  const std::shared_ptr<PGcancel> cancel(PQgetCancel(connection), PQfreeCancel);
  if (!cancel)
    throw SqlError("sql: no cancel handle for the connection",
                   PQstatus(connection) == CONNECTION_BAD ? SqlErrorClass::Unavailable : SqlErrorClass::Other);
  std::exception_ptr failure;
  {
    const tool::Context::Callback onStop(ctx.Token(), [&] {
      cancelSent = true;
      sender.Send(cancel);
    });
    try {
      OnPostgres(connection, f);
    } catch (...) {
      failure = std::current_exception();
    }
  }  // the callback has ended here, if it ran
  if (failure == nullptr) return;
  if (cancelSent) throw Error(serviceerror::ErrAborted, failure);
  std::rethrow_exception(failure);
}

}  // namespace

Tx::Tx(std::shared_ptr<Database> db, std::unique_ptr<Connection> connection, bool transaction)
    : db_(std::move(db)), connection_(std::move(connection)), transaction_(transaction) {
  if (!transaction_) return;
  try {
    Control(Step::Begin);
  } catch (...) {
    db_->Release(std::move(connection_), false);
    throw;
  }
}

Tx::~Tx() {
  // A cancel request can reach the server after its statement ended and stop the next one: a
  // connection that was sent one is not given to anyone else.
  bool healthy = !cancelSent_ && !Broken();
  if (healthy && transaction_ && !done_) {
    try {
      // The database may have ended the transaction itself (a failed commit, some failed statements).
      if (InTransaction()) Control(Step::Rollback);
    } catch (...) {
      healthy = false;  // a connection that cannot roll back is not given to anyone else
    }
  }
  db_->Release(std::move(connection_), healthy);
}

// Done only once the commit succeeded: a failed commit leaves the transaction to the rollback.
void Tx::Commit() {
  if (!transaction_ || done_) return;
  const ChangeNote note(*db_);  // a failed commit may still have been applied
  Control(Step::Commit);
  done_ = true;
}

// A PostgreSQL connection whose server went away stays broken: it is closed, not given again.
bool Tx::Broken() {
  return GetBackend() == Backend::Postgresql && PQstatus(PostgresHandle(*connection_->session)) == CONNECTION_BAD;
}

bool Tx::InTransaction() {
  soci::session& session = *connection_->session;
  if (GetBackend() == Backend::Sqlite) return sqlite_api::sqlite3_get_autocommit(SqliteHandle(session)) == 0;
  return PQtransactionStatus(PostgresHandle(session)) != PQTRANS_IDLE;
}

void Tx::Control(Step step) {
  soci::session& session = *connection_->session;
  if (GetBackend() == Backend::Sqlite) {
    static constexpr const char* kText[] = {"BEGIN", "COMMIT", "ROLLBACK"};
    RunSqlite(*connection_, kText[static_cast<int>(step)], {}, nullptr, tool::Context::Background());
    return;
  }
  OnPostgres(PostgresHandle(session), [&] {
    if (step == Step::Begin) session.begin();
    else if (step == Step::Commit) session.commit();
    else session.rollback();
  });
}

Backend Tx::GetBackend() const { return db_->GetBackend(); }

Tx::ChangeNote::~ChangeNote() { db.NoteChange(); }

// A statement of a session commits on its own.
std::optional<Tx::ChangeNote> Tx::OwnStatementNote() const {
  if (transaction_) return std::nullopt;
  return std::optional<ChangeNote>(std::in_place, *db_);
}

std::int64_t Tx::Exec(std::string_view sql, const Params& params, const tool::Context& ctx) {
  soci::session& session = *connection_->session;
  const std::optional<ChangeNote> note = OwnStatementNote();
  if (GetBackend() == Backend::Sqlite) return RunSqlite(*connection_, sql, params, nullptr, ctx);
  std::int64_t changed = 0;
  RunPostgres(session, ctx, db_->state_->cancelSender, cancelSent_, [&] {
    Prepared p{{}, soci::statement(session)};
    Prepare(p, GetBackend(), sql, params, nullptr);
    p.statement.execute(true);
    changed = p.statement.get_affected_rows();
  });
  return changed;
}

namespace {
thread_local std::function<void(std::string_view, const Params&)> queryObserver;
}  // namespace

void ObserveQueries(std::function<void(std::string_view sql, const Params& params)> observer) {
  queryObserver = std::move(observer);
}

void Tx::Query(std::string_view sql, const Params& params, const std::function<void(const Row&)>& onRow,
               const tool::Context& ctx) {
  if (queryObserver) queryObserver(sql, params);
  soci::session& session = *connection_->session;
  const std::optional<ChangeNote> note = OwnStatementNote();
  if (GetBackend() == Backend::Sqlite) {
    RunSqlite(*connection_, sql, params, &onRow, ctx);
    return;
  }
  RunPostgres(session, ctx, db_->state_->cancelSender, cancelSent_, [&] {
    soci::row row;
    Prepared p{{}, soci::statement(session)};
    Prepare(p, GetBackend(), sql, params, &row);
    bool got = p.statement.execute(true);
    std::optional<RowView> view;
    while (got) {
      if (!view) view.emplace(row);
      onRow(*view);
      got = p.statement.fetch();
    }
  });
}

Database::Database(DatabaseSettings settings) : settings_(std::move(settings)), state_(std::make_unique<State>()) {}

Database::~Database() = default;

std::shared_ptr<Database> Database::Open(DatabaseSettings settings) {
  // SQLite counts its memory under one process-wide mutex by default, which every connection's
  // allocations then contend for; nothing here reads those counts. And it locks a connection's own
  // mutex in every call, while the pool lends each connection to one thread at a time. Only
  // possible before SQLite's first use in the process (a later call changes nothing).
  static const bool sqliteConfigured [[maybe_unused]] = [] {
    sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite_api::sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    return true;
  }();
  std::shared_ptr<Database> db(new Database(std::move(settings)));
  if (db->settings_.checkpointInBackground && db->settings_.backend == Backend::Sqlite) {
    Database* pool = db.get();  // lives longer than its checkpointer
    db->state_->checkpointer = std::make_unique<Checkpointer>(
        [pool] { return Connect(pool->settings_); }, [pool] { return pool->Acquire(); },
        [pool](std::unique_ptr<Connection> c) { pool->Release(std::move(c), true); });
  }
  db->state_->idle.push_back(db->NewConnection());
  db->state_->open = 1;
  return db;
}

std::unique_ptr<Connection> Database::NewConnection() {
  std::unique_ptr<Connection> c = Connect(settings_);
  if (state_->checkpointer) state_->checkpointer->Watch(SqliteHandle(*c->session));
  return c;
}

std::unique_ptr<Connection> Database::Acquire() {
  if (settings_.maxOpen == 1 &&
      std::find(heldSingleConnections.begin(), heldSingleConnections.end(), this) != heldSingleConnections.end())
    throw Error("this thread already holds the only connection of the writer pool: pass its transaction down");
  std::unique_lock lock(state_->mutex);
  const std::uint64_t ticket = state_->nextTicket++;
  state_->available.wait(lock, [&] {
    return state_->closed ||
           (ticket == state_->serving && (!state_->idle.empty() || state_->open < settings_.maxOpen));
  });
  if (state_->closed) throw Error("sql: database is closed");
  ++state_->serving;
  state_->available.notify_all();  // the next ticket may find a connection too
  std::unique_ptr<Connection> c;
  if (!state_->idle.empty()) {
    c = std::move(state_->idle.back());
    state_->idle.pop_back();
    c->fromPool = true;
  } else {
    ++state_->open;
    lock.unlock();
    try {
      c = NewConnection();
    } catch (...) {
      lock.lock();
      --state_->open;
      state_->available.notify_all();
      throw;
    }
  }
  if (settings_.maxOpen == 1) heldSingleConnections.push_back(this);
  return c;
}

void Database::Release(std::unique_ptr<Connection> connection, bool healthy) {
  if (settings_.maxOpen == 1) std::erase(heldSingleConnections, this);
  std::unique_lock lock(state_->mutex);
  if (healthy && !state_->closed) {
    state_->idle.push_back(std::move(connection));
  } else {
    --state_->open;
    lock.unlock();
    connection.reset();
    lock.lock();
  }
  state_->available.notify_all();
}

std::unique_ptr<Tx> Database::Begin() {
  for (;;) {
    auto c = Acquire();
    // A PostgreSQL connection that the server ended while it sat idle (a restart, an
    // administrator) fails at BEGIN, before anything of the transaction ran: it is dropped and the
    // next one taken, up to a new connection, whose failure is the answer.
    const bool another = c->fromPool && settings_.backend == Backend::Postgresql;
    try {
      return std::make_unique<Tx>(shared_from_this(), std::move(c), true);
    } catch (const SqlError&) {
      if (!another) throw;
    }
  }
}

void Database::AwaitCheckpoint() {
  if (state_->checkpointer) state_->checkpointer->Await();
}

std::unique_ptr<Tx> Database::Session() {
  auto c = Acquire();
  return std::make_unique<Tx>(shared_from_this(), std::move(c), false);
}

void Database::Close() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    idle.swap(state_->idle);
    state_->open -= idle.size();
  }
  state_->available.notify_all();
  if (state_->checkpointer) state_->checkpointer->Stop();
}

}  // namespace quarvel::store
