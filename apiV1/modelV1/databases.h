#pragma once
// Target databases: one connection section per database kind, the one that databaseType names.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apiV1/modelV1/common.h"
#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/json.h"
#include "apiV1/modelV1/nodes.h"

namespace quarvel::model {

// ---- Connection sections.

// The section of the kinds that name their database: MYSQL, MARIADB, POSTGRESQL and MSSQL.
struct DatabaseConnection {
  std::string host;
  std::int64_t port = 0;
  std::string user;
  std::string dbname;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("host", x.host);
    f("port", x.port);
    f("user", x.user);
    f("dbname", x.dbname);
  }
};

struct MysqlDatabase : DatabaseConnection {};
struct MariadbDatabase : DatabaseConnection {};
struct PostgresqlDatabase : DatabaseConnection {};
struct MssqlDatabase : DatabaseConnection {};

// ORACLE: the service name takes the place of the database name.
struct OracleDatabase {
  std::string host;
  std::int64_t port = 0;
  std::string user;
  std::string serviceName;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("host", x.host);
    f("port", x.port);
    f("user", x.user);
    f("serviceName", x.serviceName);
  }
};

// A section of the create and update requests; an absent password keeps the stored one.
template <class Section>
struct DatabaseSectionEdit : Section {
  std::optional<std::string> password;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    Section::Fields(x, f);
    f("password", x.password);
  }
};

using MysqlDatabaseEdit = DatabaseSectionEdit<MysqlDatabase>;
using MariadbDatabaseEdit = DatabaseSectionEdit<MariadbDatabase>;
using PostgresqlDatabaseEdit = DatabaseSectionEdit<PostgresqlDatabase>;
using OracleDatabaseEdit = DatabaseSectionEdit<OracleDatabase>;
using MssqlDatabaseEdit = DatabaseSectionEdit<MssqlDatabase>;

// In memory only: a section with its decrypted password.
template <class Section>
struct DatabaseSectionWithCredential : Section {
  std::string password;
};

using MysqlDatabaseWithCredential = DatabaseSectionWithCredential<MysqlDatabase>;
using MariadbDatabaseWithCredential = DatabaseSectionWithCredential<MariadbDatabase>;
using PostgresqlDatabaseWithCredential = DatabaseSectionWithCredential<PostgresqlDatabase>;
using OracleDatabaseWithCredential = DatabaseSectionWithCredential<OracleDatabase>;
using MssqlDatabaseWithCredential = DatabaseSectionWithCredential<MssqlDatabase>;

// ---- Databases.

struct Database {
  DatabaseId databaseId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  DatabaseType databaseType;
  std::string name;
  std::vector<std::string> tagNames;
  bool sshTunnelFg = false;
  std::optional<std::string> sshTunnelNodeName;
  std::optional<MysqlDatabase> mysqlDatabase;
  std::optional<MariadbDatabase> mariadbDatabase;
  std::optional<PostgresqlDatabase> postgresqlDatabase;
  std::optional<OracleDatabase> oracleDatabase;
  std::optional<MssqlDatabase> mssqlDatabase;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("databaseId", x.databaseId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("databaseType", x.databaseType);
    f("name", x.name);
    f("tagNames", x.tagNames);
    f("sshTunnelFg", x.sshTunnelFg);
    f("sshTunnelNodeName", x.sshTunnelNodeName);
    f("mysqlDatabase", x.mysqlDatabase);
    f("mariadbDatabase", x.mariadbDatabase);
    f("postgresqlDatabase", x.postgresqlDatabase);
    f("oracleDatabase", x.oracleDatabase);
    f("mssqlDatabase", x.mssqlDatabase);
  }
};

// The update request and the editable part of every database record. With sshTunnelFg the
// connection goes through a tunnel opened on the node named sshTunnelNodeName.
struct DatabaseEdit {
  std::string name;
  std::vector<std::string> tagNames;
  bool sshTunnelFg = false;
  std::optional<std::string> sshTunnelNodeName;
  std::optional<MysqlDatabaseEdit> mysqlDatabase;
  std::optional<MariadbDatabaseEdit> mariadbDatabase;
  std::optional<PostgresqlDatabaseEdit> postgresqlDatabase;
  std::optional<OracleDatabaseEdit> oracleDatabase;
  std::optional<MssqlDatabaseEdit> mssqlDatabase;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("tagNames", x.tagNames);
    f("sshTunnelFg", x.sshTunnelFg);
    f("sshTunnelNodeName", x.sshTunnelNodeName);
    f("mysqlDatabase", x.mysqlDatabase);
    f("mariadbDatabase", x.mariadbDatabase);
    f("postgresqlDatabase", x.postgresqlDatabase);
    f("oracleDatabase", x.oracleDatabase);
    f("mssqlDatabase", x.mssqlDatabase);
  }
};

struct DatabaseNew : DatabaseEdit {
  DatabaseType databaseType;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("databaseType", x.databaseType);
    DatabaseEdit::Fields(x, f);
  }
};

struct DatabaseReport {
  DatabaseId databaseId;
  DatabaseType databaseType;
  std::string name;
  std::vector<std::string> tagNames;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("databaseId", x.databaseId);
    f("databaseType", x.databaseType);
    f("name", x.name);
    f("tagNames", x.tagNames);
  }
};

using DatabaseReportBundle = ReportBundle<DatabaseReport>;
template <>
inline constexpr const char* kBundleKey<DatabaseReport> = "databaseReports";

struct DatabaseFilter : ListPage {
  std::optional<DatabaseId> databaseId;
  std::optional<std::string> name;
  std::optional<std::string> nameSearch;
  std::optional<ProjectId> projectId;
  std::optional<DatabaseSetFilter> databaseSetFilter;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("databaseId", x.databaseId);
    f("name", x.name);
    f("nameSearch", x.nameSearch);
    f("projectId", x.projectId);
    f("databaseSetFilter", x.databaseSetFilter);
    ListPage::Fields(x, f);
  }
};

// In memory only: a database with its decrypted password and, when tunnelled, the tunnel node
// with its credential.
struct DatabaseWithCredential {
  DatabaseId databaseId;
  DatabaseType databaseType;
  bool sshTunnelFg = false;
  std::optional<MysqlDatabaseWithCredential> mysqlDatabase;
  std::optional<MariadbDatabaseWithCredential> mariadbDatabase;
  std::optional<PostgresqlDatabaseWithCredential> postgresqlDatabase;
  std::optional<OracleDatabaseWithCredential> oracleDatabase;
  std::optional<MssqlDatabaseWithCredential> mssqlDatabase;
  std::optional<NodeWithCredential> nodeWithCredential;
};

// Calls f with the record's optional section of the given kind (Database, DatabaseEdit and
// DatabaseWithCredential alike); false for a kind outside the five.
template <class Record, class F>
bool WithDatabaseSection(const DatabaseType& type, Record& r, F&& f) {
  if (type == DatabaseType::Mysql) f(r.mysqlDatabase);
  else if (type == DatabaseType::Mariadb) f(r.mariadbDatabase);
  else if (type == DatabaseType::Postgresql) f(r.postgresqlDatabase);
  else if (type == DatabaseType::Oracle) f(r.oracleDatabase);
  else if (type == DatabaseType::Mssql) f(r.mssqlDatabase);
  else return false;
  return true;
}

}  // namespace quarvel::model
