// The engines run for real against the test servers (PostgreSQL, MariaDB, and PostgreSQL through
// Debian's ODBC driver); outside `make test` without them, those tests skip and say so.
#include "internal/sqlConnector/connector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "internal/service/serviceerror/common.h"
#include "internal/sqlConnector/driver.h"
#include "internal/sqlConnector/silent_server_testing.h"

namespace quarvel::sqlConnector {
namespace {

using namespace std::chrono_literals;

// Checks the connector from two sides. The text functions (parameter splitting, time conversion,
// ODBC strings and diagnostics, output chunks) run against tables of input and expected result,
// with no server. The engine tests take an Endpoint from the environment, connect, and push
// statements through Execute and Query, while Collected gathers the rows and Lines the messages.
// ExpectAbortEnds is the shared abort check, with a second thread that cancels the context of a
// running statement. Server tests drop and recreate the objects they use, so an earlier broken run
// does not disturb them.
struct Collected : RowReader {
  std::vector<std::string> names;
  std::vector<std::vector<Value>> rows;
  void Columns(std::vector<std::string> n) override { names = std::move(n); }
  // Rows are kept as they arrive, so those delivered before a failing Query can still be counted
  // afterwards.
  void Row(std::vector<Value> v) override { rows.push_back(std::move(v)); }
};

// Turns each message into one string, kind first: kind "O" with text "first" is stored as "O
// first".
struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The sink holds a pointer to this object, so a Lines must outlive the connection that uses it.
  // The tests declare it before the connection, which destroys it after.
  MessageSink Sink() {
    return [this](std::string_view kind, std::string_view text) {
      std::lock_guard lock(mutex);
      lines.push_back(std::string(kind) + " " + std::string(text));
    };
  }
};

// Builds an endpoint from variables that share a prefix. A non-null database overrides the
// DATABASE variable.
std::optional<Endpoint> EndpointFromEnv(const char* prefix, const char* database) {
  const auto get = [&](const char* key) {
    // getenv gives null for an unset variable, and a std::string must not be built from null, so
    // unset and empty read the same.
    const char* v = std::getenv((std::string(prefix) + key).c_str());
    return std::string(v != nullptr ? v : "");
  };
  // HOST alone decides whether a server is configured. This return also comes before stoll, which
  // throws on an empty PORT.
  if (get("HOST").empty()) return std::nullopt;
  return Endpoint{get("HOST"), std::stoll(get("PORT")), get("USER"), get("PASSWORD"),
                  database != nullptr ? database : get("DATABASE")};
}

std::optional<Endpoint> Pg() { return EndpointFromEnv("QUARVEL_TEST_PG_", "postgres"); }
std::optional<Endpoint> Maria() { return EndpointFromEnv("QUARVEL_TEST_MARIADB_", nullptr); }

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, ahead
// of the first use of the endpoint's value.
#define SKIP_WITHOUT(endpoint)                                                          \
  if (!(endpoint)) GTEST_SKIP() << "no test server (scripts/test-services.sh) in the environment"

// The query split at its parameters, joined back with "?" for each.
std::string Joined(const NamedQuery& q) {
  // There is one more text than there are names. "select :a.b_1,:c" splits into the texts "select
  // ", "," and "" around the names a.b_1 and c, so texts[i + 1] always exists.
  std::string out = q.texts.front();
  for (std::size_t i = 0; i < q.names.size(); ++i) out += "<" + q.names[i] + ">" + q.texts[i + 1];
  return out;
}

// Runs the statement and cancels the context meanwhile: the call must end ABORTED, long before the statement would.
void ExpectAbortEnds(Connection& c, const std::string& sql) {
  const tool::Context ctx;
  // The thread uses ctx by reference, so it is joined below before ctx goes out of scope.
  std::thread aborter([&] {
    std::this_thread::sleep_for(200ms);  // lets the statement start; the outcome does not depend on it
    ctx.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    c.Execute(ctx, sql);
    ADD_FAILURE() << "the statement ran to its end";
  } catch (const Error& e) {
    // The kind of error matters: a plain statement error would also end the call but would not
    // show that the cancel was noticed.
    EXPECT_TRUE(Is(e, serviceerror::ErrAborted)) << e.what();
  }
  aborter.join();
  // The callers' statements sleep for 600 seconds, so ending within 60 can only come from the
  // cancel, with ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

// A doubled colon stands for one literal colon, and a colon with no name after it stays as it is.
// In ":::x" the first two colons give ":" and the third starts the parameter x.
TEST(NamedQuery, Parameters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"select :QVP_N + 1", "select <QVP_N> + 1"},
      {"select :a.b_1,:c", "select <a.b_1>,<c>"},
      {"select '12::30', x::int", "select '12:30', x:int"},
      {"set @a := 1", "set @a := 1"},
      {"select ':' || ': x'", "select ':' || ': x'"},
      {"ends with :", "ends with :"},
      {":::x", ":<x>"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(Joined(ParseNamedQuery(sql)), want) << sql;
  // A name used twice takes two positions: the three bound values are 7, "x" and 7 again, in the
  // order of the text.
  const NamedQuery q = ParseNamedQuery("select :QVP_A, :QPC_B, :QVP_A");
  const auto bound = BindNamedQuery(q, {{"QVP_A", std::int64_t{7}}, {"QPC_B", std::string("x")}});
  ASSERT_EQ(bound.size(), 3U);
  EXPECT_EQ(std::get<std::int64_t>(bound[2]), 7);
  // A parameter without a value is an error, not a silent NULL.
  EXPECT_THROW(BindNamedQuery(ParseNamedQuery("select :QVP_MISSING"), {}), Error);
}

// A time without an offset is taken as UTC, and a zero offset is also written as Z. Texts that RFC
// 3339 cannot express (the zero date, infinity, an offset with seconds) give an empty string,
// which callers take as the sign to keep the server's text.
TEST(Rfc3339, ServerTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-01-02 03:04:05", "2024-01-02T03:04:05Z"},
      {"2024-01-02 03:04:05.500000", "2024-01-02T03:04:05.5Z"},
      {"2024-01-02 03:04:05.000", "2024-01-02T03:04:05Z"},
      {"2024-01-02 03:04:05.123+01", "2024-01-02T03:04:05.123+01:00"},
      {"2024-01-02 03:04:05-05:30", "2024-01-02T03:04:05-05:30"},
      {"2024-01-02 03:04:05+00", "2024-01-02T03:04:05Z"},
      {"2024-01-02", "2024-01-02T00:00:00Z"},
      {"0000-00-00 00:00:00", ""},
      {"infinity", ""},
      {"2024-01-02 03:04:05+01:02:03", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Rfc3339(text), want) << text;
}

TEST(Odbc, ConnectionStringsCannotAddKeywords) {
  // A value with special characters is put in braces and each closing brace inside it is doubled,
  // so the semicolon and the DRIVER= text stay part of the password. The plain value sa needs no
  // braces.
  EXPECT_EQ(OdbcConnectionString({{"UID", "sa"}, {"PWD", "a};DRIVER={x"}}), "UID=sa;PWD={a}};DRIVER={x};");
  const Endpoint e{"db.example", 1433, "sa", "p w'=&@:", "master"};
  EXPECT_EQ(OdbcConnectionStringOf(Engine::Mssql, e, "FreeTDS"),
            "DRIVER=FreeTDS;SERVER=db.example;PORT=1433;DATABASE=master;UID=sa;PWD={p w'=&@:};"
            "TDS_Version=7.4;Encryption=request;");
  // Oracle takes host, port and service as one DBQ value instead of separate keywords.
  EXPECT_EQ(OdbcConnectionStringOf(Engine::Oracle, {"ora", 1521, "scott", "t", "ORCLPDB1"}, "Oracle"),
            "DRIVER=Oracle;DBQ=//ora:1521/ORCLPDB1;UID=scott;PWD=t;");
}

// The kind comes from the SQLSTATE: here the classes 00 and 01 give "O" and the others "E". The
// shown text loses the bracketed prefixes and the driver's trailing "Error while executing the
// query".
TEST(Odbc, MessagesOfTheDrivers) {
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      // state, driver text, kind, text shown
      {"01000", "[FreeTDS][SQL Server]Changed database context to 'master'.", "O", "Changed database context to 'master'."},
      {"42S02", "[FreeTDS][SQL Server]Invalid object name 'x'.", "E", "Invalid object name 'x'."},
      {"00000", "NOTICE: hello 42", "O", "NOTICE: hello 42"},
      {"P0001", "ERROR: boom 1;\nError while executing the query", "E", "ERROR: boom 1"},
      {"45000", "[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]boom from pe", "E", "boom from pe"},
      {"08S01", "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not exist", "E",
       "Unable to connect: Adaptive Server is unavailable or does not exist"},
  };
  for (const auto& [state, text, kind, shown] : cases) {
    EXPECT_EQ(OdbcMessageKind(state), kind) << text;
    EXPECT_EQ(OdbcMessageText(text), shown);
  }
}

TEST(DbmsOutput, ReadUntilDoneOrMarkedCut) {
  // Each chunk is a piece of output and a flag telling that nothing follows it.
  std::vector<std::pair<std::string, bool>> chunks = {{"one\n\ntwo\n", false}, {"three\n", true}};
  std::size_t next = 0;
  std::vector<std::string> lines;
  const MessageSink sink = [&](std::string_view kind, std::string_view text) {
    lines.push_back(std::string(kind) + " " + std::string(text));
  };
  ReadDbmsOutput([&] { return chunks[next++]; }, 1000, sink);
  // The blank line between "one" and "two" is not reported, and reading stops at the chunk flagged
  // as last.
  EXPECT_EQ(lines, (std::vector<std::string>{"O one", "O two", "O three"}));

  lines.clear();
  next = 0;
  ReadDbmsOutput([&] { return chunks[next++]; }, 5, sink);  // the first chunk is already past the limit
  // The first chunk has 9 bytes against a limit of 5. Its two lines are still delivered, and a
  // third message of kind "C" marks the cut.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[2].substr(0, 2), "C ");
  // The second chunk was never asked for.
  EXPECT_EQ(next, 1U);
}

// ---- PostgreSQL

TEST(Postgresql, NoticesScriptsAndRollback) {
  const auto pg = Pg();
  SKIP_WITHOUT(pg);
  Lines lines;
  const auto c = Connect(tool::Context::Background(), Engine::Postgresql, *pg, lines.Sink());
  c->Execute(tool::Context::Background(),
             "DO $$ BEGIN RAISE NOTICE 'first'; RAISE WARNING E'two\\nlines'; RAISE DEBUG 'hidden'; END $$");
  // A notice becomes "O" and a warning "E". A message with a line break stays one message, and the
  // debug message does not arrive.
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"O first", "E two\nlines"}));

  c->Execute(tool::Context::Background(), "DROP TABLE IF EXISTS halfway; CREATE TABLE halfway (n int)");
  // The division by zero undoes the insert that ran before it in the same script. The table stays,
  // because an earlier Execute created it.
  EXPECT_THROW(c->Execute(tool::Context::Background(), "INSERT INTO halfway VALUES (1); SELECT 1/0; INSERT INTO halfway VALUES (2)"),
               Error);
  Collected rows;
  c->Query(tool::Context::Background(), ParseNamedQuery("SELECT count(*) AS n FROM halfway"), {}, rows);
  ASSERT_EQ(rows.rows.size(), 1U);
  // Zero rows shows the rollback, and the query succeeding shows that the connection still works
  // after a failed script.
  EXPECT_EQ(std::get<std::int64_t>(rows.rows[0][0]), 0);
  c->Execute(tool::Context::Background(), "DROP TABLE halfway");
}

