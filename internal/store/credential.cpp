/*
 * Builds the SQL for the credential table from the entity records' column lists and runs it
 * through the store, handing on the caller's tx. The list and the count share one condition
 * builder, so a filter selects the same rows for both; only the list applies limit and offset.
 */
#include "internal/store/credential.h"

#include "internal/store/binding.h"
#include "internal/store/column_list.h"

namespace quarvel::store {
namespace {

// Adds text and parameter together, so that no placeholder lacks its value. The always-true first
// term lets every condition start with AND: for id c3 the text becomes "WHERE 1>0 AND
// k.credential_id = :credential_id ". The caller's FROM must use the alias k.
std::string Conditions(const model::CredentialFilter& filter, Params& params) {
  std::string sql = "WHERE 1>0 ";
  if (filter.credentialId) {
    params.Set("credential_id", *filter.credentialId);
    sql += "AND k.credential_id = :credential_id ";
  }
  return sql;
}

}  // namespace

std::vector<entity::CredentialReportEntity> ReadCredentialReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::CredentialFilter& filter) {
  Params params;
  std::string sql = "SELECT " + ColumnList<entity::CredentialReportEntity>("k") + " FROM credential k " + Conditions(filter, params) +
                    "ORDER BY k.name ASC " + s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::CredentialReportEntity>(t, sql, params, ctx); });
}

std::int64_t ReadCredentialReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::CredentialFilter& filter) {
  Params params;
  const std::string sql = "SELECT count(*) FROM credential k " + Conditions(filter, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve credential count", ctx); });
}

entity::CredentialEntity ReadCredentialEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::CredentialId& id) {
  static const std::string sql =
      "SELECT " + ColumnList<entity::CredentialEntity>("") + " FROM credential WHERE credential_id = :credential_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::CredentialEntity>(t, sql, {{"credential_id", id}}, ctx); });
}

void CreateCredentialEntity(Store& s, Tx* tx, const entity::CredentialEntity& e) {
  static const std::string sql = InsertStatement<entity::CredentialEntity>("credential");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void UpdateCredentialEntity(Store& s, Tx* tx, const entity::CredentialEntity& e) {
  // The key and the two listed columns stay out of SET, so what e holds for type and creation time
  // has no effect. Every other column is overwritten.
  static const std::string sql =
      UpdateStatement<entity::CredentialEntity>("credential", "credential_id", {"creation_ts", "credential_type"});
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void DeleteCredentialEntity(Store& s, Tx* tx, const model::CredentialId& id) {
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM credential WHERE credential_id = :credential_id", {{"credential_id", id}}); });
}

}  // namespace quarvel::store
