/*
 * Holds what the engine drivers share: waiting on a socket, date-time and message texts, named
 * parameters, ODBC connection strings and the pool. Connect picks the driver for the engine. Pool
 * runs its pings, scripts, queries and output reads through With, which borrows a connection,
 * hands it to the work and takes it back. ParseNamedQuery cuts a query into texts and names, and
 * BindNamedQuery puts the arguments in the order of those names, so the two must agree on
 * positions. The pool's mutex guards the idle list, not a connection in use.
 */
#include "internal/sqlConnector/connector.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/error.h"
#include "internal/sqlConnector/driver.h"

namespace quarvel::sqlConnector {
namespace {

// The dot counts as a name character, so ":t.id" is one parameter named "t.id".
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.';
}

// True for an empty text, so callers have to check the length themselves.
bool AllDigits(std::string_view text) {
  for (char c : text)
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

// An eventfd written when the context ends, for poll().
class ContextWake {
 public:
  explicit ContextWake(const tool::Context& ctx)
      : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), callback_(ctx.Token(), [this] { Wake(); }) {}
  ~ContextWake() {
    if (fd_ >= 0) ::close(fd_);
  }
  ContextWake(const ContextWake&) = delete;
  ContextWake& operator=(const ContextWake&) = delete;
  int Fd() const { return fd_; }

 private:
  void Wake() {
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  }
  // Must stay declared before callback_: members are initialised in declaration order, and the
  // callback writes to fd_.
  int fd_;
  tool::Context::Callback callback_;
};

}  // namespace

std::string_view EngineName(Engine engine) {
  switch (engine) {
    case Engine::Mysql:
      return "MySQL";
    case Engine::Mariadb:
      return "MariaDB";
    case Engine::Postgresql:
      return "PostgreSQL";
    case Engine::Oracle:
      return "Oracle";
    case Engine::Mssql:
      return "Microsoft SQL Server";
  }
  return "database";
}

// Only host and port are taken from the endpoint, which keeps user and password out of the text.
// Postgresql with host db1, port 5432 and cause "refused" gives "PostgreSQL at db1:5432: refused".
std::string ConnectionError(Engine engine, const Endpoint& endpoint, std::string_view cause) {
  return std::string(EngineName(engine)) + " at " + endpoint.host + ":" + std::to_string(endpoint.port) + ": " +
         std::string(cause);
}

// Returns true once the socket reports an event and false after timeoutMs without one; a negative
// timeout waits without limit, as in poll. The end of the context throws ErrAborted.
bool WaitSocket(const tool::Context& ctx, int fd, bool read, bool write, int timeoutMs) {
  // Registered before the first look at ctx, so that a context ending between that check and poll
  // still wakes poll through the eventfd.
  const ContextWake wake(ctx);
  for (;;) {
    if (ctx.Done()) throw Error(serviceerror::ErrAborted);
    pollfd fds[2] = {{fd, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0}, {wake.Fd(), POLLIN, 0}};
    const int n = ::poll(fds, wake.Fd() >= 0 ? 2 : 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("poll failed");
    // Looked at before the socket's result, so an ended context wins over data that is ready at
    // the same moment.
    if (ctx.Done()) throw Error(serviceerror::ErrAborted);
    if (n == 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Turns a date-time text into RFC 3339, or returns "" for a form it does not accept. "2024-01-02
// 03:04:05.1200+0530" becomes "2024-01-02T03:04:05.12+05:30"; a bare date becomes midnight with Z,
// and a time without an offset also gets Z.
std::string Rfc3339(std::string_view text) {
  // Date: YYYY-MM-DD, month and day not zero.
  if (text.size() < 10 || !AllDigits(text.substr(0, 4)) || text[4] != '-' || !AllDigits(text.substr(5, 2)) ||
      text[7] != '-' || !AllDigits(text.substr(8, 2)) || text.substr(5, 2) == "00" || text.substr(8, 2) == "00")
    return "";
  std::string out(text.substr(0, 10));
  if (text.size() == 10) return out + "T00:00:00Z";
  if ((text[10] != ' ' && text[10] != 'T') || text.size() < 19) return "";
  const std::string_view time = text.substr(11, 8);
  if (!AllDigits(time.substr(0, 2)) || time[2] != ':' || !AllDigits(time.substr(3, 2)) || time[5] != ':' ||
      !AllDigits(time.substr(6, 2)))
    return "";
  out += 'T';
  out += time;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest[0] == '.') {
    std::size_t digits = 1;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])) != 0) ++digits;
    std::string_view fraction = rest.substr(1, digits - 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    if (!fraction.empty()) out += "." + std::string(fraction);
    rest.remove_prefix(digits);
  }
  if (rest.empty()) return out + "Z";
  // Offset: +HH, +HH:MM or +HHMM.
  if (rest[0] != '+' && rest[0] != '-') return "";
  std::string hours(rest.substr(1, 2)), minutes = "00";
  if (hours.size() != 2 || !AllDigits(hours)) return "";
  std::string_view tail = rest.substr(3);
  if (!tail.empty() && tail[0] == ':') tail.remove_prefix(1);
  if (!tail.empty()) {
    if (tail.size() != 2 || !AllDigits(tail)) return "";
    minutes = std::string(tail);
  }
  if (hours == "00" && minutes == "00") return out + "Z";
  return out + rest[0] + hours + ":" + minutes;
}