TEST(Postgresql, TypedRowsAndArguments) {
  const auto pg = Pg();
  SKIP_WITHOUT(pg);
  const auto c = Connect(tool::Context::Background(), Engine::Postgresql, *pg, nullptr);
  Collected rows;
  // ParseNamedQuery halves doubled colons, so a PostgreSQL cast is written with four here, and the
  // time 03::04::05.25 reaches the server as 03:04:05.25.
  const NamedQuery q = ParseNamedQuery(
      "SELECT :QVP_N + 1 AS n, :QVP_T::::text AS t, 1.5::::float8 AS f, true AS b, "
      "'2024-01-02 03::04::05.25+00'::::timestamptz AS ts, '\\x0102'::::bytea AS raw, NULL::::int AS nothing");
  c->Query(tool::Context::Background(), q, BindNamedQuery(q, {{"QVP_N", std::int64_t{41}}, {"QVP_T", std::string("a'b")}}),
           rows);
  EXPECT_EQ(rows.names, (std::vector<std::string>{"n", "t", "f", "b", "ts", "raw", "nothing"}));
  ASSERT_EQ(rows.rows.size(), 1U);
  const auto& r = rows.rows[0];
  EXPECT_EQ(std::get<std::int64_t>(r[0]), 42);
  EXPECT_EQ(std::get<std::string>(r[1]), "a'b");
  EXPECT_EQ(std::get<double>(r[2]), 1.5);
  EXPECT_EQ(std::get<bool>(r[3]), true);
  // PostgreSQL prints a timestamptz in the session's time zone, so hour and offset depend on the
  // server, and only the date and the T are compared.
  EXPECT_EQ(std::get<TimeValue>(r[4]).text.substr(0, 11), "2024-01-02T");
  EXPECT_EQ(std::get<Bytes>(r[5]).data, std::string("\x01\x02"));
  // SQL NULL is the nullptr alternative of Value, not an empty string or a zero.
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(r[6]));
}

