// PostgreSQL through libpq, asynchronously so that every wait watches the context. The connection
// parameters go to libpq as keyword and value arrays: no value is ever parsed as a connection string.
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/error.h"
#include "internal/sqlConnector/driver.h"

namespace quarvel::sqlConnector {
namespace {

// Type oids of the catalog (pg_type.dat).
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
              kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700;

// A null pointer counts as an empty message. The newline libpq puts at the end is cut so that the
// text can sit inside a longer error.
std::string TrimmedMessage(const char* text) {
  std::string_view view = text != nullptr ? text : "";
  while (!view.empty() && (view.back() == '\n' || view.back() == ' ')) view.remove_suffix(1);
  return std::string(view);
}

// Both ways of sending a request ask for text results, so each case parses text: an int8 "42"
// becomes the integer 42 and a numeric "12.50" the double 12.5. A type without a case keeps the
// server's own spelling.
Value CellValue(const PGresult* result, int row, int column) {
  // Must come first: PQgetvalue gives an empty string for a null, which the cases below would read
  // as false or 0.
  if (PQgetisnull(result, row, column) != 0) return nullptr;
  const char* text = PQgetvalue(result, row, column);
  switch (PQftype(result, column)) {
    case kBool:
      return text[0] == 't';
    case kInt8:
    case kInt2:
    case kInt4:
    case kOid:
      return static_cast<std::int64_t>(std::strtoll(text, nullptr, 10));
    case kFloat4:
    case kFloat8:
    case kNumeric:
      return std::strtod(text, nullptr);
    case kDate:
    case kTimestamp:
    case kTimestampTz: {
      std::string time = Rfc3339(text);
      if (time.empty()) return std::string(text);  // infinity, dates before the common era
      return TimeValue{std::move(time)};
    }
    case kBytea: {
      std::size_t size = 0;
      // libpq allocates the decoded bytes, so they are copied and then released with PQfreemem.
      // The size is needed because the data may hold zero bytes: "\x4100" decodes to two bytes,
      // the second of them zero.
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
      if (bytes == nullptr) throw Error("Unable to read a bytea value");
      Bytes value{std::string(reinterpret_cast<const char*>(bytes), size)};
      PQfreemem(bytes);
      return value;
    }
    default:
      return std::string(text, static_cast<std::size_t>(PQgetlength(result, row, column)));
  }
}

// Owns one libpq connection that carries one request at a time. Open must succeed before a request
// is sent. Once usable_ turns false it stays so, and the owner has to replace the connection.
class PgConnection final : public Connection {
 public:
  PgConnection(const Endpoint& endpoint, MessageSink sink) : endpoint_(endpoint), sink_(std::move(sink)) {}
  ~PgConnection() override {
    if (conn_ != nullptr) PQfinish(conn_);
  }

  void Open(const tool::Context& ctx) {
    const std::string port = std::to_string(endpoint_.port);
    // libpq's default sslmode: TLS when the server offers it.
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", "client_encoding", nullptr};
    const char* values[] = {endpoint_.host.c_str(), port.c_str(),  endpoint_.user.c_str(), endpoint_.password.c_str(),
                            endpoint_.database.c_str(), "prefer", "UTF8",                 nullptr};
    // The 0 turns off the expansion of dbname, so a database named "host=other" stays a plain
    // name.
    conn_ = PQconnectStartParams(keys, values, 0);
    if (conn_ == nullptr) throw std::bad_alloc();
    // Set before the handshake goes on, so that notices sent during it arrive too. libpq keeps the
    // raw pointer, so the object must stay at this address as long as the connection lives.
    if (sink_) PQsetNoticeReceiver(conn_, &PgConnection::Notice, this);
    // libpq asks that the first wait be for a writable socket, as if PQconnectPoll had just
    // returned PGRES_POLLING_WRITING.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
      if (status == PGRES_POLLING_FAILED || PQstatus(conn_) == CONNECTION_BAD)
        throw Error(ConnectionError(Engine::Postgresql, endpoint_, TrimmedMessage(PQerrorMessage(conn_))));
      // The socket is asked for on each turn because libpq may open another one while connecting,
      // for instance for the host's next address.
      WaitSocket(ctx, PQsocket(conn_), status == PGRES_POLLING_READING, status == PGRES_POLLING_WRITING);
      status = PQconnectPoll(conn_);
    }
  }

  void Ping(const tool::Context& ctx) override { Execute(ctx, "SELECT 1"); }

  // PQsendQuery accepts several statements separated by semicolons, which the parameterised call
  // in Query does not. Any rows are read and dropped.
  void Execute(const tool::Context& ctx, const std::string& script) override {
    if (PQsendQuery(conn_, script.c_str()) == 0) Fail();
    Results(ctx, nullptr);
  }

