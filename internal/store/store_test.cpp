#include "internal/store/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "internal/service/serviceerror/common.h"
#include "internal/store/binding.h"
#include "internal/store/migrations/migrations.h"
#include "internal/store/store_test_fixture.h"
#include "internal/tool/context.h"

namespace quarvel::store {
namespace {

struct PairEntity {
  std::string Name;
  std::optional<std::int64_t> Number;
  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("name", e.Name);
    v("number", e.Number);
  }
};

std::int64_t Count(Tx& tx, const std::string& sql) { return NamedCount(tx, sql, {}, "Unable to count"); }

class StoreCoreTest : public StoreTest {
 protected:
  void CreateScratchTable(Store& s) {
    s.Write(nullptr, [](Tx& tx) { tx.Exec("CREATE TABLE scratch (name text PRIMARY KEY, number bigint)"); });
  }
  // Rows of a page or more each, in commits of their own, numbered from `first`.
  static void InsertPages(Store& s, int first, int count) {
    for (int i = first; i < first + count; ++i) s.Write(nullptr, [&](Tx& tx) { InsertPagesIn(tx, 1, i); });
  }
  // The same rows in the given transaction.
  static void InsertPagesIn(Tx& tx, int count, int first = 0) {
    const std::string page(4000, 'x');
    for (int i = first; i < first + count; ++i)
      tx.Exec("INSERT INTO scratch VALUES (:name, NULL)", {{"name", page + std::to_string(i)}});
  }
  // Waits up to 30 s for the file to reach the size.
  static void ExpectFileReaches(const std::string& file, std::uintmax_t size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::filesystem::file_size(file) < size && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(std::filesystem::file_size(file), size);
  }
};

class SqliteStoreTest : public StoreCoreTest {};
class PostgresqlStoreTest : public StoreCoreTest {};

TEST_P(StoreCoreTest, NewDatabaseIsMigratedOnceAndSeeded) {
  Store& s = OpenStore();
  const std::size_t scripts =
      GetParam() == Backend::Sqlite ? migrations::SqliteScripts().size() : migrations::PostgresqlScripts().size();
  EXPECT_TRUE(s.IsNew());
  EXPECT_NE(log_.find("Update scripts applied origin=store count=" + std::to_string(scripts)), std::string::npos) << log_;
  s.Read(nullptr, [&](Tx& tx) {
    EXPECT_EQ(Count(tx, "SELECT count(*) FROM migration"), static_cast<std::int64_t>(scripts));
    EXPECT_EQ(Count(tx, "SELECT count(*) FROM global"), 1);
    EXPECT_EQ(Count(tx, "SELECT count(*) FROM auth_provider WHERE auth_provider_id = 'internal'"), 1);
    EXPECT_EQ(Count(tx, "SELECT count(*) FROM node_source WHERE node_source_id = 'internal'"), 1);
    EXPECT_EQ(Count(tx, "SELECT count(*) FROM \"user\" WHERE user_id = '' AND full_name = 'Scheduler'"), 1);
  });
  if (GetParam() == Backend::Sqlite) {
    s.Read(nullptr, [&](Tx& tx) {
      tx.Query("PRAGMA journal_mode", {}, [&](const Row& row) { EXPECT_EQ(row.Text(0), "wal"); });
    });
  }
  log_.clear();
  Store& again = OpenStore();
  EXPECT_FALSE(again.IsNew());
  EXPECT_NE(log_.find("Update scripts applied origin=store count=0"), std::string::npos) << log_;
}

TEST_P(StoreCoreTest, UnknownRecordedMigrationStopsTheStart) {
  OpenStore().Write(nullptr, [](Tx& tx) { tx.Exec("INSERT INTO migration (id) VALUES ('9999_future.sql')"); });
  try {
    OpenStore();
    FAIL() << "the start should fail";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "Unable to migrate the database");
    EXPECT_NE(ErrorText(e.Cause()).find("9999_future.sql"), std::string::npos) << ErrorText(e.Cause());
  }
}

