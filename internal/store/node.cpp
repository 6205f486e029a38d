/*
 * Builds the SQL for nodes, their tags and their credentials and runs it through the store.
 * Optional filter fields become WHERE fragments while their values go into a Params object, so the
 * text and the parameters have to be built together before the statement runs. The list and its
 * count share one WHERE builder and therefore agree on which nodes match. Each function passes the
 * caller's transaction pointer on to Store::Read or Store::Write, and may get null there.
 */
#include "internal/store/node.h"

#include "internal/store/binding.h"
#include "internal/store/column_list.h"
#include "internal/store/set_filter.h"

namespace quarvel::store {
namespace {

constexpr const SetFilterTarget& kTarget = kNodeSetFilterTarget;

// Starting from the always-true "1>0" lets each set field append its own "AND ...", and an empty
// filter selects all nodes. Only the alias n is used, because the count query joins no other
// table. Limit and offset are left to the caller.
std::string Conditions(const model::NodeFilter& filter, Params& params) {
  std::string sql = "WHERE 1>0 ";
  // Skips an unset optional. Only the literal column and parameter names enter the SQL text; the
  // value is bound. With osFamily set, the text gains "AND n.os_family = :os_family ", whose
  // trailing space lets the next fragment follow directly.
  const auto equal = [&](const char* column, const char* param, const auto& value) {
    if (!value) return;
    params.Set(param, ToSqlValue(*value));
    sql += std::string("AND ") + column + " = :" + param + " ";
  };
  equal("n.node_source_id", "node_source_id", filter.nodeSourceId);
  equal("n.node_id", "node_id", filter.nodeId);
  if (filter.nodeNameSearch) {
    // Substring match without regard to case: "web" is bound as "%web%" and finds both "WEB-01"
    // and "myweb".
    params.Set("node_name_search", "%" + *filter.nodeNameSearch + "%");
    sql += "AND upper(n.name) like upper(:node_name_search) ";
  }
  equal("n.os_family", "os_family", filter.osFamily);
  equal("n.connection_protocol_type", "connection_protocol_type", filter.connectionProtocolType);
  if (filter.projectId) {
    params.Set("project_id", *filter.projectId);
    sql += ProjectSetFilterCondition(kTarget, ":project_id");
  }
  if (filter.nodeSetFilter) sql += GivenSetFilterCondition(kTarget, *filter.nodeSetFilter, params);
  return sql;
}

// node_tag is not joined here: the tags arrive as one column, so a node with three tags is still
// one row and paging counts nodes. The LEFT JOIN keeps nodes that have no credential of their own.
std::string ListSelect(Backend backend) {
  return "SELECT n.node_id, n.creation_ts, n.update_ts, n.node_source_id, ns.name AS node_source_name, n.name, " +
         TagListSelect(backend, kTarget, "n.node_id") +
         " AS json_tag_name_list, n.os_family, n.connection_protocol_type, n.username, n.hostname, n.credential_id, "
         "k.name AS credential_name "
         "FROM node n "
         "JOIN node_source ns ON ns.node_source_id = n.node_source_id "
         "LEFT JOIN credential k ON k.credential_id = n.credential_id ";
}

const std::string& ListSelect(const Store& s) {
  static const BackendText text([](Backend b) { return ListSelect(b); });
  return text.For(s);
}

}  // namespace

std::vector<entity::NodeReportEntity> ReadNodeReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::NodeFilter& filter) {
  Params params;
  // Node names are unique, so sorting by name alone fixes the order and consecutive pages neither
  // overlap nor skip a node.
  const std::string sql =
      ListSelect(s) + Conditions(filter, params) + "ORDER BY n.name ASC " + s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::NodeReportEntity>(t, sql, params, ctx); });
}

