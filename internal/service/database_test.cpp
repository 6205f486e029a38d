/*
 * Tests the database service on an opened store: the checks on a definition, what is kept after
 * create, update and delete, and the outcome of a ping. Postgres builds a valid definition that
 * the tests then alter, so that a refusal can be put down to the alteration. StoredPassword looks
 * below the service at the encrypted value, and PingText turns a ping failure into a text to
 * compare. The pings of real engines run only for the targets that are given, while the silent
 * server and the unknown tunnel node need none.
 */
#include "internal/service/database.h"

#include <gtest/gtest.h>

#include "internal/service/secret.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/service_errors.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/sql_test_targets.h"
#include "internal/sqlConnector/silent_server_testing.h"
#include "internal/store/database.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using model::DatabaseType;
using store::tasktest::ExpectSentinel;

class DatabaseServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp returns from that function only, so it has to be asked for here
    // before the service is opened.
    if (IsSkipped()) return;
    // Set before OpenService, so that the service starts with encryption in place and
    // StoredPassword has something to decrypt.
    UseAesSecretEncryption();
    s_ = &OpenService();
  }
  // Passes every check as it stands. The blanks around host, user and dbname show which fields are
  // trimmed, and the tags are out of order to show the sorting on reading.
  static model::DatabaseNew Postgres(const std::string& name) {
    model::DatabaseNew d;
    d.databaseType = DatabaseType::Postgresql;
    d.name = name;
    d.tagNames = {"b", "a"};
    auto& section = d.postgresqlDatabase.emplace();
    section.host = " db.example ";
    section.port = 5432;
    section.user = " admin ";
    section.dbname = " app ";
    section.password = "secret";
    return d;
  }
  // Dereferences the stored password, so it is only for rows that have one.
  std::string StoredPassword(const model::DatabaseId& id) {
    return DecryptSecret(*s_, *store::ReadDatabaseEntity(*store_, tool::Context::Background(), nullptr, id).EncryptedDatabasePassword);
  }
  // Pings and tells the failure's text, empty on success.
  std::string PingText(const model::DatabaseId& id) {
    // Only ErrNotPingableDatabase is caught; another error, such as ErrItemNotFound, passes
    // through to the test.
    try {
      PingDatabase(*s_, id);
      return "";
    } catch (const ErrNotPingableDatabase& e) {
      return e.what();
    }
  }

  // Not owned: it points at the service returned by OpenService and is null until SetUp has got
  // that far.
  Service* s_ = nullptr;
};