TEST_P(StoreCoreTest, OwnTransactionsCommitWritesAndRollBackTheRest) {
  Store& s = OpenStore();
  CreateScratchTable(s);
  s.Write(nullptr, [](Tx& tx) { tx.Exec("INSERT INTO scratch VALUES (:name, :number)", {{"name", "a"}, {"number", std::int64_t{1}}}); });
  {
    auto tx = s.BeginTxn();
    tx->Exec("INSERT INTO scratch VALUES ('b', NULL)");
  }  // not committed
  EXPECT_THROW(s.Write(nullptr, [](Tx& tx) {
    tx.Exec("INSERT INTO scratch VALUES ('c', 3)");
    tx.Exec("INSERT INTO scratch VALUES ('a', 4)");  // duplicate key: nothing of this write stays
  }),
               std::exception);
  const auto rows = s.Read(nullptr, [](Tx& tx) { return NamedSelect<PairEntity>(tx, "SELECT name, number FROM scratch ORDER BY name", {}); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, "a");
  EXPECT_EQ(rows[0].Number, 1);

  for (int i = 0; i < 2; ++i) {
    try {
      s.Read(nullptr, [](Tx& tx) { return NamedGet<PairEntity>(tx, "SELECT name, number FROM scratch WHERE name = :name", {{"name", "zz"}}); });
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.GetSentinel(), &serviceerror::ErrItemNotFound);
    }
  }
  // Columns are found by their names, in whatever order the query gives them.
  const auto reversed = s.Read(nullptr, [](Tx& tx) { return NamedSelect<PairEntity>(tx, "SELECT number, name FROM scratch", {}); });
  ASSERT_EQ(reversed.size(), 1u);
  EXPECT_EQ(reversed[0].Name, "a");
  EXPECT_EQ(reversed[0].Number, 1);
  // Reading a column that the record lacks, or the reverse, is an error, not a silent gap.
  EXPECT_THROW(s.Read(nullptr, [](Tx& tx) { return NamedSelect<PairEntity>(tx, "SELECT name FROM scratch", {}); }), Error);
  EXPECT_THROW(s.Read(nullptr, [](Tx& tx) { return NamedSelect<PairEntity>(tx, "SELECT name, number, 1 AS x FROM scratch", {}); }), Error);
}

TEST_P(StoreCoreTest, NamedParametersListsQuotesAndCasts) {
  Store& s = OpenStore();
  CreateScratchTable(s);
  s.Write(nullptr, [](Tx& tx) {
    for (const char* n : {"x:1", "y", "z"}) tx.Exec("INSERT INTO scratch VALUES (:name, :number)", {{"name", n}, {"number", std::int64_t{7}}});
  });
  s.Read(nullptr, [&](Tx& tx) {
    const std::string cast = GetParam() == Backend::Sqlite ? "CAST(:number AS integer)" : ":number::bigint";
    const Params p{{"names", std::vector<std::string>{"y", "z", "missing"}}, {"number", std::int64_t{7}}};
    EXPECT_EQ(NamedCount(tx, "SELECT count(*) FROM scratch WHERE name IN (:names) AND number = " + cast, p, "x"), 2);
    EXPECT_EQ(NamedCount(tx, "SELECT count(*) FROM scratch WHERE name IN (:names)", {{"names", std::vector<std::string>{}}}, "x"), 0);
    // ":1" inside a quoted text is no parameter; the same parameter may appear twice.
    EXPECT_EQ(NamedCount(tx, "SELECT count(*) FROM scratch WHERE name = 'x:1' OR (name = :n AND :n = 'y')", {{"n", "y"}}, "x"), 2);
  });
  EXPECT_THROW(s.Read(nullptr, [](Tx& tx) { return Count(tx, "SELECT count(*) FROM scratch WHERE name = :nothing"); }), Error);
  // A typed NULL in place of a column that is not wanted keeps the record's shape.
  const auto rows = s.Read(nullptr, [](Tx& tx) {
    return NamedSelect<PairEntity>(tx, "SELECT name, cast(null as integer) AS number FROM scratch ORDER BY name", {});
  });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].Number);
}

TEST_P(StoreCoreTest, IntegersKeepTheir64Bits) {
  Store& s = OpenStore();
  const std::int64_t ns = 1765000000123456789;  // a time in nanoseconds
  s.Write(nullptr, [&](Tx& tx) {
    tx.Exec("CREATE TABLE wide (name text, creation_ts " + std::string(s.Sqlite() ? "integer" : "bigint") + ")");
    tx.Exec("INSERT INTO wide VALUES ('a', :ts)", {{"ts", ns}});
  });
  const auto rows = s.Read(nullptr, [](Tx& tx) {
    return NamedSelect<PairEntity>(tx, "SELECT name, creation_ts + 1 AS number FROM wide", {});
  });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Number, ns + 1);
  EXPECT_EQ(s.Read(nullptr, [](Tx& tx) { return Count(tx, "SELECT creation_ts FROM wide"); }), ns);
}