// texts has one entry more than names throughout, starting with the empty one added first. "x :=
// :v" gives the texts "x := " and "" with the name "v"; a colon with no name character after it
// stays in the text.
NamedQuery ParseNamedQuery(std::string_view sql) {
  NamedQuery query;
  query.texts.emplace_back();
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
    if (c != ':' || next == '=') {
      query.texts.back() += c;
      if (c == ':') query.texts.back() += sql[++i];
      continue;
    }
    if (next == ':') {
      query.texts.back() += ':';
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < sql.size() && IsNameChar(sql[end])) ++end;
    if (end == i + 1) {
      query.texts.back() += c;
      continue;
    }
    query.names.emplace_back(sql.substr(i + 1, end - i - 1));
    query.texts.emplace_back();
    i = end - 1;
  }
  return query;
}

std::vector<Param> BindNamedQuery(const NamedQuery& query, const std::map<std::string, Param>& args) {
  std::vector<Param> bound;
  bound.reserve(query.names.size());
  // A name used twice is bound twice: the names a, b, a give three values, one for each gap
  // between the texts.
  for (const std::string& name : query.names) {
    const auto it = args.find(name);
    if (it == args.end()) throw Error("could not find name " + name + " in the query arguments");
    bound.push_back(it->second);
  }
  return bound;
}

// The value "a}b;c" for PWD comes out as "PWD={a}}b;c};", so its semicolon does not start a new
// keyword. An empty value is written as "{}".
std::string OdbcConnectionString(const std::vector<std::pair<std::string, std::string>>& keywords) {
  std::string out;
  for (const auto& [key, value] : keywords) {
    // Plain values stay plain (not every driver takes braces everywhere); any other is braced.
    if (!value.empty() && value.find_first_of("[]{}(),;?*=!@ \t'\"\\") == std::string::npos) {
      out += key + "=" + value + ";";
      continue;
    }
    out += key + "={";
    for (char c : value) {
      out += c;
      if (c == '}') out += '}';
    }
    out += "};";
  }
  return out;
}

std::string OdbcConnectionStringOf(Engine engine, const Endpoint& endpoint, const std::string& driverName) {
  const std::string port = std::to_string(endpoint.port);
  if (engine == Engine::Oracle)
    // Oracle's driver takes an Easy Connect identifier.
    return OdbcConnectionString({{"DRIVER", driverName},
                                 {"DBQ", "//" + endpoint.host + ":" + port + "/" + endpoint.database},
                                 {"UID", endpoint.user},
                                 {"PWD", endpoint.password}});
  std::vector<std::pair<std::string, std::string>> keywords = {
      {"DRIVER", driverName}, {"SERVER", endpoint.host},  {"PORT", port},
      {"DATABASE", endpoint.database}, {"UID", endpoint.user}, {"PWD", endpoint.password}};
  if (engine == Engine::Mssql) {
    // FreeTDS: TDS 7.4 (SQL Server 2012 and later), encrypted when the server offers it.
    keywords.emplace_back("TDS_Version", "7.4");
    keywords.emplace_back("Encryption", "request");
  }
  if (engine == Engine::Postgresql) keywords.emplace_back("SSLmode", "prefer");
  return OdbcConnectionString(keywords);
}

