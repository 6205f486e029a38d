// A client that goes away while its request waits for the database stops the query: the HTTP
// server ends the request's context, and the store interrupts the statement (SQLite) or has the
// server cancel it (PostgreSQL).
#include <future>
#include <thread>

#include "internal/service/serviceerror/common.h"
#include "internal/srv/apisrvV1/execution_api_test_fixture.h"
#include "internal/store/binding.h"

namespace quarvel::apisrvV1 {
namespace {

using namespace std::chrono_literals;

// Polls until done gives true, for at most 10 s.
bool Eventually(const std::function<bool()>& done) {
  for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms))
    if (done()) return true;
  return false;
}

class RequestContextTest : public ExecutionApiTest {};
class PostgresRequestContextTest : public ExecutionApiTest {
 protected:
  // The statements of the test database that wait for a lock, counted over a pool of their own.
  std::int64_t LockWaits() {
    if (!observer_) observer_ = RawDatabase();
    return store::NamedCount(*observer_->Session(),
                             "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database()",
                             {}, "no count");
  }
  std::shared_ptr<store::Database> observer_;
};

// A route whose handler runs a query that would take far longer than the test: the client
// leaves once it runs, and the handler sees the query stopped (ErrAborted), not its end.
TEST_P(RequestContextTest, AClientLeavingStopsTheQueryOfItsRequest) {
  const std::string slow = GetParam() == store::Backend::Sqlite
                               ? "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n"
                               : "SELECT count(*) FROM pg_sleep(60)";
  std::promise<void> started;
  std::promise<std::string> outcome;
  router_.Handle("GET", "/slow", [&](http::Request& r, http::ResponseWriter&) {
    started.set_value();
    // Bounded, so that a context that never ends fails the test rather than hanging it.
    const tool::Context bounded = tool::Context::WithTimeout(r.ctx, 10s);
    try {
      store_->Read(nullptr, [&](store::Tx& tx) { return store::NamedCount(tx, slow, {}, "no count", bounded); });
      outcome.set_value("the query ran to its end");
    } catch (const std::exception& e) {
      if (!Is(e, serviceerror::ErrAborted)) outcome.set_value(e.what());
      else outcome.set_value(r.ctx.Cancelled() ? "stopped" : "stopped by the test's bound only");
    }
  });
  http::testing::RawClient client(Port());
  client.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  started.get_future().get();
  client.Close();
  EXPECT_EQ(outcome.get_future().get(), "stopped");
  // The store goes on serving.
  EXPECT_EQ(Call("GET", "/taskReports", admin_, "{}").status, 200);
}

// A list read waiting for a lock on its table is cancelled on the database server once its
// client leaves: no statement waits for the lock any more while it is still held.
TEST_P(PostgresRequestContextTest, AClientLeavingAListReadCancelsItsStatement) {
  const auto holder = RawDatabase()->Begin();
  holder->Exec("LOCK TABLE task IN ACCESS EXCLUSIVE MODE");
  http::testing::RawClient client(Port());
  client.Send("GET /api/v1/taskReports HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + admin_ +
              "\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(Eventually([&] { return LockWaits() == 1; }));
  client.Close();
  EXPECT_TRUE(Eventually([&] { return LockWaits() == 0; }));
  holder->Commit();
}

// The same for the reads of one record by its id: each waits for the lock on its table, and
// is cancelled once its client leaves.
TEST_P(PostgresRequestContextTest, AClientLeavingAReadByIdCancelsItsStatement) {
  struct Case {
    std::string table, path;
  };
  const std::vector<Case> cases = {
      {"project", "/projects/p"},       {"task", "/tasks/T"},           {"task", "/taskReports/T"},
      {"notifier", "/notifiers/N"},     {"calendar", "/calendars/C"},   {"node", "/nodes/N"},
      {"team", "/teams/G"},             {"webhook", "/webhooks/W"},     {"credential", "/credentials/C"},
      {"node", "/nodeReports/N"},       {"database", "/databases/D"},   {"auth_provider", "/authProviders/A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto holder = RawDatabase()->Begin();
    holder->Exec("LOCK TABLE " + c.table + " IN ACCESS EXCLUSIVE MODE");
    http::testing::RawClient client(Port());
    client.Send("GET /api/v1" + c.path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + admin_ + "\r\n\r\n");
    ASSERT_TRUE(Eventually([&] { return LockWaits() == 1; }));
    client.Close();
    EXPECT_TRUE(Eventually([&] { return LockWaits() == 0; }));
    holder->Commit();
  }
}

QUARVEL_STORE_TEST_SUITE(RequestContextTest);
QUARVEL_STORE_TEST_SUITE_ON(PostgresRequestContextTest, Postgresql);

}  // namespace
}  // namespace quarvel::apisrvV1
