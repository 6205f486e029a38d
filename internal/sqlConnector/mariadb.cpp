// MySQL and MariaDB through MariaDB Connector/C, with its non-blocking calls so that every wait
// watches the context. Several statements per request are allowed; query arguments are written
// into the text as literals escaped by the client for the connection's character set.
#include <mysql.h>
#include <sys/socket.h>

#include <cstdlib>
#include <functional>
#include <limits>

#include "internal/service/serviceerror/common.h"
#include "internal/sqlConnector/driver.h"

namespace quarvel::sqlConnector {
namespace {

// Talks to the server through the client library's pairs of start and cont calls. A start returns
// the events it needs, and Drive waits for them on the socket and resumes the call until nothing
// is left to wait for. Open sets the options, logs in and turns autocommit off. Execute and Query
// both end in Run, which sends one text and walks through its results, with ReadRows and CellValue
// turning the cells into values. Failures pass through Fail, and usable_ records whether the
// connection can go on, which also decides how results and the handle are released.
constexpr unsigned kBinaryCharset = 63;
// Client error numbers start here; lower ones come from the server.
constexpr unsigned kFirstClientError = 2000;

// Converts one cell from the text the server sent. The length is passed along because a cell may
// contain zero bytes; a null pointer is SQL NULL.
Value CellValue(const MYSQL_FIELD& field, const char* data, unsigned long length) {
  if (data == nullptr) return nullptr;
  const std::string text(data, length);
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: {
      // An unsigned value too large for int64 stays text: 18446744073709551615 is returned as a
      // string, while 9223372036854775807 still becomes an integer.
      if ((field.flags & UNSIGNED_FLAG) != 0 &&
          std::strtoull(text.c_str(), nullptr, 10) > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        return text;
      return static_cast<std::int64_t>(std::strtoll(text.c_str(), nullptr, 10));
    }
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return std::strtod(text.c_str(), nullptr);
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: {
      std::string time = Rfc3339(text);
      if (time.empty()) return text;  // the zero date
      return TimeValue{std::move(time)};
    }
    case MYSQL_TYPE_BIT:
      return Bytes{text};
    default:
      // Text and blob columns share the same type codes, and only the character set tells them
      // apart.
      if (field.charsetnr == kBinaryCharset) return Bytes{text};
      return text;
  }
}

class MariadbConnection final : public Connection {
 public:
  MariadbConnection(Engine engine, const Endpoint& endpoint) : engine_(engine), endpoint_(endpoint) {
    // Given null, mysql_init allocates the handle itself and returns null only when memory runs
    // out. The later mysql_close frees it.
    mysql_ = mysql_init(nullptr);
    if (mysql_ == nullptr) throw std::bad_alloc();
  }
  ~MariadbConnection() override {
    // A call left half-way (an abort) cannot be finished: the socket is shut first, so that closing
    // sends nothing and waits for nothing.
    if (!usable_ && mysql_get_socket(mysql_) >= 0) ::shutdown(mysql_get_socket(mysql_), SHUT_RDWR);
    mysql_close(mysql_);
  }