// "[FreeTDS][SQL Server]Bad name\n" becomes "Bad name". A bracket that is never closed ends the
// stripping and stays in the text.
std::string OdbcMessageText(std::string_view text) {
  while (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) break;
    text.remove_prefix(close + 1);
  }
  // psqlODBC adds its own line after the server's message.
  const std::size_t own = text.find(";\nError while executing the query");
  if (own != std::string_view::npos) text = text.substr(0, own);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return std::string(text);
}

std::string_view OdbcMessageKind(std::string_view sqlState) {
  return sqlState.substr(0, 2) == "00" || sqlState.substr(0, 2) == "01" ? "O" : "E";
}

// The limit is tested only between chunks: with maxBytes 10 and chunks of 6 bytes, two full chunks
// reach the sink before the notice. done is tested first, so output that ends with the chunk
// reaching the limit gets no notice.
void ReadDbmsOutput(const std::function<std::pair<std::string, bool>()>& fetch, std::size_t maxBytes,
                    const MessageSink& sink) {
  std::size_t read = 0;
  for (;;) {
    auto [chunk, done] = fetch();
    read += chunk.size();
    std::size_t start = 0;
    while (start < chunk.size()) {
      std::size_t end = chunk.find('\n', start);
      if (end == std::string::npos) end = chunk.size();
      if (end > start && sink) sink("O", std::string_view(chunk).substr(start, end - start));
      start = end + 1;
    }
    if (done) return;
    if (read >= maxBytes) {
      if (sink) sink("C", "DBMS_OUTPUT holds more than " + std::to_string(maxBytes) + " bytes: the rest was not read");
      return;
    }
  }
}

std::unique_ptr<Connection> Connect(const tool::Context& ctx, Engine engine, const Endpoint& endpoint,
                                    const MessageSink& sink) {
  switch (engine) {
    case Engine::Postgresql:
      return ConnectPostgresql(ctx, endpoint, sink);
    case Engine::Mysql:
    case Engine::Mariadb:
      return ConnectMariadb(ctx, engine, endpoint, sink);
    case Engine::Oracle:
    case Engine::Mssql:
      return ConnectOdbc(ctx, engine, endpoint,
                         OdbcConnectionStringOf(engine, endpoint, engine == Engine::Mssql ? "FreeTDS" : "Oracle"), sink);
  }
  throw Error("Unknown database type");
}

// ---- Pool

void Pool::Connect(const tool::Context& ctx) {
  // The qualified name reaches the free function; a plain Connect would find this member instead.
  // GiveBack then puts the new connection on the idle list for the next Borrow.
  GiveBack(sqlConnector::Connect(ctx, engine_, endpoint_, sink_));
}

// Takes the connection given back last. The lock is released before a new one is opened, so that a
// slow connect does not hold up other callers.
std::unique_ptr<Connection> Pool::Borrow(const tool::Context& ctx) {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  return sqlConnector::Connect(ctx, engine_, endpoint_, sink_);
}

void Pool::GiveBack(std::unique_ptr<Connection> connection) {
  // A connection that is no longer usable is destroyed with the parameter instead of entering
  // idle_, and a later Borrow opens a new one.
  if (!connection->Usable()) return;
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
}

void Pool::With(const tool::Context& ctx, const std::function<void(Connection&)>& work) {
  std::unique_ptr<Connection> connection = Borrow(ctx);
  try {
    work(*connection);
  } catch (...) {
    // A failed statement need not spoil the connection, so GiveBack decides whether to keep it;
    // the exception then goes on to the caller unchanged.
    GiveBack(std::move(connection));
    throw;
  }
  GiveBack(std::move(connection));
}

void Pool::Ping(const tool::Context& ctx) {
  With(ctx, [&](Connection& c) { c.Ping(ctx); });
}

void Pool::Execute(const tool::Context& ctx, const std::string& script) {
  With(ctx, [&](Connection& c) { c.Execute(ctx, script); });
}

void Pool::Query(const tool::Context& ctx, const NamedQuery& query, const std::vector<Param>& args, RowReader& rows) {
  With(ctx, [&](Connection& c) { c.Query(ctx, query, args, rows); });
}

void Pool::FlushOutput(const tool::Context& ctx) {
  With(ctx, [&](Connection& c) { c.FlushOutput(ctx); });
}

}  // namespace quarvel::sqlConnector
