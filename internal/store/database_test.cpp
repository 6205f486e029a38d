/*
 * Checks the database queries by writing rows to an opened store and reading them back through the
 * report, entity and credential reads. The first test follows rows of three kinds through create,
 * search, update and delete. The second runs a table of project and given filters against the list
 * and the count alike. The third builds a credential, a node source and nodes, then checks which
 * node and secrets reach a tunnelled database.
 */
#include "internal/store/database.h"

#include <gtest/gtest.h>

#include "internal/service/serviceerror/common.h"
#include "internal/store/credential.h"
#include "internal/store/node.h"
#include "internal/store/node_source.h"
#include "internal/store/store_test_fixture.h"
#include "internal/store/workspace_test_rows.h"

namespace quarvel::store {
namespace {

using Names = std::vector<std::string>;

// Builds a record without storing it. Oracle gets a service name, the other kinds a database name;
// any type besides Oracle and Mysql receives the PostgreSQL section.
entity::DatabaseEntity Database(const std::string& id, const std::string& name, model::DatabaseType type) {
  entity::DatabaseEntity e;
  e.DatabaseId = id;
  e.CreationTs = 10;
  e.UpdateTs = 10;
  e.DatabaseType = type;
  model::DatabaseEdit edit;
  edit.name = name;
  model::DatabaseConnection connection{"db.example", 5432, "app", "appdb"};
  if (type == model::DatabaseType::Oracle)
    edit.oracleDatabase = model::OracleDatabaseEdit{{"ora.example", 1521, "app", "ORCL"}, std::nullopt};
  else if (type == model::DatabaseType::Mysql)
    edit.mysqlDatabase = model::MysqlDatabaseEdit{{connection}, std::nullopt};
  else
    edit.postgresqlDatabase = model::PostgresqlDatabaseEdit{{connection}, std::nullopt};
  // LoadEdit picks the section that matches DatabaseType, so the type has to be set before this
  // call.
  e.LoadEdit(&edit);
  // The sections carry no password, so the encrypted one is set directly. It contains the id,
  // which ties a value read back to its row.
  e.EncryptedDatabasePassword = "enc-" + id;
  return e;
}

// The database goes in first, because a tag for an unknown database is refused.
void AddDatabase(Store& s, const std::string& id, const std::string& name, const Names& tags,
                 model::DatabaseType type = model::DatabaseType::Postgresql) {
  CreateDatabaseEntity(s, nullptr, Database(id, name, type));
  for (const std::string& tag : tags) CreateDatabaseTagEntity(s, nullptr, {id, 10, tag});
}

Names NamesOf(const std::vector<entity::DatabaseReportEntity>& rows) {
  Names names;
  for (const auto& r : rows) names.push_back(r.Name);
  return names;
}

std::int64_t TagRows(Store& s) {
  // Starts at -1 so that a query that delivers no row cannot be taken for a count of zero.
  std::int64_t n = -1;
  s.Read(nullptr, [&](Tx& tx) { tx.Query("SELECT count(*) FROM database_tag", {}, [&](const Row& r) { n = r.Int(0); }); });
  return n;
}

class DatabaseStoreTest : public StoreTest {};

TEST_P(DatabaseStoreTest, WritesReadsAndSectionsByKind) {
  Store& s = OpenStore();
  // The tags are given in reverse order, so the sorted lists expected below cannot come from
  // insertion order.
  AddDatabase(s, "d1", "MySQL-main", {"zeta", "alpha"}, model::DatabaseType::Mysql);
  AddDatabase(s, "d2", "ora", {}, model::DatabaseType::Oracle);
  AddDatabase(s, "d3", "reports_psql", {"alpha"});

  EXPECT_EQ(ReadDatabaseTags(s, nullptr, "d1"), (Names{"alpha", "zeta"}));
  EXPECT_TRUE(ReadDatabaseTags(s, nullptr, "d2").empty());
  EXPECT_TRUE(ReadDatabaseTags(s, nullptr, "missing").empty());

  const auto all = ReadDatabaseReportEntities(s, tool::Context::Background(), nullptr, {});
  // M sorts before o and r with or without regard to case, so the expected order does not depend
  // on the collation.
  ASSERT_EQ(NamesOf(all), (Names{"MySQL-main", "ora", "reports_psql"}));
  EXPECT_EQ(all[0].Fill().tagNames, (Names{"alpha", "zeta"}));
  EXPECT_TRUE(all[1].Fill().tagNames.empty());
  EXPECT_EQ(all[1].Fill().databaseType, model::DatabaseType::Oracle);

  model::DatabaseFilter search;
  // "MySQL-main" matches only if case is ignored, "reports_psql" as it stands, and "ora" not at
  // all.
  search.nameSearch = "sql";
  EXPECT_EQ(NamesOf(ReadDatabaseReportEntities(s, tool::Context::Background(), nullptr, search)), (Names{"MySQL-main", "reports_psql"}));
  EXPECT_EQ(ReadDatabaseReportEntityCount(s, tool::Context::Background(), nullptr, search), 2);
  model::DatabaseFilter exact;
  exact.name = "ora";
  exact.databaseId = "d2";
  EXPECT_EQ(NamesOf(ReadDatabaseReportEntities(s, tool::Context::Background(), nullptr, exact)), (Names{"ora"}));
  // Unlike nameSearch, name compares exactly, so "ORA" does not find "ora" although the id still
  // matches.
  exact.name = "ORA";
  EXPECT_TRUE(ReadDatabaseReportEntities(s, tool::Context::Background(), nullptr, exact).empty());

  model::Database oracle = ReadDatabaseEntity(s, tool::Context::Background(), nullptr, "d2").Fill();
  ASSERT_TRUE(oracle.oracleDatabase);
  EXPECT_FALSE(oracle.mysqlDatabase || oracle.postgresqlDatabase || oracle.mariadbDatabase || oracle.mssqlDatabase);
  EXPECT_EQ(oracle.oracleDatabase->serviceName, "ORCL");
  EXPECT_EQ(ReadDatabaseEntity(s, tool::Context::Background(), nullptr, "d2").DatabaseDbname, std::nullopt);

  // An update writes the section of the stored kind; type and creation time stay.
  entity::DatabaseEntity e = ReadDatabaseEntity(s, tool::Context::Background(), nullptr, "d2");
  // An Oracle database has no database name. Loading the Oracle section must clear this value,
  // which the NULL check after the update proves.
  e.DatabaseDbname = "stale";
  model::DatabaseEdit edit;
  edit.name = "ora2";
  edit.sshTunnelFg = true;
  edit.sshTunnelNodeName = "bastion";
  edit.oracleDatabase = model::OracleDatabaseEdit{{"ora2.example", 1522, "u2", "PDB"}, std::nullopt};
  // The record is still Oracle when the edit is loaded, so this second section must be passed over
  // and port 1 or user x never stored.
  edit.mysqlDatabase = model::MysqlDatabaseEdit{{{"ignored", 1, "x", "y"}}, std::nullopt};
  e.LoadEdit(&edit);
  e.UpdateTs = 20;
  // Set after LoadEdit, so that the edit is still loaded as Oracle. The update leaves both columns
  // out, and the row read back keeps 10 and Oracle.
  e.CreationTs = 99;
  e.DatabaseType = model::DatabaseType::Mysql;
  UpdateDatabaseEntity(s, nullptr, e);
  const entity::DatabaseEntity back = ReadDatabaseEntity(s, tool::Context::Background(), nullptr, "d2");
  EXPECT_EQ(back.DatabaseType, model::DatabaseType::Oracle);
  EXPECT_EQ(back.CreationTs, 10);
  EXPECT_EQ(back.UpdateTs, 20);
  EXPECT_EQ(back.DatabaseDbname, std::nullopt);
  EXPECT_EQ(back.DatabaseServiceName, "PDB");
  EXPECT_EQ(back.DatabaseHost, "ora2.example");
  // The Oracle edit gave no password, so the stored one survives the change of host, port and
  // user.
  EXPECT_EQ(back.EncryptedDatabasePassword, "enc-d2");
  EXPECT_EQ(back.Fill().sshTunnelNodeName, "bastion");

  // Three refusals: a name that d2 took over in the update, a tag that d1 already has, and a tag
  // for an unknown database.
  EXPECT_ANY_THROW(AddDatabase(s, "d9", "ora2", {}));
  EXPECT_ANY_THROW(CreateDatabaseTagEntity(s, nullptr, {"d1", 10, "alpha"}));
  EXPECT_ANY_THROW(CreateDatabaseTagEntity(s, nullptr, {"missing", 10, "alpha"}));

  DeleteDatabaseEntity(s, nullptr, "d1");
  // Deleting the same id again matches no row and must not be an error.
  DeleteDatabaseEntity(s, nullptr, "d1");
  try {
    ReadDatabaseEntity(s, tool::Context::Background(), nullptr, "d1");
    FAIL();
  } catch (const Error& err) {
    EXPECT_TRUE(Is(err, serviceerror::ErrItemNotFound));
  }
  // d1 had two tags and d3 one. The delete took the two of d1 with it and the refused inserts left
  // nothing, so one row remains.
  EXPECT_EQ(TagRows(s), 1);
}

// The rule itself is tested on nodes; this checks that the database tables feed it.
TEST_P(DatabaseStoreTest, ProjectAndGivenSetFilters) {
  Store& s = OpenStore();
  // The tags overlap on purpose: prod is on a and b, eu on b alone, and c has none, so each filter
  // below selects a different set.
  AddDatabase(s, "1", "a", {"prod"});
  AddDatabase(s, "2", "b", {"prod", "eu"});
  AddDatabase(s, "3", "c", {});
  s.Write(nullptr, [](Tx& tx) {
    testrows::Project(tx, "p-null", true, false);
    testrows::Project(tx, "p-empty", false, true);
    testrows::Project(tx, "p-rows");
    testrows::FilterRow(tx, "project_database_filter_database_name", "project_id", "p-rows", "database_name", "b", "I");
    testrows::FilterRow(tx, "project_database_filter_database_name", "project_id", "p-rows", "database_name", "c", "I");
    testrows::FilterRow(tx, "project_database_filter_tag_name", "project_id", "p-rows", "tag_name", "eu", "E");
  });
  // An unset project or given leaves that filter out of the query; what labels the case when a
  // check fails.
  struct Case {
    const char* what;
    std::optional<std::string> project;
    std::optional<model::DatabaseSetFilter> given;
    Names expected;
  };
  const auto given = [](Names names, Names tags, Names excludedNames) {
    model::DatabaseSetFilter f;
    f.names = std::move(names);
    f.tagNames = std::move(tags);
    f.excludedNames = std::move(excludedNames);
    return f;
  };
  // A null project filter admits nothing, an empty one everything. Given only exclusions, all
  // other rows pass, and naming b twice does no harm. Name and tag widen each other: c comes in by
  // name, b by eu. Two filters must both agree: p-rows leaves c, which the given one excludes, so
  // nothing remains. In the last case prod admits a and b, then a is excluded, which leaves b.
  const Case cases[] = {
      {"null project filter", "p-null", std::nullopt, {}},
      {"empty project filter", "p-empty", std::nullopt, {"a", "b", "c"}},
      {"exclusion by tag wins over a name", "p-rows", std::nullopt, {"c"}},
      {"only excluded names", std::nullopt, given({}, {}, {"b", "b"}), {"a", "c"}},
      {"name or tag", std::nullopt, given({"c"}, {"eu"}, {}), {"b", "c"}},
      {"both filters", "p-rows", given({}, {}, {"c"}), {}},
      {"both filters overlap", "p-empty", given({}, {"prod"}, {"a"}), {"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model::DatabaseFilter filter;
    filter.projectId = c.project;
    filter.databaseSetFilter = c.given;
    EXPECT_EQ(NamesOf(ReadDatabaseReportEntities(s, tool::Context::Background(), nullptr, filter)), c.expected);
    // The count has to agree with the list for every case, since both are built from the same
    // conditions.
    EXPECT_EQ(ReadDatabaseReportEntityCount(s, tool::Context::Background(), nullptr, filter), static_cast<std::int64_t>(c.expected.size()));
  }
}

TEST_P(DatabaseStoreTest, WithCredentialJoinsTheSshTunnelNode) {
  Store& s = OpenStore();
  entity::CredentialEntity k;
  k.CredentialId = "k-src";
  k.CredentialType = model::CredentialType::Private;
  k.Name = "src key";
  k.EncryptedPrivateKey = "key";
  CreateCredentialEntity(s, nullptr, k);
  entity::NodeSourceEntity src;
  src.NodeSourceId = "src";
  src.NodeSourceType = model::NodeSourceType::Url;
  src.Name = "url";
  // The credential is attached to the source and not to the node, so the read finds it only by
  // falling back from the node to its source.
  src.CredentialId = "k-src";
  CreateNodeSourceEntity(s, nullptr, src);
  entity::NodeEntity bastion;
  bastion.NodeId = "n-ssh";
  bastion.NodeSourceId = "src";
  bastion.Name = "bastion";
  bastion.OsFamily = model::OsFamily::Unix;
  bastion.ConnectionProtocolType = model::ConnectionProtocolType::Ssh;
  bastion.Username = "jump";
  bastion.Hostname = "bastion.example";
  bastion.Port = 2222;
  CreateNodeEntity(s, nullptr, bastion);
  // A copy that differs from bastion in id, name and protocol, so the protocol alone explains why
  // it is not accepted as a tunnel.
  entity::NodeEntity windows = bastion;
  windows.NodeId = "n-win";
  windows.Name = "windows";
  windows.ConnectionProtocolType = model::ConnectionProtocolType::Winrm;
  CreateNodeEntity(s, nullptr, windows);

  const auto tunnelled = [&](const std::string& id, const std::string& name, std::optional<std::string> node) {
    entity::DatabaseEntity d = Database(id, name, model::DatabaseType::Mysql);
    d.SshTunnelFg = node.has_value();
    d.SshTunnelNodeName = node;
    // The NULL password lets the test show that decrypt is not called for an absent secret.
    d.EncryptedDatabasePassword = std::nullopt;
    CreateDatabaseEntity(s, nullptr, d);
  };
  tunnelled("d1", "via-bastion", "bastion");
  tunnelled("d2", "via-windows", "windows");
  tunnelled("d3", "via-missing", "missing");
  CreateDatabaseEntity(s, nullptr, Database("d0", "direct", model::DatabaseType::Oracle));

  // Records each value handed to decrypt, and the "clear(...)" wrapper marks values that went
  // through it.
  std::vector<std::string> decrypted;
  const entity::DecryptFunc decrypt = [&](const entity::EncryptedSecret& stored) {
    decrypted.push_back(stored);
    return "clear(" + stored + ")";
  };
  const model::DatabaseWithCredential d1 = ReadDatabaseWithCredentialEntity(s, nullptr, "d1").Fill(decrypt);
  ASSERT_TRUE(d1.mysqlDatabase);
  EXPECT_EQ(d1.mysqlDatabase->password, "");  // NULL: empty, and never decrypted
  // The private key is the one secret stored for d1 and its tunnel, so it must be the only value
  // decrypted.
  EXPECT_EQ(decrypted, (Names{"key"}));
  ASSERT_TRUE(d1.nodeWithCredential);
  EXPECT_EQ(d1.nodeWithCredential->nodeId, "n-ssh");
  EXPECT_EQ(d1.nodeWithCredential->credentialId, "k-src");  // the node's source's credential
  EXPECT_EQ(d1.nodeWithCredential->credentialPrivateKey, "clear(key)");
  EXPECT_EQ(d1.nodeWithCredential->credentialPassword, std::nullopt);
  ASSERT_TRUE(d1.nodeWithCredential->sshConnectionProtocol);
  EXPECT_EQ(d1.nodeWithCredential->sshConnectionProtocol->port, 2222);

  // For d2 the node exists but speaks another protocol; for d3 no node has the name. Both
  // databases are still returned, without a node.
  EXPECT_FALSE(ReadDatabaseWithCredentialEntity(s, nullptr, "d2").Fill(decrypt).nodeWithCredential);
  EXPECT_FALSE(ReadDatabaseWithCredentialEntity(s, nullptr, "d3").Fill(decrypt).nodeWithCredential);
  const model::DatabaseWithCredential d0 = ReadDatabaseWithCredentialEntity(s, nullptr, "d0").Fill(decrypt);
  ASSERT_TRUE(d0.oracleDatabase);
  EXPECT_EQ(d0.oracleDatabase->serviceName, "ORCL");
  EXPECT_EQ(d0.oracleDatabase->password, "clear(enc-d0)");
  EXPECT_THROW(ReadDatabaseWithCredentialEntity(s, nullptr, "missing"), Error);

  s.Write(nullptr, [](Tx& tx) {
    testrows::Project(tx, "p");
    testrows::Task(tx, "t", "p");
    // The ids are out of order and "gone" names no database, so the result must be sorted and
    // leave it out: d1, then d3.
    testrows::Execution(tx, "e1", "t", "database_id", {"d3", "d1", "gone"});
  });
  Names ids;
  for (const auto& row : ReadDatabaseWithCredentialEntities(s, nullptr, "e1")) ids.push_back(row.DatabaseId);
  EXPECT_EQ(ids, (Names{"d1", "d3"}));
  // An unknown execution gives an empty list, unlike the read of a single database, which throws.
  EXPECT_TRUE(ReadDatabaseWithCredentialEntities(s, nullptr, "e-none").empty());
}

QUARVEL_STORE_TEST_SUITE(DatabaseStoreTest);

}  // namespace
}  // namespace quarvel::store