TEST_P(DatabaseServiceTest, RulesOfNamesSectionsAndPasswords) {
  const std::vector<std::pair<const Sentinel*, std::function<void(model::DatabaseNew&)>>> cases = {
      {&ErrDatabaseNameEmpty, [](auto& d) { d.name = "  "; }},
      {&ErrDatabaseNameCannotContainSpacesOrStart, [](auto& d) { d.name = "a b"; }},
      {&ErrDatabaseNameCannotContainSpacesOrStart, [](auto& d) { d.name = " #a"; }},
      {&ErrMissingPostgreSQLDatabaseDetails, [](auto& d) {
         // A section of another type is filled in to show that it does not stand in for the
         // missing one.
         d.mysqlDatabase.emplace();
         d.postgresqlDatabase.reset();
       }},
      {&ErrDatabaseHostEmpty, [](auto& d) { d.postgresqlDatabase->host = " "; }},
      {&ErrDatabaseUserEmpty, [](auto& d) { d.postgresqlDatabase->user = ""; }},
      {&ErrDatabasePortEmpty, [](auto& d) { d.postgresqlDatabase->port = 0; }},
      {&ErrDatabasePasswordUndefined, [](auto& d) { d.postgresqlDatabase->password.reset(); }},
  };
  for (const auto& [sentinel, change] : cases) {
    // A fresh definition for each case, so that one change does not carry over into the next.
    model::DatabaseNew d = Postgres("x");
    change(d);
    ExpectSentinel(*sentinel, {[&] { CreateDatabase(*s_, d); }});
  }
  // None of the refused creations may have left a row behind.
  EXPECT_EQ(ReadDatabaseReportBundle(*s_, tool::Context::Background(), {}).totalCount, 0);

  // Trimmed name, host and user; "#" after the first character; a port out of range is stored as given.
  model::DatabaseNew d = Postgres(" a#b ");
  d.postgresqlDatabase->port = 70000;
  // The tunnel flag is not set, so this name must be gone from the created database.
  d.sshTunnelNodeName = "ignored";
  const model::Database created = CreateDatabase(*s_, d);
  EXPECT_EQ(created.name, "a#b");
  EXPECT_EQ(created.postgresqlDatabase->host, "db.example");
  EXPECT_EQ(created.postgresqlDatabase->user, "admin");
  // The database name is not among the trimmed fields and keeps its blanks.
  EXPECT_EQ(created.postgresqlDatabase->dbname, " app ");
  EXPECT_EQ(created.postgresqlDatabase->port, 70000);
  EXPECT_FALSE(created.sshTunnelNodeName);
  const model::Database read = ReadDatabase(*s_, tool::Context::Background(), created.databaseId);
  EXPECT_EQ(read.tagNames, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(StoredPassword(created.databaseId), "secret");

  // An update without a password keeps it, an empty one replaces it; the section of another kind is ignored.
  model::DatabaseEdit edit = Postgres("renamed");
  edit.postgresqlDatabase->password.reset();
  edit.tagNames = {};
  edit.mysqlDatabase.emplace();
  EXPECT_EQ(UpdateDatabase(*s_, created.databaseId, edit).name, "renamed");
  EXPECT_EQ(StoredPassword(created.databaseId), "secret");
  EXPECT_TRUE(ReadDatabase(*s_, tool::Context::Background(), created.databaseId).tagNames.empty());
  edit.postgresqlDatabase->password = "";
  UpdateDatabase(*s_, created.databaseId, edit);
  EXPECT_EQ(StoredPassword(created.databaseId), "");
  // The stored type is still PostgreSQL, so the MySQL section left in the edit does not satisfy
  // the check.
  edit.postgresqlDatabase.reset();
  ExpectSentinel(ErrMissingPostgreSQLDatabaseDetails, {[&] { UpdateDatabase(*s_, created.databaseId, edit); }});

  // Oracle keeps a service name and no database name.
  model::DatabaseNew oracle;
  oracle.databaseType = DatabaseType::Oracle;
  oracle.name = "ora";
  oracle.oracleDatabase.emplace();
  oracle.oracleDatabase->host = "ora.example";
  oracle.oracleDatabase->port = 1521;
  oracle.oracleDatabase->user = "scott";
  oracle.oracleDatabase->serviceName = "ORCLPDB1";
  oracle.oracleDatabase->password = "tiger";
  const model::Database ora = CreateDatabase(*s_, oracle);
  EXPECT_EQ(ReadDatabase(*s_, tool::Context::Background(), ora.databaseId).oracleDatabase->serviceName, "ORCLPDB1");
  // Read from the entity, to see the stored column itself and not a section built from it.
  EXPECT_FALSE(store::ReadDatabaseEntity(*store_, tool::Context::Background(), nullptr, ora.databaseId).DatabaseDbname);

  EXPECT_EQ(DeleteDatabase(*s_, created.databaseId).name, "renamed");
  // The edit given to the update is valid, so its error comes from looking up the deleted id and
  // not from the checks.
  ExpectSentinel(ErrItemNotFound, {[&] { ReadDatabase(*s_, tool::Context::Background(), created.databaseId); },
                                   [&] { ReadDatabaseReport(*s_, tool::Context::Background(), created.databaseId); },
                                   [&] { DeleteDatabase(*s_, created.databaseId); },
                                   [&] { PingDatabase(*s_, created.databaseId); },
                                   [&] { UpdateDatabase(*s_, created.databaseId, Postgres("x")); }});
}

TEST_P(DatabaseServiceTest, PingReachesTheServerOrSaysWhy) {
  model::DatabaseNew tunnel = Postgres("tunnelled");
  tunnel.sshTunnelFg = true;
  tunnel.sshTunnelNodeName = "no-such-node";
  // The node name is not resolved at creation, so the database is stored and only the ping reports
  // the unknown node.
  EXPECT_EQ(PingText(CreateDatabase(*s_, tunnel).databaseId), "Unable to ping database: Unknown node used for ssh tunnel");

  for (const auto& target : {sqltest::PostgresqlTarget(), sqltest::MariadbTarget(), sqltest::MariadbTarget("my", DatabaseType::Mysql)}) {
    // An empty target skips its engine, so the test passes where no such server is at hand.
    if (!target) continue;
    const model::Database db = CreateDatabase(*s_, *target);
    EXPECT_EQ(PingText(db.databaseId), "") << db.name;
    // An edit carries no type, which is why the next line takes it from the target to find the
    // section.
    model::DatabaseEdit wrong = *target;
    model::WithDatabaseSection(target->databaseType, wrong, [](auto& section) { section->password = "wrong"; });
    UpdateDatabase(*s_, db.databaseId, wrong);
    const std::string text = PingText(db.databaseId);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with the prefix.
    EXPECT_EQ(text.rfind("Unable to ping database: ", 0), 0U) << text;
    // The password just tried is the word "wrong", so its absence shows that the failure text does
    // not repeat it.
    EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
    if (target->databaseType != DatabaseType::Postgresql) {
      // The engine named in the text follows the stored type: the third target also comes from
      // MariadbTarget but is declared as MySQL and must be reported so.
      const std::string engine = target->databaseType == DatabaseType::Mysql ? "MySQL" : "MariaDB";
      EXPECT_EQ(text.rfind("Unable to ping database: Unable to initalize database (" + engine + " ERROR 1045)", 0), 0U) << text;
    }
  }
}

// A server that takes the connection and never answers: the ping gives up at its 10 s deadline.
TEST_P(DatabaseServiceTest, PingOfASilentServerEndsAtTheDeadline) {
  // Has to live until the ping is over, since it holds the port that the database points at.
  const sqlConnector::SilentServer silent;
  model::DatabaseNew d = Postgres("silent");
  d.postgresqlDatabase->host = "127.0.0.1";
  d.postgresqlDatabase->port = silent.Port();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PingText(CreateDatabase(*s_, d).databaseId), "Unable to ping database: no answer within 10 seconds");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the ping really waited, with a second of slack; the upper one
  // leaves room for a slow machine and still catches a wait without end.
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(30));
}

QUARVEL_STORE_TEST_SUITE(DatabaseServiceTest);

}  // namespace
}  // namespace quarvel::service