TEST_P(StoreCoreTest, PagingDialects) {
  Store& s = OpenStore();
  const bool sqlite = GetParam() == Backend::Sqlite;
  Params p;
  EXPECT_EQ(s.Paging(std::nullopt, std::nullopt, p), "");
  EXPECT_EQ(s.Paging(10, std::nullopt, p), "LIMIT :limit ");
  EXPECT_EQ(s.Paging(std::nullopt, 20, p), sqlite ? "LIMIT -1 OFFSET :offset " : "OFFSET :offset ");
  EXPECT_EQ(s.Paging(10, 20, p), "LIMIT :limit OFFSET :offset ");
  CreateScratchTable(s);
  s.Write(nullptr, [](Tx& tx) {
    for (const char* n : {"a", "b", "c"}) tx.Exec("INSERT INTO scratch VALUES (:name, 1)", {{"name", n}});
  });
  const auto names = s.Read(nullptr, [&](Tx& tx) {
    Params q;
    const std::string paging = s.Paging(std::nullopt, 1, q);
    return NamedSelect<PairEntity>(tx, "SELECT name, number FROM scratch ORDER BY name " + paging, q);
  });
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].Name, "b");
}

TEST_P(SqliteStoreTest, SqliteReadersAreQueryOnlyAndTheWriterIsNeverAskedTwice) {
  Store& s = OpenStore();
  CreateScratchTable(s);
  EXPECT_THROW(s.BeginRoTxn()->Exec("INSERT INTO scratch VALUES ('r', 1)"), std::exception);
  auto held = s.BeginTxn();
  // Asking for the single writer connection again on the same thread fails instead of waiting forever.
  EXPECT_THROW(s.Write(nullptr, [](Tx& tx) { tx.Exec("INSERT INTO scratch VALUES ('w', 1)"); }), Error);
  // Another thread waits for it and gets it once it is free.
  std::thread other([&] { s.Write(nullptr, [](Tx& tx) { tx.Exec("INSERT INTO scratch VALUES ('w', 1)"); }); });
  held->Exec("INSERT INTO scratch VALUES ('h', 1)");
  held->Commit();
  held.reset();
  other.join();
  EXPECT_EQ(s.Read(nullptr, [](Tx& tx) { return Count(tx, "SELECT count(*) FROM scratch"); }), 2);
}

TEST_P(StoreCoreTest, AFailedCommitLeavesNothingAndThePoolUsable) {
  Store& s = OpenStore();
  CreateScratchTable(s);
  s.Write(nullptr, [](Tx& tx) {
    tx.Exec("CREATE TABLE parent (id integer PRIMARY KEY)");
    tx.Exec("CREATE TABLE child (id integer, parent_id integer REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)");
  });
  try {
    s.Write(nullptr, [](Tx& tx) {
      tx.Exec("INSERT INTO scratch VALUES ('lost', 1)");
      tx.Exec("INSERT INTO child VALUES (1, 99)");  // refused only by the commit
    });
    FAIL() << "the commit succeeded";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.Class(), SqlErrorClass::ForeignKeyViolation) << e.what();
  }
  // The next transactions (on the same connection where the pool reuses it) start clean.
  for (int i = 0; i < 2; ++i) {
    s.Write(nullptr, [&](Tx& tx) { tx.Exec("INSERT INTO scratch VALUES (:name, 2)", {{"name", "kept" + std::to_string(i)}}); });
  }
  s.Read(nullptr, [](Tx& tx) {
    EXPECT_EQ(Count(tx, "SELECT count(*) FROM scratch WHERE name = 'lost'"), 0);
    EXPECT_EQ(Count(tx, "SELECT count(*) FROM scratch"), 2);
    EXPECT_EQ(Count(tx, "SELECT count(*) FROM child"), 0);
  });
}