TEST(Postgresql, AnErrorInTheMiddleOfTheRowsFails) {
  const auto pg = Pg();
  SKIP_WITHOUT(pg);
  const auto c = Connect(tool::Context::Background(), Engine::Postgresql, *pg, nullptr);
  Collected rows;
  EXPECT_THROW(c->Query(tool::Context::Background(), ParseNamedQuery("SELECT 10 / (3 - g) FROM generate_series(1, 5) g"), {}, rows),
               Error);
  // For g = 1 and 2 the divisions are 10/2 and 10/1. At g = 3 the divisor is 0, so two rows reach
  // the reader before the error is thrown.
  EXPECT_EQ(rows.rows.size(), 2U);
}

TEST(Postgresql, PasswordWithConnectionStringSyntax) {
  const auto pg = Pg();
  SKIP_WITHOUT(pg);
  const std::string password = "p w'\\=&@:;{}x";
  {
    // The inner scope closes the admin connection once the role exists. In the SQL literal the
    // quote is doubled.
    const auto admin = Connect(tool::Context::Background(), Engine::Postgresql, *pg, nullptr);
    admin->Execute(tool::Context::Background(),
                   "DROP ROLE IF EXISTS odd_login; CREATE ROLE odd_login LOGIN PASSWORD 'p w''\\=&@:;{}x'");
  }
  Endpoint odd = *pg;
  odd.user = "odd_login";
  odd.password = password;
  // The temporary connection lives until the end of the statement, long enough for the ping.
  Connect(tool::Context::Background(), Engine::Postgresql, odd, nullptr)->Ping(tool::Context::Background());
  // Through the ODBC driver manager too: the braced values keep the password whole.
  ConnectOdbc(tool::Context::Background(), Engine::Postgresql, odd,
              OdbcConnectionStringOf(Engine::Postgresql, odd, "PostgreSQL Unicode"), nullptr)
      ->Ping(tool::Context::Background());
  odd.password = "wrong";
  try {
    Connect(tool::Context::Background(), Engine::Postgresql, odd, nullptr);
    FAIL() << "a wrong password connected";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).find(password), std::string::npos);
    // rfind from position 0 tests for a prefix: the message must begin with engine and host, as
    // ConnectionError writes it.
    EXPECT_EQ(std::string(e.what()).rfind("PostgreSQL at " + pg->host, 0), 0U) << e.what();
  }
}