std::int64_t ReadNodeReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::NodeFilter& filter) {
  Params params;
  // Leaves out the list's joins: every node has exactly one source and at most one credential, so
  // they would not change the number. Paging is ignored, which makes this the total over all
  // pages.
  const std::string sql = "SELECT count(*) FROM node n " + Conditions(filter, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve node count", ctx); });
}

const std::string& NodeWithCredentialColumns() {
  // The credential id comes from k and not from n: for a node that inherits its source's
  // credential, n.credential_id is NULL while k holds the one in effect.
  static const std::string columns =
      "n.node_id, n.name AS node_name, n.host_key_fingerprint, n.os_family, n.connection_protocol_type, n.winrm_auth_type, n.winrm_ignore_ssl_cert, "
      "n.username, n.hostname, n.port, k.credential_id, k.credential_type, "
      "k.encrypted_password AS encrypted_credential_password, "
      "k.encrypted_private_key AS encrypted_credential_private_key, "
      "k.encrypted_passphrase AS encrypted_credential_passphrase";
  return columns;
}

std::vector<entity::NodeWithCredentialEntity> ReadNodeWithCredentialEntities(Store& s, Tx* tx,
                                                                              const model::NodeWithCredentialFilter& filter) {
  Params params;
  // coalesce picks the node's own credential id first. With NULL on the node and "k-source" on its
  // source, k is the row "k-source"; with NULL on both, the LEFT JOIN still returns the node, its
  // k columns NULL.
  std::string sql =
      "SELECT " + NodeWithCredentialColumns() +
      " FROM node n "
      "JOIN node_source ns ON ns.node_source_id = n.node_source_id "
      "LEFT JOIN credential k ON k.credential_id = coalesce(n.credential_id, ns.credential_id) "
      "WHERE 1>0 ";
  // The two conditions combine with AND, and a filter with neither set returns all nodes.
  if (filter.nodeId) {
    params.Set("node_id", *filter.nodeId);
    sql += "AND n.node_id = :node_id ";
  }
  if (filter.executionId) {
    // Each node once, even if several sub-executions of the execution name it.
    params.Set("execution_id", *filter.executionId);
    sql += "AND n.node_id IN (SELECT se.node_id FROM sub_execution se WHERE se.execution_id = :execution_id) ";
  }
  sql += "ORDER BY n.name, n.node_id";
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::NodeWithCredentialEntity>(t, sql, params); });
}

entity::NodeEntity ReadNodeEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::NodeId& id) {
  static const std::string sql = "SELECT " + ColumnList<entity::NodeEntity>("") + " FROM node WHERE node_id = :node_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::NodeEntity>(t, sql, {{"node_id", id}}, ctx); });
}

// Throws when the name is taken or when the source or credential does not exist.
// CreateSyncedNodeEntity relies on the SqlError class to recognise a taken name.
void CreateNodeEntity(Store& s, Tx* tx, const entity::NodeEntity& e) {
  static const std::string sql = InsertStatement<entity::NodeEntity>("node");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void UpdateNodeEntity(Store& s, Tx* tx, const entity::NodeEntity& e) {
  // The listed columns stay out of the SET clause, so whatever e holds in them is ignored.
  static const std::string sql = UpdateStatement<entity::NodeEntity>("node", "node_id", {"creation_ts", "node_source_id"});
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void DeleteInternalNodeEntity(Store& s, Tx* tx, const model::NodeId& id) {
  // An id that names no node deletes nothing and is not an error.
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM node WHERE node_id = :node_id", {{"node_id", id}}); });
}

void PinNodeHostKeyFingerprint(Store& s, Tx* tx, const model::NodeId& id, const std::string& fingerprint) {
  s.Write(tx, [&](Tx& t) {
    // The IS NULL test sits in the UPDATE itself, so check and write are one step and a second
    // caller cannot replace the first one's pin. When a pin exists, no row changes and the caller
    // is not told.
    t.Exec("UPDATE node SET host_key_fingerprint = :fingerprint WHERE node_id = :node_id AND host_key_fingerprint IS NULL",
           {{"node_id", id}, {"fingerprint", fingerprint}});
  });
}

void DeleteNodeTagEntities(Store& s, Tx* tx, const model::NodeId& id) {
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM node_tag WHERE node_id = :node_id", {{"node_id", id}}); });
}

void CreateNodeTagEntity(Store& s, Tx* tx, const entity::NodeTagEntity& e) {
  s.Write(tx, [&](Tx& t) {
    ExecEntity(t, "INSERT INTO node_tag (node_id, creation_ts, tag_name) VALUES (:node_id, :creation_ts, :tag_name)", e);
  });
}

std::vector<std::string> ReadNodeTags(Store& s, Tx* tx, const model::NodeId& id) {
  return ReadTargetTags(s, tx, kTarget, id);
}

}  // namespace quarvel::store
