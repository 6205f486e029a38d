/*
 * Builds the SQL for databases and their tags and runs it through the store, handing on the
 * caller's tx. Report lists and counts share one condition builder, so both see the same rows for
 * a filter, while paging applies to the list alone. Reads that need a connection through a tunnel
 * share a second select, which joins the SSH node and its credential. Statements whose text does
 * not depend on the call are static and built once.
 */
#include "internal/store/database.h"

#include "internal/store/binding.h"
#include "internal/store/column_list.h"
#include "internal/store/node.h"
#include "internal/store/set_filter.h"

namespace quarvel::store {
namespace {

constexpr const SetFilterTarget& kTarget = kDatabaseSetFilterTarget;

// Each filter field that is set narrows the result further, since the conditions are joined by
// AND; an empty filter admits every row. Text and parameters grow together, so the caller must run
// the statement with the same params. The conditions name the alias d, which the caller's FROM has
// to declare.
std::string Conditions(const model::DatabaseFilter& filter, Params& params) {
  std::string sql = "WHERE 1>0 ";
  if (filter.projectId) {
    params.Set("project_id", *filter.projectId);
    sql += ProjectSetFilterCondition(kTarget, ":project_id");
  }
  if (filter.databaseId) {
    params.Set("database_id", *filter.databaseId);
    sql += "AND d.database_id = :database_id ";
  }
  if (filter.name) {
    params.Set("name", *filter.name);
    sql += "AND d.name = :name ";
  }
  if (filter.nameSearch) {
    // The percent signs make this a substring match and upper on both sides ignores case, so "sql"
    // finds "MySQL-main". The value is still bound as a parameter and not written into the text.
    params.Set("name_search", "%" + *filter.nameSearch + "%");
    sql += "AND upper(d.name) like upper(:name_search) ";
  }
  if (filter.databaseSetFilter) sql += GivenSetFilterCondition(kTarget, *filter.databaseSetFilter, params);
  return sql;
}

const std::string& ListSelect(const Store& s) {
  // The tag list is written differently for each backend, so the text is chosen by the store's
  // backend. It is static because the function returns a reference.
  static const BackendText text([](Backend b) {
    return "SELECT d.database_id, d.database_type, d.name, " + TagListSelect(b, kTarget, "d.database_id") +
           " AS json_tag_name_list FROM database d ";
  });
  return text.For(s);
}

// A database with the SSH node named as its tunnel and that node's effective credential.
const std::string& WithCredentialSelect() {
  // LEFT JOIN keeps a database that has no tunnel, with NULL node columns. The SSH test belongs in
  // the ON clause: in WHERE it would drop each database without a matching SSH node. The coalesce
  // prefers the node's own credential and falls back to that of its source. The trailing space
  // lets callers append their WHERE.
  static const std::string select =
      "SELECT d.database_id, d.database_type, d.ssh_tunnel_fg, d.database_host, d.database_port, d.database_user, "
      "d.encrypted_database_password, d.database_dbname, d.database_service_name, " +
      NodeWithCredentialColumns() +
      " FROM database d "
      "LEFT JOIN node n ON n.name = d.ssh_tunnel_node_name AND n.connection_protocol_type = 'SSH' "
      "LEFT JOIN node_source ns ON ns.node_source_id = n.node_source_id "
      "LEFT JOIN credential k ON k.credential_id = coalesce(n.credential_id, ns.credential_id) ";
  return select;
}

}  // namespace

std::vector<entity::DatabaseReportEntity> ReadDatabaseReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::DatabaseFilter& filter) {
  Params params;
  const std::string sql =
      ListSelect(s) + Conditions(filter, params) + "ORDER BY d.name ASC " + s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::DatabaseReportEntity>(t, sql, params, ctx); });
}

std::int64_t ReadDatabaseReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::DatabaseFilter& filter) {
  Params params;
  // The count needs no tag list, so it selects from the bare table, but keeps the alias d for the
  // conditions.
  const std::string sql = "SELECT count(*) FROM database d " + Conditions(filter, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve database count", ctx); });
}

entity::DatabaseEntity ReadDatabaseEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::DatabaseId& id) {
  static const std::string sql = "SELECT " + ColumnList<entity::DatabaseEntity>("") + " FROM database WHERE database_id = :database_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::DatabaseEntity>(t, sql, {{"database_id", id}}, ctx); });
}

void CreateDatabaseEntity(Store& s, Tx* tx, const entity::DatabaseEntity& e) {
  static const std::string sql = InsertStatement<entity::DatabaseEntity>("database");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void UpdateDatabaseEntity(Store& s, Tx* tx, const entity::DatabaseEntity& e) {
  // All columns other than the key and these two are overwritten, so e must be a complete record,
  // such as one read before and then edited.
  static const std::string sql =
      UpdateStatement<entity::DatabaseEntity>("database", "database_id", {"creation_ts", "database_type"});
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void DeleteDatabaseEntity(Store& s, Tx* tx, const model::DatabaseId& id) {
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM database WHERE database_id = :database_id", {{"database_id", id}}); });
}

void DeleteDatabaseTagEntities(Store& s, Tx* tx, const model::DatabaseId& id) {
  // Removes the tags only; the database row stays.
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM database_tag WHERE database_id = :database_id", {{"database_id", id}}); });
}

entity::DatabaseWithCredentialEntity ReadDatabaseWithCredentialEntity(Store& s, Tx* tx, const model::DatabaseId& id) {
  static const std::string sql = WithCredentialSelect() + "WHERE d.database_id = :database_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::DatabaseWithCredentialEntity>(t, sql, {{"database_id", id}}); });
}

std::vector<entity::DatabaseWithCredentialEntity> ReadDatabaseWithCredentialEntities(Store& s, Tx* tx,
                                                                                      const model::ExecutionId& executionId) {
  // The subquery only tests membership, so a database that several sub-executions target still
  // yields one row, where a join would repeat it. Ids without a database row yield nothing.
  static const std::string sql =
      WithCredentialSelect() +
      "WHERE d.database_id IN (SELECT se.database_id FROM sub_execution se WHERE se.execution_id = :execution_id) "
      "ORDER BY d.database_id";
  return s.Read(tx, [&](Tx& t) {
    return NamedSelect<entity::DatabaseWithCredentialEntity>(t, sql, {{"execution_id", executionId}});
  });
}

// Fails when the database already has the tag or does not exist.
void CreateDatabaseTagEntity(Store& s, Tx* tx, const entity::DatabaseTagEntity& e) {
  s.Write(tx, [&](Tx& t) {
    ExecEntity(t,
               "INSERT INTO database_tag (database_id, creation_ts, tag_name) VALUES (:database_id, :creation_ts, :tag_name)",
               e);
  });
}

std::vector<std::string> ReadDatabaseTags(Store& s, Tx* tx, const model::DatabaseId& id) {
  return ReadTargetTags(s, tx, kTarget, id);
}

}  // namespace quarvel::store
