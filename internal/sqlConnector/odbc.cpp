// SQL Server and Oracle through unixODBC. A running statement is cancelled with SQLCancel from the
// context's callback; the login waits at most until the context's deadline.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "internal/service/serviceerror/common.h"
#include "internal/sqlConnector/driver.h"

namespace quarvel::sqlConnector {
namespace {

// The process's ODBC environment, made once and kept.
SQLHENV Environment() {
  // A function-local static is initialised once, even when several threads connect together. A
  // failure is kept as null too, so later calls throw again without another attempt.
  static const SQLHENV env = []() -> SQLHENV {
    SQLHENV e = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) return nullptr;
    // The ODBC version must be set before a connection handle is allocated from the environment.
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  if (env == nullptr) throw Error("Unable to set up ODBC");
  return env;
}

struct Diagnostic {
  std::string state;
  std::string text;
};

// Collects the records of the last call on the handle. The next ODBC call on that handle discards
// them, so this must come first after a result worth reporting.
std::vector<Diagnostic> Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<Diagnostic> out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[4096];
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length))) break;
    // The driver reports the full length even when it had to cut the text: a message of 5000 bytes
    // gives 4095 here, the buffer without its terminator.
    const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), sizeof text - 1);
    out.push_back({reinterpret_cast<const char*>(state), OdbcMessageText(std::string_view(reinterpret_cast<const char*>(text), size))});
  }
  return out;
}

// The first error record's text, else the first record's.
std::string ErrorText(const std::vector<Diagnostic>& records) {
  // Warnings can stand before the error that made the call fail, so the first record is only the
  // fallback.
  for (const Diagnostic& d : records)
    if (OdbcMessageKind(d.state) == "E") return d.text;
  return records.empty() ? "unknown ODBC error" : records.front().text;
}

constexpr const char* kDbmsOutputEnable = "begin dbms_output.enable(null); end;";
// Lines up to the room of one text bind; a line that no longer fits comes back as carry.
constexpr const char* kDbmsOutputRead =
    "declare l varchar2(32767); st integer := 0; buf varchar2(32767); carry varchar2(32767); "
    "begin loop dbms_output.get_line(l, st); exit when st = 1; "
    "if l is not null then if nvl(lengthb(buf), 0) + lengthb(l) + 1 > 32767 then carry := l; exit; end if; "
    "buf := buf || l || chr(10); end if; end loop; ? := st; ? := buf; ? := carry; end;";
constexpr std::size_t kDbmsOutputMaxBytes = 16 * 1024 * 1024;

// Owns one statement handle, so it is freed on exceptions too. Copying is forbidden because two
// owners would free the same handle.
class Statement {
 public:
  explicit Statement(SQLHDBC dbc) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) throw Error("Unable to allocate an ODBC statement");
  }
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT Handle() const { return stmt_; }

 private:
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

class OdbcConnection final : public Connection {
 public:
  OdbcConnection(Engine engine, const Endpoint& endpoint, MessageSink sink)
      : engine_(engine), endpoint_(endpoint), sink_(std::move(sink)) {}
  ~OdbcConnection() override {
    // ODBC requires the disconnect before the handle is freed. After a failed login there is only
    // a handle to free.
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }

  // Runs once before any statement. Without a deadline in the context, the driver's own login
  // timeout applies.
  void Open(const tool::Context& ctx, const std::string& connectionString) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &dbc_))) throw Error("Unable to allocate an ODBC connection");
    if (const auto deadline = ctx.Deadline()) {
      // The timeout counts whole seconds, and 0 would mean no limit. So 300 ms are rounded up to
      // 1, and a deadline already passed gives 1 as well.
      const auto left = std::chrono::ceil<std::chrono::seconds>(*deadline - tool::Context::Clock::now()).count();
      SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(std::max<std::int64_t>(1, left)), 0);
    }
    // The last chance to stop early, because the login below blocks and has no cancel callback.
    if (ctx.Done()) throw Error(serviceerror::ErrAborted);
    // ODBC takes the text through a non-const pointer, hence the copy.
    std::string text = connectionString;
    const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                          nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) throw Error(ConnectionError(engine_, endpoint_, ErrorText(Diagnostics(SQL_HANDLE_DBC, dbc_))));
    connected_ = true;
    // Oracle drops DBMS_OUTPUT lines while the package is disabled, so it is enabled for the
    // session before the caller's first statement.
    if (engine_ == Engine::Oracle) Execute(ctx, kDbmsOutputEnable);
  }

  // A query without a table does not work on every Oracle release, so it selects from dual there.
  void Ping(const tool::Context& ctx) override { Execute(ctx, engine_ == Engine::Oracle ? "select 1 from dual" : "select 1"); }

  void Execute(const tool::Context& ctx, const std::string& script) override {
    Statement stmt(dbc_);
    Run(ctx, stmt.Handle(), script, nullptr);
  }

  void Query(const tool::Context& ctx, const NamedQuery& query, const std::vector<Param>& args,
             RowReader& rows) override {
    std::string text = query.texts.front();
    // Each parameter becomes a question mark: the texts "select " and " + 1" give "select ? + 1".
    // The values travel separately through the bindings below.
    for (std::size_t i = 0; i < query.names.size(); ++i) text += "?" + query.texts[i + 1];
    Statement stmt(dbc_);
    // The bound values must live until the statement ran.
    std::vector<SQLLEN> lengths(args.size());
    // Sized in advance, because the bindings keep the addresses of the elements and a growing
    // vector would move them.
    std::vector<std::int64_t> integers(args.size());
    std::vector<unsigned char> booleans(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      // ODBC numbers parameters from 1.
      const auto number = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      if (const auto* s = std::get_if<std::string>(&args[i])) {
        lengths[i] = static_cast<SQLLEN>(s->size());
        // Strings are bound in place, so args must stay unchanged until Run returns. An empty
        // string gets column size 1, since 0 is not a valid size for many drivers; its real
        // length, 0, is in lengths[i].
        rc = SQLBindParameter(stmt.Handle(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                              std::max<SQLULEN>(1, s->size()), 0, const_cast<char*>(s->data()), lengths[i], &lengths[i]);
      } else if (const auto* n = std::get_if<std::int64_t>(&args[i])) {
        integers[i] = *n;
        rc = SQLBindParameter(stmt.Handle(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &integers[i], 0,
                              nullptr);
      } else {
        booleans[i] = std::get<bool>(args[i]) ? 1 : 0;
        rc = SQLBindParameter(stmt.Handle(), number, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 0, 0, &booleans[i], 0, nullptr);
      }
      if (!SQL_SUCCEEDED(rc)) throw Error(ErrorText(Diagnostics(SQL_HANDLE_STMT, stmt.Handle())));
    }
    Run(ctx, stmt.Handle(), text, &rows);
  }

  // Failing to read the output must not turn a statement that succeeded into a failed one, so the
  // error becomes a "C" message. After an abort, usable_ has still been cleared by Fail.
  void FlushOutput(const tool::Context& ctx) override {
    if (engine_ != Engine::Oracle || !sink_) return;
    try {
      ReadDbmsOutput([&] { return ReadDbmsOutputChunk(ctx); }, kDbmsOutputMaxBytes, sink_);
    } catch (const std::exception& e) {
      sink_("C", std::string("Unable to read DBMS_OUTPUT: ") + e.what());
    }
  }

  bool Usable() const override { return usable_; }

 private:
  // Runs the reading block once and returns its text, with a flag telling whether the server had
  // no more lines.
  std::pair<std::string, bool> ReadDbmsOutputChunk(const tool::Context& ctx) {
    Statement stmt(dbc_);
    SQLINTEGER status = 0;
    // Room for the 32767 bytes of the largest PL/SQL text and a terminator.
    std::string buffer(32768, '\0'), carry(32768, '\0');
    SQLLEN statusLength = 0, bufferLength = 0, carryLength = 0;
    SQLBindParameter(stmt.Handle(), 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &status, 0, &statusLength);
    SQLBindParameter(stmt.Handle(), 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 32767, 0, buffer.data(),
                     static_cast<SQLLEN>(buffer.size()), &bufferLength);
    SQLBindParameter(stmt.Handle(), 3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 32767, 0, carry.data(),
                     static_cast<SQLLEN>(carry.size()), &carryLength);
    Run(ctx, stmt.Handle(), kDbmsOutputRead, nullptr);
    // Turns the length the driver reported into a usable size: NULL counts as empty, and nothing
    // exceeds the buffer without its terminator.
    const auto size = [](SQLLEN length, const std::string& text) {
      return length == SQL_NULL_DATA || length < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length), text.size() - 1);
    };
    buffer.resize(size(bufferLength, buffer));
    carry.resize(size(carryLength, carry));
    // The server has already removed this line from its queue, so it would be lost if not added
    // here. With 32760 bytes collected, a line of 10 needs 32771, over the limit of 32767, and
    // comes back as carry.
    if (!carry.empty()) buffer += carry + "\n";
    // With a carry the block stopped early, so another chunk has to be asked for.
    return {buffer, status == 1 && carry.empty()};
  }

  void Report(SQLHSTMT stmt) {
    if (!sink_) return;
    for (const Diagnostic& d : Diagnostics(SQL_HANDLE_STMT, stmt)) sink_(OdbcMessageKind(d.state), d.text);
  }

  // Runs the text and reads every result; the server's messages go to the sink as they come,
  // errors too, and the first error is thrown.
  void Run(const tool::Context& ctx, SQLHSTMT stmt, const std::string& text, RowReader* rows) {
    // Registered before the statement starts and removed when Run ends. The callers free the
    // statement only after that, so the callback cannot meet a freed handle.
    const tool::Context::Callback cancel(ctx.Token(), [stmt] { SQLCancel(stmt); });
    std::string copy = text;
    SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(copy.data()), SQL_NTS);
    for (bool first = true;; first = false) {
      if (rc == SQL_NO_DATA) return;  // a statement that changed no row
      if (!SQL_SUCCEEDED(rc)) Fail(ctx, stmt);
      // Must come before the next call on the statement, which would discard the messages.
      if (rc == SQL_SUCCESS_WITH_INFO) Report(stmt);
      SQLSMALLINT columns = 0;
      SQLNumResultCols(stmt, &columns);
      if (columns > 0) ReadRows(ctx, stmt, columns, first ? rows : nullptr);
      // A failure here belongs to a later statement and is handled at the top of the loop.
      rc = SQLMoreResults(stmt);
      if (rc == SQL_NO_DATA) return;
    }
  }

  [[noreturn]] void Fail(const tool::Context& ctx, SQLHSTMT stmt) {
    const std::vector<Diagnostic> records = Diagnostics(SQL_HANDLE_STMT, stmt);
    // A cancelled statement comes back as an ordinary ODBC error, so the context is asked. An
    // abort is thrown as such, sends nothing to the sink and gives up the connection.
    if (ctx.Done()) {
      usable_ = false;
      throw Error(serviceerror::ErrAborted);
    }
    if (sink_)
      for (const Diagnostic& d : records) sink_(OdbcMessageKind(d.state), d.text);
    throw Error(ErrorText(records));
  }

  void ReadRows(const tool::Context& ctx, SQLHSTMT stmt, SQLSMALLINT columns, RowReader* rows) {
    std::vector<SQLSMALLINT> types(static_cast<std::size_t>(columns));
    std::vector<std::string> names;
    // The types are kept because Cell chooses the conversion by them for each row.
    for (SQLSMALLINT i = 0; i < columns; ++i) {
      SQLCHAR name[512];
      SQLSMALLINT nameLength = 0, nullable = 0, digits = 0;
      SQLULEN size = 0;
      SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &nameLength, &types[static_cast<std::size_t>(i)],
                     &size, &digits, &nullable);
      // A name longer than the buffer is cut to 511 bytes.
      names.emplace_back(reinterpret_cast<const char*>(name),
                         std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(nameLength, 0)), sizeof name - 1));
    }
    if (rows != nullptr) rows->Columns(std::move(names));
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) return;
      if (!SQL_SUCCEEDED(rc)) Fail(ctx, stmt);
      // Rows without a reader are fetched all the same, so an error that arises among them still
      // reaches Fail.
      if (rows == nullptr) continue;
      std::vector<Value> values;
      // The cells are read from left to right, because many drivers do not let SQLGetData go back
      // to an earlier column.
      for (SQLSMALLINT i = 0; i < columns; ++i) values.push_back(Cell(stmt, static_cast<SQLUSMALLINT>(i + 1), types[static_cast<std::size_t>(i)]));
      rows->Row(std::move(values));
    }
  }

  // One cell, read by the column's SQL type.
  Value Cell(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type) {
    SQLLEN indicator = 0;
    switch (type) {
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT: {
        std::int64_t v = 0;
        SQLGetData(stmt, column, SQL_C_SBIGINT, &v, 0, &indicator);
        // NULL shows only in the indicator; v would still be 0.
        if (indicator == SQL_NULL_DATA) return nullptr;
        return v;
      }
      case SQL_BIT: {
        unsigned char v = 0;
        SQLGetData(stmt, column, SQL_C_BIT, &v, 0, &indicator);
        if (indicator == SQL_NULL_DATA) return nullptr;
        return v != 0;
      }
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_NUMERIC:
      case SQL_DECIMAL: {
        double v = 0;
        SQLGetData(stmt, column, SQL_C_DOUBLE, &v, 0, &indicator);
        if (indicator == SQL_NULL_DATA) return nullptr;
        return v;
      }
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY: {
        std::string bytes;
        if (!ReadLong(stmt, column, SQL_C_BINARY, bytes)) return nullptr;
        return Bytes{std::move(bytes)};
      }
      // Other types are read as text. A date or time that Rfc3339 cannot convert is returned just
      // as the driver wrote it.
      default: {
        std::string text;
        if (!ReadLong(stmt, column, SQL_C_CHAR, text)) return nullptr;
        if (type == SQL_TYPE_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_DATETIME) {
          std::string time = Rfc3339(text);
          if (!time.empty()) return TimeValue{std::move(time)};
        }
        return text;
      }
    }
  }

  // Reads a value of any length in parts; false for NULL.
  static bool ReadLong(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, std::string& out) {
    char part[8192];
    for (;;) {
      SQLLEN indicator = 0;
      const SQLRETURN rc = SQLGetData(stmt, column, cType, part, sizeof part, &indicator);
      // The previous part ended exactly with the value, so out is already complete.
      if (rc == SQL_NO_DATA) return true;
      if (!SQL_SUCCEEDED(rc)) throw Error(ErrorText(Diagnostics(SQL_HANDLE_STMT, stmt)));
      if (indicator == SQL_NULL_DATA) return false;
      // Character data gets a terminator in each part, leaving 8191 usable bytes of the 8192;
      // binary data uses the full part.
      const std::size_t room = cType == SQL_C_CHAR ? sizeof part - 1 : sizeof part;
      // The indicator counts the bytes left before this call. For a text of 20000 bytes it is
      // 20000, 11809 and then 3618; the first two calls add 8191 bytes each, and the third fits
      // and ends the loop. When the driver does not know the total, the part is taken as full.
      const bool whole = indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) <= room;
      out.append(part, whole ? static_cast<std::size_t>(indicator) : room);
      if (whole) return true;
    }
  }

  const Engine engine_;
  const Endpoint endpoint_;
  const MessageSink sink_;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  // Set only after a successful login, so that the destructor knows whether there is a session to
  // end.
  bool connected_ = false;
  bool usable_ = true;
};

}  // namespace

std::unique_ptr<Connection> ConnectOdbc(const tool::Context& ctx, Engine engine, const Endpoint& endpoint,
                                        const std::string& connectionString, const MessageSink& sink) {
  // Owned before Open, so a failed login still frees the handle.
  auto connection = std::make_unique<OdbcConnection>(engine, endpoint, sink);
  connection->Open(ctx, connectionString);
  return connection;
}

}  // namespace quarvel::sqlConnector