  // Must run once before any other call, and the options must be set before the connect starts.
  void Open(const tool::Context& ctx) {
    const my_bool off = 0;
    const unsigned long maxPacket = 64 * 1024 * 1024;
    // The start and cont calls work only on a handle with this option set.
    mysql_options(mysql_, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_options(mysql_, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
    // TLS when the server offers it, as libpq's sslmode=prefer.
    mysql_ssl_set(mysql_, nullptr, nullptr, nullptr, nullptr, nullptr);
    mysql_options(mysql_, MYSQL_OPT_SSL_ENFORCE, &off);
    mysql_options(mysql_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
    MYSQL* result = nullptr;
    // A port outside 1 to 65535, such as 0 or 70000, is passed as 0, which makes the library use
    // its default port.
    const unsigned port = endpoint_.port > 0 && endpoint_.port <= 65535 ? static_cast<unsigned>(endpoint_.port) : 0;
    // The host, user and password pointers must stay valid while the call is suspended; they point
    // into endpoint_, which lives as long as the connection.
    Drive(ctx, mysql_real_connect_start(&result, mysql_, endpoint_.host.c_str(), endpoint_.user.c_str(),
                                        endpoint_.password.c_str(), endpoint_.database.c_str(), port, nullptr,
                                        CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS),
          [&](int ready) { return mysql_real_connect_cont(&result, mysql_, ready); });
    if (result == nullptr) Fail();
    // From here on, changes stay pending until a COMMIT and are lost if the connection closes
    // first.
    Execute(ctx, "set autocommit=0");
  }

  void Ping(const tool::Context& ctx) override {
    int error = 0;
    Drive(ctx, mysql_ping_start(&error, mysql_), [&](int ready) { return mysql_ping_cont(&error, mysql_, ready); });
    if (error != 0) Fail();
  }

  void Execute(const tool::Context& ctx, const std::string& script) override {
    Run(ctx, script, nullptr);
  }

  // Writes each argument between the pieces of the query: the texts "select " and " + 1" with the
  // argument 41 give "select 41 + 1". The arguments must be in the order of the parameters, as
  // BindNamedQuery returns them.
  void Query(const tool::Context& ctx, const NamedQuery& query, const std::vector<Param>& args,
             RowReader& rows) override {
    std::string text = query.texts.front();
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (const auto* s = std::get_if<std::string>(&args[i])) {
        // Escaping can double each byte and adds a terminator, so "a'b" gets room for 7
        // characters; the resize then cuts it to the 4 that were written.
        std::string escaped(s->size() * 2 + 1, '\0');
        escaped.resize(mysql_real_escape_string(mysql_, escaped.data(), s->data(), s->size()));
        text += "'" + escaped + "'";
      } else if (const auto* n = std::get_if<std::int64_t>(&args[i])) {
        text += std::to_string(*n);
      } else {
        text += std::get<bool>(args[i]) ? "TRUE" : "FALSE";
      }
      text += query.texts[i + 1];
    }
    Run(ctx, text, &rows);
  }

  bool Usable() const override { return usable_; }

 private:
  [[noreturn]] void Fail() {
    const unsigned number = mysql_errno(mysql_);
    const std::string text = ConnectionError(engine_, endpoint_, mysql_error(mysql_));
    // A client-side error, or none recorded, means the link itself is in doubt. A server error
    // such as 1045 leaves the connection usable and is thrown with its number.
    if (number == 0 || number >= kFirstClientError) usable_ = false;
    if (number != 0 && number < kFirstClientError) throw ServerError(text, number);
    throw Error(text);
  }

  // Runs a non-blocking call to its end: status is what the start (then each continuation) asked
  // to wait for.
  void Drive(const tool::Context& ctx, int status, const std::function<int(int)>& resume) {
    while (status != 0) {
      // The library asks for a time limit only when it sets the timeout bit; otherwise the wait
      // ends with the socket or the context.
      const int timeout = (status & MYSQL_WAIT_TIMEOUT) != 0 ? static_cast<int>(mysql_get_timeout_value_ms(mysql_)) : -1;
      bool ready = false;
      try {
        ready = WaitSocket(ctx, mysql_get_socket(mysql_), (status & MYSQL_WAIT_READ) != 0,
                           (status & MYSQL_WAIT_WRITE) != 0, timeout);
      } catch (...) {
        // The library call is left suspended and no other may start on this handle, so the
        // connection is given up.
        usable_ = false;
        throw;
      }
      // The call is told either that the events it asked for have come or that the time ran out.
      status = resume(ready ? status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE) : MYSQL_WAIT_TIMEOUT);
    }
  }

  // Sends the text and reads every result; rows go to the reader (the first result set only).
  void Run(const tool::Context& ctx, const std::string& text, RowReader* rows) {
    int error = 0;
    Drive(ctx, mysql_real_query_start(&error, mysql_, text.data(), text.size()),
          [&](int ready) { return mysql_real_query_cont(&error, mysql_, ready); });
    if (error != 0) Fail();
    // One text may hold several statements. Their results must be read to the end, or the next
    // command would be refused as out of order.
    for (bool first = true;; first = false) {
      MYSQL_RES* result = mysql_use_result(mysql_);
      if (result != nullptr) ReadRows(ctx, result, first ? rows : nullptr);
      else if (mysql_field_count(mysql_) != 0) Fail();
      int more = 0;
      Drive(ctx, mysql_next_result_start(&more, mysql_), [&](int ready) { return mysql_next_result_cont(&more, mysql_, ready); });
      // next_result gives 0 for another result, -1 for none and a positive value when a later
      // statement failed.
      if (more > 0) Fail();
      if (more < 0) return;
    }
  }

  void ReadRows(const tool::Context& ctx, MYSQL_RES* result, RowReader* rows) {
    // Releases the result however the function ends, also when the reader or Fail throws.
    struct Free {
      MYSQL_RES* result;
      MariadbConnection& c;
      ~Free() {
        // Reads what is left of the rows on a usable connection; a dropped one has nothing to read.
        if (!c.usable_) {
          if (mysql_get_socket(c.mysql_) >= 0) ::shutdown(mysql_get_socket(c.mysql_), SHUT_RDWR);
          mysql_free_result(result);
          return;
        }
        int status = mysql_free_result_start(result);
        while (status != 0) {
          // The background context is used because the caller's may already be cancelled, and an
          // exception leaving a destructor would end the program.
          const bool ready = WaitSocket(tool::Context::Background(), mysql_get_socket(c.mysql_), true, false, 10000);
          status = mysql_free_result_cont(result, ready ? MYSQL_WAIT_READ : MYSQL_WAIT_TIMEOUT);
        }
      }
    } free{result, *this};
    const unsigned columns = mysql_num_fields(result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    if (rows != nullptr) {
      std::vector<std::string> names;
      for (unsigned i = 0; i < columns; ++i) names.emplace_back(fields[i].name, fields[i].name_length);
      rows->Columns(std::move(names));
    }
    for (;;) {
      MYSQL_ROW row = nullptr;
      Drive(ctx, mysql_fetch_row_start(&row, result), [&](int ready) { return mysql_fetch_row_cont(&row, result, ready); });
      if (row == nullptr) {
        // A null row means either the end or a failure, and only the error number tells which.
        if (mysql_errno(mysql_) != 0) Fail();
        return;
      }
      // Without a reader the rows are still fetched, which empties the result for the next one.
      if (rows == nullptr) continue;
      // The lengths belong to the current row, so they are fetched again for each one.
      const unsigned long* lengths = mysql_fetch_lengths(result);
      std::vector<Value> values;
      values.reserve(columns);
      for (unsigned i = 0; i < columns; ++i) values.push_back(CellValue(fields[i], row[i], lengths[i]));
      rows->Row(std::move(values));
    }
  }

  const Engine engine_;
  const Endpoint endpoint_;
  MYSQL* mysql_ = nullptr;
  bool usable_ = true;
};

}  // namespace

std::unique_ptr<Connection> ConnectMariadb(const tool::Context& ctx, Engine engine, const Endpoint& endpoint,
                                           const MessageSink&) {
  // The handle is owned before Open runs, so a failed login still closes it.
  auto connection = std::make_unique<MariadbConnection>(engine, endpoint);
  connection->Open(ctx);
  return connection;
}

}  // namespace quarvel::sqlConnector