TEST(Postgresql, AbortEndsARunningStatement) {
  const auto pg = Pg();
  SKIP_WITHOUT(pg);
  const auto c = Connect(tool::Context::Background(), Engine::Postgresql, *pg, nullptr);
  ExpectAbortEnds(*c, "SELECT pg_sleep(600)");
  // After an abort the connection is given up, and Usable tells the caller not to send more on it.
  EXPECT_FALSE(c->Usable());
}

// A server that accepts the connection and never says a word.
TEST(Connect, ASilentServerEndsWithTheContext) {
  const SilentServer server;
  const Endpoint silent{"127.0.0.1", server.Port(), "u", "p", "d"};
  for (Engine engine : {Engine::Postgresql, Engine::Mariadb}) {
    // Each engine gets a fresh context, since the first one is already over when the second engine
    // starts.
    const tool::Context ctx = tool::Context::WithTimeout(tool::Context::Background(), 300ms);
    EXPECT_THROW(Connect(ctx, engine, silent, nullptr), Error) << EngineName(engine);
    // Done shows that the wait lasted until the deadline. A connection refused at once would throw
    // too, but with the context still running.
    EXPECT_TRUE(ctx.Done());
  }
}

// ---- MariaDB

TEST(Mariadb, MultiStatementScriptsAndAutocommitOff) {
  const auto maria = Maria();
  SKIP_WITHOUT(maria);
  const auto c = Connect(tool::Context::Background(), Engine::Mariadb, *maria, nullptr);
  // DROP and CREATE commit by themselves in MariaDB, so other connections see the table, while the
  // two inserts wait for a COMMIT. The final SELECT leaves rows that Execute has to read and drop.
  c->Execute(tool::Context::Background(),
             "DROP TABLE IF EXISTS t; CREATE TABLE t (n INT); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); "
             "SELECT * FROM t");
  {
    // Not committed: another connection does not see the rows.
    const auto other = Connect(tool::Context::Background(), Engine::Mariadb, *maria, nullptr);
    Collected rows;
    other->Query(tool::Context::Background(), ParseNamedQuery("SELECT count(*) FROM t"), {}, rows);
    EXPECT_EQ(std::get<std::int64_t>(rows.rows.at(0).at(0)), 0);
  }
  // The first statement succeeds and the second fails, so this checks that errors of later results
  // are noticed too.
  EXPECT_THROW(c->Execute(tool::Context::Background(), "SELECT 1; SELECT * FROM no_such_table; SELECT 2"), Error);
  c->Execute(tool::Context::Background(), "COMMIT");
  Collected rows;
  c->Query(tool::Context::Background(), ParseNamedQuery("SELECT count(*) FROM t"), {}, rows);
  // The failed script neither rolled back the two pending inserts nor made the connection
  // unusable.
  EXPECT_EQ(std::get<std::int64_t>(rows.rows.at(0).at(0)), 2);
  c->Execute(tool::Context::Background(), "DROP TABLE t");
}

