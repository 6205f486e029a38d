/*
 * Checks the JSON text of the database records and requests against exact strings. The first test
 * writes a read record and a create request, the second sends an update request from text to
 * record and back for each of the five kinds, and the third covers a report bundle and a list
 * filter. Since whole texts are compared, reordering the calls in a Fields method fails these
 * tests just as a renamed key does.
 */
#include "apiV1/modelV1/databases.h"

#include <gtest/gtest.h>

#include <string>

#include "apiV1/modelV1/record_test_util.h"

namespace quarvel::model {
namespace {

TEST(Databases, DatabaseJson) {
  // The read form: sections without a password.
  Database d;
  d.databaseId = "D1";
  d.creationTs = 1;
  d.updateTs = 2;
  d.databaseType = DatabaseType::Mysql;
  d.name = "shop";
  d.tagNames = {"prod"};
  d.sshTunnelFg = true;
  d.sshTunnelNodeName = "bastion";
  // The inner braces fill the DatabaseConnection base, which holds all of this section's fields.
  d.mysqlDatabase = MysqlDatabase{{"db.local", 3306, "app", "shop"}};
  ExpectJsonText(d, R"({"databaseId":"D1","creationTs":1,"updateTs":2,"databaseType":"MYSQL","name":"shop",)"
                    R"("tagNames":["prod"],"sshTunnelFg":true,"sshTunnelNodeName":"bastion","mysqlDatabase":)"
                    R"({"host":"db.local","port":3306,"user":"app","dbname":"shop"},"mariadbDatabase":null,)"
                    R"("postgresqlDatabase":null,"oracleDatabase":null,"mssqlDatabase":null})");

  // The create request: the type, then the editable fields; the section adds its password.
  DatabaseNew n;
  n.databaseType = DatabaseType::Oracle;
  n.name = "erp";
  // The inner braces fill the OracleDatabase base and the value after them is the password, which
  // is therefore written last in the section.
  n.oracleDatabase = OracleDatabaseEdit{{"ora.local", 1521, "erp", "ORCLPDB1"}, "secret"};
  ExpectJsonText(n, R"({"databaseType":"ORACLE","name":"erp","tagNames":[],"sshTunnelFg":false,)"
                    R"("sshTunnelNodeName":null,"mysqlDatabase":null,"mariadbDatabase":null,"postgresqlDatabase":null,)"
                    R"("oracleDatabase":{"host":"ora.local","port":1521,"user":"erp","serviceName":"ORCLPDB1",)"
                    R"("password":"secret"},"mssqlDatabase":null})");
}

// Each kind's section is read and written under its own key; an absent password stays absent.
TEST(Databases, EditSections) {
  struct Case {
    const char* key;
    const char* section;
  };
  // Both password forms appear here: null for MySQL and PostgreSQL, a text for the other three.
  const Case cases[] = {
      {"mysqlDatabase", R"({"host":"h","port":3306,"user":"u","dbname":"d","password":null})"},
      {"mariadbDatabase", R"({"host":"h","port":3307,"user":"u","dbname":"d","password":"p"})"},
      {"postgresqlDatabase", R"({"host":"h","port":5432,"user":"u","dbname":"d","password":null})"},
      {"oracleDatabase", R"({"host":"h","port":1521,"user":"u","serviceName":"s","password":"p"})"},
      {"mssqlDatabase", R"({"host":"h","port":1433,"user":"u","dbname":"d","password":"p"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string text = R"({"name":"n","tagNames":["a"],"sshTunnelFg":false,"sshTunnelNodeName":null)";
    // Comparing addresses picks the row under test, so its key gets the section and the other four
    // keys get null.
    for (const Case& other : cases)
      text += std::string(",\"") + other.key + "\":" + (&other == &c ? c.section : "null");
    text += "}";
    const auto edit = FromJson<DatabaseEdit>(text);
    EXPECT_EQ(ToJson(edit), text);
  }
  // A section holding nothing but its host is still read, and the missing password key leaves the
  // optional empty.
  EXPECT_FALSE(FromJson<DatabaseEdit>(R"({"mysqlDatabase":{"host":"h"}})").mysqlDatabase->password);
}

TEST(Databases, ListsAndFilters) {
  ExpectJsonText(DatabaseReportBundle{{{"D1", DatabaseType::Postgresql, "main", {"a", "b"}}}, 0, 1},
                 R"({"databaseReports":[{"databaseId":"D1","databaseType":"POSTGRESQL","name":"main",)"
                 R"("tagNames":["a","b"]}],"offset":0,"totalCount":1})");
  DatabaseFilter f;
  f.nameSearch = "ma";
  f.projectId = "ops";
  // A filter that is present but empty is written as an object with four empty lists, not as null.
  f.databaseSetFilter = DatabaseSetFilter{};
  f.offset = 3;
  ExpectJsonText(f, R"({"databaseId":null,"name":null,"nameSearch":"ma","projectId":"ops","databaseSetFilter":)"
                    R"({"names":[],"tagNames":[],"excludedNames":[],"excludedTagNames":[]},"limit":null,"offset":3})");
}

}  // namespace
}  // namespace quarvel::model