TEST_P(StoreCoreTest, ErrorsCarryTheDatabasesClass) {
  Store& s = OpenStore();
  CreateScratchTable(s);
  s.Write(nullptr, [](Tx& tx) {
    tx.Exec("CREATE TABLE parent (id integer PRIMARY KEY)");
    tx.Exec("CREATE TABLE child (id integer, parent_id integer REFERENCES parent (id))");
    tx.Exec("CREATE UNIQUE INDEX scratch_number_uindex ON scratch (number)");
    tx.Exec("INSERT INTO scratch VALUES ('a', 1)");
  });
  const struct {
    const char* statement;
    SqlErrorClass expected;
  } cases[] = {
      {"INSERT INTO scratch VALUES ('a', 2)", SqlErrorClass::UniqueViolation},  // primary key
      {"INSERT INTO scratch VALUES ('b', 1)", SqlErrorClass::UniqueViolation},  // unique index
      {"INSERT INTO child VALUES (1, 99)", SqlErrorClass::ForeignKeyViolation},
      {"INSERT INTO missing_table VALUES (1)", SqlErrorClass::Other},
  };
  for (const auto& c : cases) {
    try {
      s.Write(nullptr, [&](Tx& tx) { tx.Exec(c.statement); });
      ADD_FAILURE() << c.statement;
    } catch (const SqlError& e) {
      EXPECT_EQ(e.Class(), c.expected) << c.statement << ": " << e.what();
    }
  }
}

TEST_P(StoreCoreTest, AnEndedContextStopsARunningQuery) {
  Store& s = OpenStore();
  const std::string slow = GetParam() == Backend::Sqlite
                               ? "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n"
                               : "SELECT count(*) FROM pg_sleep(30)";
  const auto expectStopped = [&](const tool::Context& ctx) {
    const auto start = std::chrono::steady_clock::now();
    try {
      s.Read(nullptr, [&](Tx& tx) { return NamedCount(tx, slow, {}, "no count", ctx); });
      ADD_FAILURE() << "the query ran to its end";
    } catch (const Error& e) {
      EXPECT_TRUE(Is(e, serviceerror::ErrAborted)) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
  };
  const tool::Context ctx = tool::Context::WithCancel(tool::Context());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.Cancel();
  });
  expectStopped(ctx);
  canceller.join();
  expectStopped(tool::Context::WithTimeout(tool::Context(), std::chrono::milliseconds(200)));
  // The connection goes back to the pool in working order.
  s.Read(nullptr, [](Tx& tx) { EXPECT_EQ(Count(tx, "SELECT count(*) FROM global"), 1); });
  // A context that ended before the query keeps it from starting, also in a writer's transaction.
  EXPECT_THROW(s.Write(nullptr, [&](Tx& tx) { tx.Exec("DELETE FROM global", {}, ctx); }), Error);
  s.Read(nullptr, [](Tx& tx) { EXPECT_EQ(Count(tx, "SELECT count(*) FROM global"), 1); });
}

// A connection keeps its prepared SQLite statements: each run of the same text starts clean,
// whatever the run before left behind. One connection, so that every run finds the kept statement.
TEST_P(SqliteStoreTest, ReusedSqliteStatementsStartClean) {
  CreateScratchTable(OpenStore());
  const auto db = RawDatabase();
  const auto session = db->Session();
  Tx& tx = *session;
  const std::string insert = "INSERT INTO scratch VALUES (:name, :number)";
  tx.Exec(insert, {{"name", "a"}, {"number", std::int64_t{1}}});
  tx.Exec(insert, {{"name", "b"}, {"number", SqlValue()}});  // no value left from the run before
  EXPECT_THROW(tx.Exec(insert, {{"name", "a"}, {"number", std::int64_t{2}}}), SqlError);
  tx.Exec(insert, {{"name", "c"}, {"number", std::int64_t{3}}});
  EXPECT_EQ(Count(tx, "SELECT count(*) FROM scratch WHERE number IS NULL"), 1);
  EXPECT_EQ(Count(tx, "SELECT sum(number) FROM scratch"), 4);

  // The same query inside the rows of itself.
  const std::string from = "SELECT name FROM scratch WHERE name >= :from ORDER BY name";
  std::vector<std::string> pairs;
  tx.Query(from, {{"from", "b"}}, [&](const Row& outer) {
    tx.Query(from, {{"from", outer.Text(0)}}, [&](const Row& inner) { pairs.push_back(outer.Text(0) + inner.Text(0)); });
  });
  EXPECT_EQ(pairs, (std::vector<std::string>{"bb", "bc", "cc"}));

  // A query stopped by its context, then the same text to its end.
  const std::string upTo = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :max) SELECT count(*) FROM n";
  const tool::Context ended = tool::Context::WithTimeout(tool::Context(), std::chrono::milliseconds(100));
  EXPECT_THROW(NamedCount(tx, upTo, {{"max", std::int64_t{1} << 62}}, "x", ended), Error);
  EXPECT_EQ(NamedCount(tx, upTo, {{"max", std::int64_t{10}}}, "x"), 10);

  // A query left in the middle of its rows keeps no table in use.
  EXPECT_THROW(tx.Query(from, {{"from", "a"}}, [](const Row&) { throw Error("stop"); }), Error);
  tx.Exec("DROP TABLE scratch");
}