TEST(Mariadb, TypedRowsAndEscapedArguments) {
  const auto maria = Maria();
  SKIP_WITHOUT(maria);
  const auto c = Connect(tool::Context::Background(), Engine::Mariadb, *maria, nullptr);
  Collected rows;
  const NamedQuery q = ParseNamedQuery(
      "SELECT :QVP_N + 1 AS n, :QVP_T AS t, CAST(1.5 AS DOUBLE) AS f, TIMESTAMP'2024-01-02 03::04::05.5' AS ts, "
      "x'0102' AS raw, NULL AS nothing, :QVP_B AS b");
  // The text argument tries to end its literal with a quote and a backslash. It must come back
  // unchanged as data.
  c->Query(tool::Context::Background(), q,
           BindNamedQuery(q, {{"QVP_N", std::int64_t{41}}, {"QVP_T", std::string("a'b\\' OR 1=1 -- ")}, {"QVP_B", true}}), rows);
  ASSERT_EQ(rows.rows.size(), 1U);
  const auto& r = rows.rows[0];
  EXPECT_EQ(std::get<std::int64_t>(r[0]), 42);
  EXPECT_EQ(std::get<std::string>(r[1]), "a'b\\' OR 1=1 -- ");
  EXPECT_EQ(std::get<double>(r[2]), 1.5);
  EXPECT_EQ(std::get<TimeValue>(r[3]).text, "2024-01-02T03:04:05.5Z");
  EXPECT_EQ(std::get<Bytes>(r[4]).data, std::string("\x01\x02"));
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(r[5]));
  // MariaDB has no separate boolean type: the literal TRUE comes back as the integer 1.
  EXPECT_EQ(std::get<std::int64_t>(r[6]), 1);
}

