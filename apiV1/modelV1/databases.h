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
};

void AppendJson(Json& j, const DatabaseConnection& x);
void from_json(const Json& j, DatabaseConnection& x);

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
};

void AppendJson(Json& j, const OracleDatabase& x);
void from_json(const Json& j, OracleDatabase& x);

// A section of the create and update requests; an absent password keeps the stored one.
template <class Section>
struct DatabaseSectionEdit : Section {
  std::optional<std::string> password;
};

template <class Section>
void AppendJson(Json& j, const DatabaseSectionEdit<Section>& x) {
  AppendJson(j, static_cast<const Section&>(x));
  Put(j, "password", x.password);
}

template <class Section>
void to_json(Json& j, const DatabaseSectionEdit<Section>& x) {
  j = Json::object();
  AppendJson(j, x);
}

template <class Section>
void from_json(const Json& j, DatabaseSectionEdit<Section>& x) {
  from_json(j, static_cast<Section&>(x));
  Get(j, "password", x.password);
}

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
};

void AppendJson(Json& j, const Database& x);
void from_json(const Json& j, Database& x);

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
};

void AppendJson(Json& j, const DatabaseEdit& x);
void from_json(const Json& j, DatabaseEdit& x);

struct DatabaseNew : DatabaseEdit {
  DatabaseType databaseType;
};

void AppendJson(Json& j, const DatabaseNew& x);
void from_json(const Json& j, DatabaseNew& x);

struct DatabaseReport {
  DatabaseId databaseId;
  DatabaseType databaseType;
  std::string name;
  std::vector<std::string> tagNames;
};

void AppendJson(Json& j, const DatabaseReport& x);
void from_json(const Json& j, DatabaseReport& x);

using DatabaseReportBundle = ReportBundle<DatabaseReport>;

void to_json(Json& j, const DatabaseReportBundle& b);
void from_json(const Json& j, DatabaseReportBundle& b);

struct DatabaseFilter : ListPage {
  std::optional<DatabaseId> databaseId;
  std::optional<std::string> name;
  std::optional<std::string> nameSearch;
  std::optional<ProjectId> projectId;
  std::optional<DatabaseSetFilter> databaseSetFilter;
};

void AppendJson(Json& j, const DatabaseFilter& x);
void from_json(const Json& j, DatabaseFilter& x);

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

}  // namespace quarvel::model