  void Query(const tool::Context& ctx, const NamedQuery& query, const std::vector<Param>& args,
             RowReader& rows) override {
    // The texts surround the names, so there must be one more text than names: {"a = ", " AND b =
    // ", ""} with two names gives "a = $1 AND b = $2". The arguments must follow the order of the
    // names.
    std::string text = query.texts.front();
    for (std::size_t i = 0; i < query.names.size(); ++i) text += "$" + std::to_string(i + 1) + query.texts[i + 1];
    std::vector<std::string> texts;
    texts.reserve(args.size());
    for (const Param& arg : args) {
      if (const auto* s = std::get_if<std::string>(&arg)) texts.push_back(*s);
      else if (const auto* n = std::get_if<std::int64_t>(&arg)) texts.push_back(std::to_string(*n));
      else texts.push_back(std::get<bool>(arg) ? "true" : "false");
    }
    std::vector<const char*> values;
    // These pointers lead into texts, which must not change until the query has been sent.
    for (const std::string& t : texts) values.push_back(t.c_str());
    // No types are given, so the server infers each parameter's type from the statement. The last
    // 0 asks for text results, which CellValue relies on.
    if (PQsendQueryParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                          nullptr, 0) == 0)
      Fail();
    // Has to follow the send directly, before the first PQgetResult. Rows then arrive one by one
    // instead of the whole set being held in memory.
    PQsetSingleRowMode(conn_);
    Results(ctx, &rows);
  }

  bool Usable() const override { return usable_ && PQstatus(conn_) == CONNECTION_OK; }

 private:
  // Static because libpq takes a plain function pointer; self is the pointer given in Open. The
  // severity is read in its untranslated form, so the comparison works whatever language the
  // server writes in. A warning, or a missing severity, goes to "E".
  static void Notice(void* self, const PGresult* result) {
    const auto* c = static_cast<PgConnection*>(self);
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* message = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (message == nullptr) return;
    const std::string_view level = severity != nullptr ? severity : "";
    const bool info = level == "DEBUG" || level == "LOG" || level == "INFO" || level == "NOTICE";
    try {
      c->sink_(info ? "O" : "E", message);
    } catch (...) {
      // A log line that cannot be written never fails the statement.
    }
  }

  [[noreturn]] void Fail() {
    usable_ = false;
    throw Error(ConnectionError(Engine::Postgresql, endpoint_, TrimmedMessage(PQerrorMessage(conn_))));
  }

  // Waits until a result is ready without blocking past the context.
  void AwaitResult(const tool::Context& ctx) {
    // PQgetResult would block while libpq is busy, so input is consumed until a whole result is
    // there.
    while (PQisBusy(conn_) != 0) {
      try {
        WaitSocket(ctx, PQsocket(conn_), true, false);
      } catch (...) {
        // The server would otherwise go on running the statement after the caller has given up.
        Cancel();
        throw;
      }
      if (PQconsumeInput(conn_) == 0) Fail();
    }
  }

  // The cancel is only a request to the server, and its outcome is ignored. Results may still be
  // pending on the connection, hence usable_ is cleared first.
  void Cancel() {
    usable_ = false;
    PGcancel* cancel = PQgetCancel(conn_);
    if (cancel == nullptr) return;
    char error[256];
    PQcancel(cancel, error, sizeof error);
    PQfreeCancel(cancel);
  }

  // Reads every result of the request; the first error is thrown once all are read.
  void Results(const tool::Context& ctx, RowReader* rows) {
    // Errors are collected, not thrown inside the loop: libpq accepts no new command until
    // PQgetResult has returned null. A plain SQL error thus leaves the connection usable.
    std::string error;
    bool columnsSent = false;
    for (;;) {
      AwaitResult(ctx);
      PGresult* result = PQgetResult(conn_);
      if (result == nullptr) break;
      const ExecStatusType status = PQresultStatus(result);
      try {
        if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR) {
          if (error.empty()) {
            const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
            error = primary != nullptr ? primary : TrimmedMessage(PQresultErrorMessage(result));
          }
        } else if (rows != nullptr && error.empty() && (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK)) {
          const int columns = PQnfields(result);
          // In single-row mode three rows come as three one-row results and a closing
          // PGRES_TUPLES_OK with none. The flag keeps the names from being sent again, and an
          // empty set still gets its names from the closing result.
          if (!columnsSent) {
            std::vector<std::string> names;
            for (int i = 0; i < columns; ++i) names.emplace_back(PQfname(result, i));
            rows->Columns(std::move(names));
            columnsSent = true;
          }
          for (int r = 0; r < PQntuples(result); ++r) {
            std::vector<Value> values;
            values.reserve(static_cast<std::size_t>(columns));
            for (int i = 0; i < columns; ++i) values.push_back(CellValue(result, r, i));
            rows->Row(std::move(values));
          }
        }
      } catch (const std::exception& e) {
        // A failure of the reader or of a conversion is kept like a server error, so this result
        // is still cleared and the rest still read. No more rows are passed on after it.
        if (error.empty()) error = e.what();
      }
      PQclear(result);
    }
    if (!error.empty()) throw Error(error);
  }

  const Endpoint endpoint_;
  const MessageSink sink_;
  PGconn* conn_ = nullptr;
  bool usable_ = true;
};

}  // namespace

// If Open throws, the unique_ptr destroys the object, and its destructor closes the half-open
// connection.
std::unique_ptr<Connection> ConnectPostgresql(const tool::Context& ctx, const Endpoint& endpoint, const MessageSink& sink) {
  auto connection = std::make_unique<PgConnection>(endpoint, sink);
  connection->Open(ctx);
  return connection;
}

}  // namespace quarvel::sqlConnector