// The writer's commits leave the log's copy into the database file to the pool's own thread: a
// log past the threshold still reaches the file while the store is open.
TEST_P(SqliteStoreTest, SqliteLogReachesTheDatabaseFileWhileOpen) {
  Store& s = OpenStore();
  CreateScratchTable(s);
  const std::string file = settings_.sqliteFile;
  const auto before = std::filesystem::file_size(file);
  InsertPages(s, 0, 1500);
  ExpectFileReaches(file, before + 4'000'000);
}

// A reader that keeps the log from being copied makes it outgrow the threshold; once the reader
// is gone, the commits that follow still bring the log into the file.
TEST_P(SqliteStoreTest, SqliteLogReachesTheDatabaseFileAfterAReaderHeldItBack) {
  Store& s = OpenStore();
  CreateScratchTable(s);
  const std::string file = settings_.sqliteFile;
  const auto before = std::filesystem::file_size(file);
  {
    const auto reader = s.BeginRoTxn();
    EXPECT_EQ(Count(*reader, "SELECT count(*) FROM scratch"), 0);
    InsertPages(s, 0, 1500);
  }
  InsertPages(s, 1500, 2500);
  ExpectFileReaches(file, before + 12'000'000);
}

// Readers that keep overlapping while a writer commits steadily: the log is still copied and
// started over, rather than growing for as long as the load lasts. The readers pause between
// reads: on two busy cores a reader preempted inside its read outlasts the checkpoint's wait for
// readers, and the test would then measure the scheduler rather than the checkpoint.
TEST_P(SqliteStoreTest, SqliteLogStaysBoundedUnderOverlappingReaders) {
  Store& s = OpenStore();
  CreateScratchTable(s);
  s.Write(nullptr, [](Tx& tx) { tx.Exec("INSERT INTO scratch VALUES ('counter', 0)"); });
  std::atomic<bool> writing = true;
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (writing) {
        s.Read(nullptr, [](Tx& tx) { Count(tx, "SELECT count(*) FROM scratch"); });
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  const std::string wal = settings_.sqliteFile + "-wal";
  std::uintmax_t largest = 0;
  for (int i = 0; i < 6000; ++i) {
    s.Write(nullptr, [&](Tx& tx) { tx.Exec("UPDATE scratch SET number = :n WHERE name = 'counter'", {{"n", std::int64_t{i}}}); });
    if (i % 100 == 0) largest = std::max(largest, std::filesystem::file_size(wal));
  }
  writing = false;
  for (auto& t : readers) t.join();
  // The threshold is 1,000 frames of a page and its header; past 16 of them every writer waits for
  // the copy, and some more land while it runs.
  EXPECT_LT(largest, 20u * 1000u * (4096u + 24u));
}

TEST_P(PostgresqlStoreTest, PasswordWithBlanksQuotesAndBackslashes) {
  Store& s = OpenStore();
  const std::string role = "qv_role_" + std::to_string(::getpid());
  s.Write(nullptr, [&](Tx& tx) {
    tx.Exec("DROP ROLE IF EXISTS " + role);
    tx.Exec("CREATE ROLE " + role + " LOGIN SUPERUSER PASSWORD 'a b''c\\d'");
  });
  settings_.postgresql.user = role;
  settings_.postgresql.password = "a b'c\\d";
  OpenStore().Read(nullptr, [](Tx& tx) { EXPECT_EQ(Count(tx, "SELECT count(*) FROM global"), 1); });
  CloseStore();
  RawDatabase()->Session()->Exec("DROP ROLE " + role);
}

// Ends every other connection to the test database, as a restart of the server would, and waits
// until they are gone.
void EndOtherConnections(Database& raw) {
  const auto admin = raw.Session();
  const std::string others = " FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()";
  admin->Query("SELECT pg_terminate_backend(pid) AS ended" + others, {}, [](const Row&) {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Count(*admin, "SELECT count(*)" + others) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(Count(*admin, "SELECT count(*)" + others), 0);
}

// A connection that the server ended while it was idle in the pool (a restart, an administrator)
// is noticed when it is next used and replaced: the reads and writes go on.
TEST_P(PostgresqlStoreTest, ConnectionsEndedByTheServerAreReplaced) {
  Store& s = OpenStore();
  CreateScratchTable(s);
  s.Write(nullptr, [](Tx& tx) { tx.Exec("INSERT INTO scratch VALUES ('before', 1)"); });
  EXPECT_EQ(s.Read(nullptr, [](Tx& tx) { return Count(tx, "SELECT count(*) FROM scratch"); }), 1);
  EndOtherConnections(*RawDatabase());

  s.Write(nullptr, [](Tx& tx) { tx.Exec("INSERT INTO scratch VALUES ('after', 2)"); });
  EXPECT_EQ(s.Read(nullptr, [](Tx& tx) { return Count(tx, "SELECT count(*) FROM scratch"); }), 2);
}

// A connection lost while held (in a transaction or a session) fails its statement as the
// database being unavailable, and is closed rather than given to the next caller.
TEST_P(PostgresqlStoreTest, AConnectionLostWhileHeldIsUnavailableAndNotReused) {
  Store& s = OpenStore();
  CreateScratchTable(s);
  for (const bool transaction : {true, false}) {
    SCOPED_TRACE(transaction ? "transaction" : "session");
    {
      const auto tx = transaction ? s.BeginTxn() : s.WriterSession();
      tx->Exec("SELECT 1");
      EndOtherConnections(*RawDatabase());
      try {
        tx->Exec("INSERT INTO scratch VALUES ('lost', 1)");
        ADD_FAILURE() << "the statement ran on an ended connection";
      } catch (const SqlError& e) {
        EXPECT_EQ(e.Class(), SqlErrorClass::Unavailable) << e.what();
        EXPECT_TRUE(Is(e, serviceerror::ErrDatabaseUnavailable));
      }
    }
    s.WriterSession()->Exec("INSERT INTO scratch VALUES ('next', 1)");
    s.WriterSession()->Exec("DELETE FROM scratch");
  }
}

// A database that has no room left refuses the write as unavailable, keeps nothing of it and
// takes writes again once there is room.
TEST_P(SqliteStoreTest, AFullDatabaseIsUnavailableAndKeepsNothingOfTheWrite) {
  Store& s = OpenStore();
  CreateScratchTable(s);
  InsertPages(s, 0, 2);
  const std::int64_t pages = s.Read(nullptr, [](Tx& tx) { return Count(tx, "PRAGMA page_count"); });
  s.WriterSession()->Exec("PRAGMA max_page_count = " + std::to_string(pages + 1));
  try {
    s.Write(nullptr, [](Tx& tx) {
      tx.Exec("INSERT INTO scratch VALUES ('small', 1)");
      InsertPagesIn(tx, 10, 100);
    });
    FAIL() << "the write fitted";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.Class(), SqlErrorClass::Unavailable) << e.what();
    EXPECT_TRUE(Is(e, serviceerror::ErrDatabaseUnavailable));
  }
  EXPECT_EQ(s.Read(nullptr, [](Tx& tx) { return Count(tx, "SELECT count(*) FROM scratch"); }), 2);
  s.WriterSession()->Exec("PRAGMA max_page_count = 1000000");
  InsertPages(s, 2, 10);
  EXPECT_EQ(s.Read(nullptr, [](Tx& tx) { return Count(tx, "SELECT count(*) FROM scratch"); }), 12);
}

QUARVEL_STORE_TEST_SUITE(StoreCoreTest);
QUARVEL_STORE_TEST_SUITE_ON(SqliteStoreTest, Sqlite);
QUARVEL_STORE_TEST_SUITE_ON(PostgresqlStoreTest, Postgresql);

TEST(BundleTotals, CountRunsOnlyWhenThePageCannotTell) {
  struct Case {
    std::optional<std::int64_t> limit, offset;
    std::size_t page;
    bool counted;
    std::int64_t total;
  };
  const Case cases[] = {
      {10, std::nullopt, 10, true, 42}, {10, std::nullopt, 9, false, 9}, {std::nullopt, 20, 0, true, 42},
      {std::nullopt, std::nullopt, 3, false, 3}, {0, std::nullopt, 0, true, 42},
  };
  for (const Case& c : cases) {
    bool counted = false;
    const BundleTotals t = ComputeBundleTotals(c.limit, c.offset, c.page, [&] {
      counted = true;
      return std::int64_t{42};
    });
    EXPECT_EQ(counted, c.counted);
    EXPECT_EQ(t.totalCount, c.total);
    EXPECT_EQ(t.offset, c.offset.value_or(0));
  }
}

}  // namespace
}  // namespace quarvel::store
