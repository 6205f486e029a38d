/*
 * Stores node sources and provides the database steps with which a synchronisation swaps a
 * source's nodes. The report and its count share one WHERE builder, as for nodes. An edit and a
 * finished synchronisation write the source row through separate updates, and synced nodes are
 * inserted through the ordinary node and tag functions, wrapped in a savepoint per node.
 */
#include "internal/store/node_source.h"

#include "internal/service/serviceerror/workspace.h"
#include "internal/store/binding.h"
#include "internal/store/column_list.h"
#include "internal/store/node.h"

namespace quarvel::store {
namespace {

// Refers to the alias ns only, since the count query has no joins.
std::string Conditions(const model::NodeSourceFilter& filter, Params& params) {
  std::string sql = "WHERE 1>0 ";
  if (filter.nodeSourceId) {
    params.Set("node_source_id", *filter.nodeSourceId);
    sql += "AND ns.node_source_id = :node_source_id ";
  }
  if (filter.nodeSourceType) {
    params.Set("node_source_type", ToSqlValue(*filter.nodeSourceType));
    sql += "AND ns.node_source_type = :node_source_type ";
  }
  // A NULL flag equals neither true nor false in SQL, so a source without a flag is found only
  // when this field is unset.
  if (filter.scheduledSyncFg) {
    params.Set("scheduled_sync_fg", *filter.scheduledSyncFg);
    sql += "AND ns.scheduled_sync_fg = :scheduled_sync_fg ";
  }
  return sql;
}

}  // namespace

std::vector<entity::NodeSourceReportEntity> ReadNodeSourceReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::NodeSourceFilter& filter) {
  // The source's own columns, selected and grouped by.
  static const std::string columns =
      "ns.node_source_id, ns.creation_ts, ns.update_ts, ns.node_source_type, ns.name, ns.credential_id, "
      "ns.scheduled_sync_fg, ns.cron_expression, ns.last_sync_ts, ns.last_sync_status";
  Params params;
  // count(n.node_id) skips NULLs, so a source without nodes reports 0, where count(*) would report
  // 1 for the row the LEFT JOIN keeps. Sharing the column text between SELECT and GROUP BY keeps
  // the two in step; k.name must be grouped as well because it is selected without an aggregate.
  // Paging applies after the grouping and so counts sources, not joined nodes.
  const std::string sql = "SELECT " + columns + ", k.name AS credential_name, count(n.node_id) AS node_count "
                          "FROM node_source ns "
                          "LEFT JOIN credential k ON k.credential_id = ns.credential_id "
                          "LEFT JOIN node n ON n.node_source_id = ns.node_source_id " +
                          Conditions(filter, params) + "GROUP BY " + columns + ", k.name ORDER BY ns.name ASC " +
                          s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::NodeSourceReportEntity>(t, sql, params, ctx); });
}

std::int64_t ReadNodeSourceReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::NodeSourceFilter& filter) {
  Params params;
  // Counts the bare table: with the report's join to node, a source with three nodes would count
  // three times.
  const std::string sql = "SELECT count(*) FROM node_source ns " + Conditions(filter, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve node source count", ctx); });
}

entity::NodeSourceEntity ReadNodeSourceEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::NodeSourceId& id) {
  static const std::string sql =
      "SELECT " + ColumnList<entity::NodeSourceEntity>("") + " FROM node_source WHERE node_source_id = :node_source_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::NodeSourceEntity>(t, sql, {{"node_source_id", id}}, ctx); });
}

void CreateNodeSourceEntity(Store& s, Tx* tx, const entity::NodeSourceEntity& e) {
  static const std::string sql = InsertStatement<entity::NodeSourceEntity>("node_source");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void UpdateNodeSourceEntity(Store& s, Tx* tx, const entity::NodeSourceEntity& e) {
  static const std::string sql =
      UpdateStatement<entity::NodeSourceEntity>("node_source", "node_source_id", {"creation_ts", "node_source_type"});
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void UpdateNodeSourceLastSync(Store& s, Tx* tx, const model::NodeSourceId& id, const model::NodeSourceSyncStatus& status,
                              std::int64_t lastSyncTs) {
  // update_ts is not touched, so a synchronisation does not look like an edit.
  s.Write(tx, [&](Tx& t) {
    t.Exec("UPDATE node_source SET last_sync_status = :last_sync_status, last_sync_ts = :last_sync_ts "
           "WHERE node_source_id = :node_source_id",
           {{"last_sync_status", ToSqlValue(status)}, {"last_sync_ts", lastSyncTs}, {"node_source_id", id}});
  });
}

void DeleteNodeSourceEntity(Store& s, Tx* tx, const model::NodeSourceId& id) {
  // No statement here names node or node_tag; their rows go through the schema's cascading foreign
  // keys. A missing id is no error.
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM node_source WHERE node_source_id = :node_source_id", {{"node_source_id", id}}); });
}

std::vector<entity::NodeEntity> ReadNodeSourceNodeEntities(Store& s, Tx* tx, const model::NodeSourceId& id) {
  // There is no ORDER BY, so callers must not rely on the order of the nodes.
  static const std::string sql =
      "SELECT " + ColumnList<entity::NodeEntity>("") + " FROM node WHERE node_source_id = :node_source_id";
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::NodeEntity>(t, sql, {{"node_source_id", id}}); });
}

void DeleteNodeSourceNodeEntities(Store& s, Tx* tx, const model::NodeSourceId& id) {
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM node WHERE node_source_id = :node_source_id", {{"node_source_id", id}}); });
}

// Takes the transaction by reference because a savepoint needs one that is already open.
void CreateSyncedNodeEntity(Store& s, Tx& tx, const entity::NodeEntity& node, const std::vector<std::string>& tagNames) {
  // PostgreSQL refuses further statements in a transaction after one fails, until it is rolled
  // back to a savepoint. Without this one, a single refused node would cost the whole
  // synchronisation.
  tx.Exec("SAVEPOINT synced_node");
  try {
    try {
      // Passing &tx keeps the insert inside the savepoint; with a null transaction it would run
      // apart from it.
      CreateNodeEntity(s, &tx, node);
    } catch (const SqlError& error) {
      // The inner try covers the node insert alone, so a repeated tag leaves as the plain SqlError
      // and is not reported as a taken name.
      if (error.Class() != SqlErrorClass::UniqueViolation) throw;
      throw Error(serviceerror::ErrNodeNameAlreadyUsed, std::current_exception());
    }
    // If the third tag is refused, the rollback below also removes the node and its first two
    // tags.
    for (const std::string& tag : tagNames) CreateNodeTagEntity(s, &tx, {node.NodeId, node.CreationTs, tag});
  } catch (const std::exception&) {
    // ROLLBACK TO undoes the work but keeps the savepoint itself, so RELEASE must follow;
    // otherwise the savepoints of refused nodes would pile up in the transaction.
    tx.Exec("ROLLBACK TO SAVEPOINT synced_node");
    tx.Exec("RELEASE SAVEPOINT synced_node");
    throw;
  }
  tx.Exec("RELEASE SAVEPOINT synced_node");
}

}  // namespace quarvel::store
