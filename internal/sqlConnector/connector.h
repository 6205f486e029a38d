#pragma once
// Connections to the target databases of SQL tasks: PostgreSQL through libpq, MySQL and MariaDB
// through MariaDB Connector/C, SQL Server (FreeTDS) and Oracle (the operator's Oracle driver)
// through ODBC. Only this folder includes the client libraries.
//
// Every wait of a connection (connect, ping, statement, each row) watches the caller's context:
// when it ends, the statement is cancelled on the server where the client can (PostgreSQL,
// ODBC), the connection is dropped, and the call throws serviceerror::ErrAborted.
// Errors name the engine, the host and the cause; they never hold a connection string or a
// password. A connection serves one thread at a time; Pool hands out connections to several.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/context.h"

namespace quarvel::sqlConnector {

enum class Engine { Mysql, Mariadb, Postgresql, Oracle, Mssql };

// An error that the server reported, with its error number (MySQL and MariaDB).
class ServerError : public Error {
 public:
  ServerError(std::string text, unsigned number) : Error(std::move(text)), number_(number) {}
  unsigned Number() const { return number_; }

 private:
  unsigned number_;
};

// Where to connect. database is the database name, or Oracle's service name.
struct Endpoint {
  std::string host;
  std::int64_t port = 0;
  std::string user;
  std::string password;
  std::string database;
};

// Receives the server's messages as log lines: kind "O" (informational) or "E" (warnings and
// errors); the text may hold several lines. Called on the connection's own thread.
using MessageSink = std::function<void(std::string_view kind, std::string_view text)>;

// A date-time cell, as RFC 3339 text with its offset.
struct TimeValue {
  std::string text;
  friend bool operator==(const TimeValue&, const TimeValue&) = default;
};
// A cell the client delivers as bytes (PostgreSQL bytea, binary columns).
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
using Value = std::variant<std::nullptr_t, std::int64_t, bool, double, TimeValue, std::string, Bytes>;

// A query argument.
using Param = std::variant<std::string, std::int64_t, bool>;

// A query whose ":name" parameters are cut out: texts[i] comes before names[i], and the last
// text after the last name. "::" stands for one literal colon, ":=" stays as it is.
struct NamedQuery {
  std::vector<std::string> texts;
  std::vector<std::string> names;
};
NamedQuery ParseNamedQuery(std::string_view sql);
// The arguments in the order of the query's names; a name the map lacks is an error.
std::vector<Param> BindNamedQuery(const NamedQuery& query, const std::map<std::string, Param>& args);

// Receives a result: the column names once, then each row in order.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual void Columns(std::vector<std::string> names) = 0;
  virtual void Row(std::vector<Value> values) = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Ping(const tool::Context& ctx) = 0;
  // The script as one request to the server, every result read and dropped.
  virtual void Execute(const tool::Context& ctx, const std::string& script) = 0;
  // Streams the result of the query with its arguments; an error in the middle of the rows throws.
  virtual void Query(const tool::Context& ctx, const NamedQuery& query, const std::vector<Param>& args,
                     RowReader& rows) = 0;
  // Oracle: the session's DBMS_OUTPUT lines, given to the sink; other engines have none.
  virtual void FlushOutput(const tool::Context&) {}
  // False once the connection failed in a way that leaves it unusable.
  virtual bool Usable() const = 0;
};

// Opens a connection, prepared the way the executors expect it: autocommit off on MySQL and
// MariaDB (several statements per request allowed), DBMS_OUTPUT enabled on Oracle. TLS is used
// when the server offers it. The sink may be empty.
std::unique_ptr<Connection> Connect(const tool::Context& ctx, Engine engine, const Endpoint& endpoint,
                                    const MessageSink& sink);

// The connections of one target database, as many as calls run at once. Each call borrows an idle connection (or opens a new one) and gives it back
// when it stays usable.
class Pool {
 public:
  // No connection yet: the first call opens one.
  Pool(Engine engine, Endpoint endpoint, MessageSink sink)
      : engine_(engine), endpoint_(std::move(endpoint)), sink_(std::move(sink)) {}
  // Opens a connection now and keeps it for the next call.
  void Connect(const tool::Context& ctx);

  void Ping(const tool::Context& ctx);
  void Execute(const tool::Context& ctx, const std::string& script);
  void Query(const tool::Context& ctx, const NamedQuery& query, const std::vector<Param>& args, RowReader& rows);
  // Reads DBMS_OUTPUT on the first connection, which ran the script.
  void FlushOutput(const tool::Context& ctx);

 private:
  std::unique_ptr<Connection> Borrow(const tool::Context& ctx);
  void GiveBack(std::unique_ptr<Connection> connection);
  void With(const tool::Context& ctx, const std::function<void(Connection&)>& work);

  const Engine engine_;
  const Endpoint endpoint_;
  const MessageSink sink_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;  // the most recently used last
};

// ---- The driver boundary of the ODBC engines, open to tests.

// "KEY=value;..." with every value that holds a separator or other special character braced
// ("}" doubled), so that no value adds a keyword.
std::string OdbcConnectionString(const std::vector<std::pair<std::string, std::string>>& keywords);
// The connection string of an engine through the registered ODBC driver of that name. SQL Server
// goes through "FreeTDS", Oracle through the operator's Oracle driver registered as "Oracle".
std::string OdbcConnectionStringOf(Engine engine, const Endpoint& endpoint, const std::string& driverName);
// An ODBC connection; engine Oracle also enables DBMS_OUTPUT. Errors name the engine and host only.
std::unique_ptr<Connection> ConnectOdbc(const tool::Context& ctx, Engine engine, const Endpoint& endpoint,
                                        const std::string& connectionString, const MessageSink& sink);
// A diagnostic record's text without the driver's "[vendor][component]" prefixes and trailing lines
// of the driver's own.
std::string OdbcMessageText(std::string_view text);
// The log line kind of a diagnostic record: "O" for SQL states of class 00 and 01 (information,
// warnings delivered as PRINT or RAISERROR below 11 by SQL Server), "E" otherwise.
std::string_view OdbcMessageKind(std::string_view sqlState);

// Reads DBMS_OUTPUT in chunks: fetch() gives the next lines (each ended by a line feed) and whether
// the server has no more. Lines go to the sink as "O" lines, empty ones dropped; after maxBytes a
// "C"-kind line says that the rest was not read.
void ReadDbmsOutput(const std::function<std::pair<std::string, bool>()>& fetch, std::size_t maxBytes,
                    const MessageSink& sink);

// The engine's name in error texts.
std::string_view EngineName(Engine engine);

}  // namespace quarvel::sqlConnector
