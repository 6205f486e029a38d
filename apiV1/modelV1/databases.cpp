#include "apiV1/modelV1/databases.h"

namespace quarvel::model {

void AppendJson(Json& j, const DatabaseConnection& x) {
  Put(j, "host", x.host);
  Put(j, "port", x.port);
  Put(j, "user", x.user);
  Put(j, "dbname", x.dbname);
}

void from_json(const Json& j, DatabaseConnection& x) {
  Get(j, "host", x.host);
  Get(j, "port", x.port);
  Get(j, "user", x.user);
  Get(j, "dbname", x.dbname);
}

void AppendJson(Json& j, const OracleDatabase& x) {
  Put(j, "host", x.host);
  Put(j, "port", x.port);
  Put(j, "user", x.user);
  Put(j, "serviceName", x.serviceName);
}

void from_json(const Json& j, OracleDatabase& x) {
  Get(j, "host", x.host);
  Get(j, "port", x.port);
  Get(j, "user", x.user);
  Get(j, "serviceName", x.serviceName);
}

void AppendJson(Json& j, const Database& x) {
  Put(j, "databaseId", x.databaseId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "databaseType", x.databaseType);
  Put(j, "name", x.name);
  Put(j, "tagNames", x.tagNames);
  Put(j, "sshTunnelFg", x.sshTunnelFg);
  Put(j, "sshTunnelNodeName", x.sshTunnelNodeName);
  Put(j, "mysqlDatabase", x.mysqlDatabase);
  Put(j, "mariadbDatabase", x.mariadbDatabase);
  Put(j, "postgresqlDatabase", x.postgresqlDatabase);
  Put(j, "oracleDatabase", x.oracleDatabase);
  Put(j, "mssqlDatabase", x.mssqlDatabase);
}

void from_json(const Json& j, Database& x) {
  Get(j, "databaseId", x.databaseId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "databaseType", x.databaseType);
  Get(j, "name", x.name);
  Get(j, "tagNames", x.tagNames);
  Get(j, "sshTunnelFg", x.sshTunnelFg);
  Get(j, "sshTunnelNodeName", x.sshTunnelNodeName);
  Get(j, "mysqlDatabase", x.mysqlDatabase);
  Get(j, "mariadbDatabase", x.mariadbDatabase);
  Get(j, "postgresqlDatabase", x.postgresqlDatabase);
  Get(j, "oracleDatabase", x.oracleDatabase);
  Get(j, "mssqlDatabase", x.mssqlDatabase);
}

void AppendJson(Json& j, const DatabaseEdit& x) {
  Put(j, "name", x.name);
  Put(j, "tagNames", x.tagNames);
  Put(j, "sshTunnelFg", x.sshTunnelFg);
  Put(j, "sshTunnelNodeName", x.sshTunnelNodeName);
  Put(j, "mysqlDatabase", x.mysqlDatabase);
  Put(j, "mariadbDatabase", x.mariadbDatabase);
  Put(j, "postgresqlDatabase", x.postgresqlDatabase);
  Put(j, "oracleDatabase", x.oracleDatabase);
  Put(j, "mssqlDatabase", x.mssqlDatabase);
}

void from_json(const Json& j, DatabaseEdit& x) {
  Get(j, "name", x.name);
  Get(j, "tagNames", x.tagNames);
  Get(j, "sshTunnelFg", x.sshTunnelFg);
  Get(j, "sshTunnelNodeName", x.sshTunnelNodeName);
  Get(j, "mysqlDatabase", x.mysqlDatabase);
  Get(j, "mariadbDatabase", x.mariadbDatabase);
  Get(j, "postgresqlDatabase", x.postgresqlDatabase);
  Get(j, "oracleDatabase", x.oracleDatabase);
  Get(j, "mssqlDatabase", x.mssqlDatabase);
}

void AppendJson(Json& j, const DatabaseNew& x) {
  Put(j, "databaseType", x.databaseType);
  AppendJson(j, static_cast<const DatabaseEdit&>(x));
}

void from_json(const Json& j, DatabaseNew& x) {
  from_json(j, static_cast<DatabaseEdit&>(x));
  Get(j, "databaseType", x.databaseType);
}

void AppendJson(Json& j, const DatabaseReport& x) {
  Put(j, "databaseId", x.databaseId);
  Put(j, "databaseType", x.databaseType);
  Put(j, "name", x.name);
  Put(j, "tagNames", x.tagNames);
}

void from_json(const Json& j, DatabaseReport& x) {
  Get(j, "databaseId", x.databaseId);
  Get(j, "databaseType", x.databaseType);
  Get(j, "name", x.name);
  Get(j, "tagNames", x.tagNames);
}

void to_json(Json& j, const DatabaseReportBundle& b) { PutBundle(j, "databaseReports", b); }
void from_json(const Json& j, DatabaseReportBundle& b) { GetBundle(j, "databaseReports", b); }

void AppendJson(Json& j, const DatabaseFilter& x) {
  Put(j, "databaseId", x.databaseId);
  Put(j, "name", x.name);
  Put(j, "nameSearch", x.nameSearch);
  Put(j, "projectId", x.projectId);
  Put(j, "databaseSetFilter", x.databaseSetFilter);
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, DatabaseFilter& x) {
  Get(j, "databaseId", x.databaseId);
  Get(j, "name", x.name);
  Get(j, "nameSearch", x.nameSearch);
  Get(j, "projectId", x.projectId);
  Get(j, "databaseSetFilter", x.databaseSetFilter);
  from_json(j, static_cast<ListPage&>(x));
}

}  // namespace quarvel::model