TEST(Mariadb, RefusedLoginCarriesTheServerErrorNumber) {
  auto maria = Maria();
  SKIP_WITHOUT(maria);
  maria->password = "wrong";
  try {
    Connect(tool::Context::Background(), Engine::Mariadb, *maria, nullptr);
    FAIL() << "a wrong password connected";
  } catch (const ServerError& e) {
    // The number lies below kFirstClientError, which makes Fail throw a ServerError and not a
    // plain Error.
    EXPECT_EQ(e.Number(), 1045U) << e.what();
  }
}

TEST(Mariadb, AbortEndsARunningStatement) {
  const auto maria = Maria();
  SKIP_WITHOUT(maria);
  const auto c = Connect(tool::Context::Background(), Engine::Mariadb, *maria, nullptr);
  ExpectAbortEnds(*c, "SELECT SLEEP(600)");
}

// ---- ODBC, run for real through Debian's PostgreSQL driver.

TEST(Odbc, RowsMessagesErrorsAndCancel) {
  const auto pg = Pg();
  SKIP_WITHOUT(pg);
  Lines lines;
  const auto c = ConnectOdbc(tool::Context::Background(), Engine::Postgresql, *pg,
                             OdbcConnectionStringOf(Engine::Postgresql, *pg, "PostgreSQL Unicode"), lines.Sink());
  c->Execute(tool::Context::Background(), "DO $$ BEGIN RAISE NOTICE 'hello %', 42; END $$");
  ASSERT_EQ(lines.lines.size(), 1U);
  EXPECT_EQ(lines.lines[0].substr(0, 2), "O ");
  // Only a part is compared, because the driver may put its own words around the server's text.
  EXPECT_NE(lines.lines[0].find("hello 42"), std::string::npos);

  Collected rows;
  const NamedQuery q = ParseNamedQuery("SELECT CAST(:QVP_N AS bigint) + 1 AS n, CAST(:QVP_T AS text) AS t, 2.5::::float8 AS f, "
                                       "'2024-01-02 03::04::05'::::timestamp AS ts, NULL::::int AS nothing");
  c->Query(tool::Context::Background(), q, BindNamedQuery(q, {{"QVP_N", std::int64_t{41}}, {"QVP_T", std::string("x")}}), rows);
  EXPECT_EQ(rows.names, (std::vector<std::string>{"n", "t", "f", "ts", "nothing"}));
  ASSERT_EQ(rows.rows.size(), 1U);
  EXPECT_EQ(std::get<std::int64_t>(rows.rows[0][0]), 42);
  EXPECT_EQ(std::get<std::string>(rows.rows[0][1]), "x");
  EXPECT_EQ(std::get<double>(rows.rows[0][2]), 2.5);
  EXPECT_EQ(std::get<TimeValue>(rows.rows[0][3]).text, "2024-01-02T03:04:05Z");
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(rows.rows[0][4]));

  // Cleared so that the first line below belongs to the failing statement.
  lines.lines.clear();
  try {
    c->Execute(tool::Context::Background(), "SELECT * FROM no_such_table");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
  }
  ASSERT_FALSE(lines.lines.empty());
  // A failed statement is reported twice on purpose: as a message to the sink and as the thrown
  // error.
  EXPECT_EQ(lines.lines[0].substr(0, 2), "E ");

  // This comes last because the abort leaves the connection unusable.
  ExpectAbortEnds(*c, "SELECT pg_sleep(600)");
}

}  // namespace
}  // namespace quarvel::sqlConnector
