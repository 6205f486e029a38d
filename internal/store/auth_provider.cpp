/*
 * Builds and runs the SQL for the auth_provider table: filtered lists, a matching count, a read by
 * id, and the three kinds of write. The lists and the count share one WHERE builder, so a total
 * and its pages select the same providers. SQL text and its parameters are put together first,
 * then a lambda handed to the store's Read or Write runs them on a Tx. The helpers of binding.h
 * map rows to records and back by column name.
 */
#include "internal/store/auth_provider.h"

#include "internal/store/binding.h"
#include "internal/store/column_list.h"

namespace quarvel::store {
namespace {

std::string Conditions(const model::AuthProviderFilter& filter, Params& params) {
  // The true test lets a condition be appended as "AND ..." without asking whether it is the
  // first; an empty filter then keeps the whole table.
  std::string where = "WHERE 1>0 ";
  // The optional is tested, not its value: false still adds the condition and selects disabled
  // providers, while unset adds nothing.
  if (filter.enabledFg) {
    params.Set("enabled_fg", *filter.enabledFg);
    where += "AND a.enabled_fg = :enabled_fg ";
  }
  return where;
}

}  // namespace

std::vector<entity::AuthProviderReportEntity> ReadAuthProviderReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                                             const model::AuthProviderFilter& filter) {
  // The aliases must equal the record's column names, since EntityReader throws on a column
  // missing on either side. Counting in subqueries keeps the two numbers independent: joining both
  // tables would pair two teams with three users into six rows.
  static const std::string select =
      "SELECT a.auth_provider_id, a.creation_ts, a.update_ts, a.name, a.enabled_fg, a.auth_provider_type, a.scim_enabled_fg, "
      "(SELECT count(*) FROM \"user\" u WHERE u.auth_provider_id = a.auth_provider_id AND u.user_id != '') AS user_count, "
      "(SELECT count(*) FROM team t WHERE t.auth_provider_id = a.auth_provider_id) AS team_count "
      "FROM auth_provider a ";
  Params params;
  // Building the text also fills params, so it must be finished before the query runs. The id as
  // second sort key fixes the order of equal names, which keeps pages from repeating or skipping a
  // provider.
  const std::string sql = select + Conditions(filter, params) + "ORDER BY a.name ASC, a.auth_provider_id ASC " +
      s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::AuthProviderReportEntity>(t, sql, params, ctx); });
}

std::int64_t ReadAuthProviderReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderFilter& filter) {
  Params params;
  // The filter's limit and offset are not used here, so the result is the total over the pages.
  const std::string sql = "SELECT count(*) FROM auth_provider a " + Conditions(filter, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve auth provider count", ctx); });
}

std::vector<entity::AuthProviderEntity> ReadAuthProviderEntities(Store& s, Tx* tx, const model::AuthProviderFilter& filter) {
  static const std::string select = "SELECT " + ColumnList<entity::AuthProviderEntity>("a") + " FROM auth_provider a ";
  Params params;
  const std::string sql = select + Conditions(filter, params) + "ORDER BY a.name ASC, a.auth_provider_id ASC " +
                          s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::AuthProviderEntity>(t, sql, params); });
}

entity::AuthProviderEntity ReadAuthProviderEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& id) {
  static const std::string sql =
      "SELECT " + ColumnList<entity::AuthProviderEntity>("a") + " FROM auth_provider a WHERE a.auth_provider_id = :auth_provider_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::AuthProviderEntity>(t, sql, {{"auth_provider_id", id}}, ctx); });
}

void CreateAuthProviderEntity(Store& s, Tx* tx, const entity::AuthProviderEntity& e) {
  static const std::string sql = InsertStatement<entity::AuthProviderEntity>("auth_provider");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void UpdateAuthProviderEntity(Store& s, Tx* tx, const entity::AuthProviderEntity& e) {
  s.Write(tx, [&](Tx& t) {
    // The SET list is written by hand: a column added to the record is not updated until it is
    // added here too. An id without a row changes nothing and raises no error.
    ExecEntity(t,
               "UPDATE auth_provider SET name = :name, enabled_fg = :enabled_fg, "
               "oidc_auth_provider_client_id = :oidc_auth_provider_client_id, "
               "encrypted_oidc_auth_provider_client_secret = :encrypted_oidc_auth_provider_client_secret, "
               "oidc_auth_provider_discovery_endpoint = :oidc_auth_provider_discovery_endpoint, "
               "oidc_auth_provider_authorization_endpoint = :oidc_auth_provider_authorization_endpoint, "
               "oidc_auth_provider_token_endpoint = :oidc_auth_provider_token_endpoint, "
               "oidc_auth_provider_userinfo_endpoint = :oidc_auth_provider_userinfo_endpoint, "
               "scim_enabled_fg = :scim_enabled_fg, scim_token_hash = :scim_token_hash, update_ts = :update_ts "
               "WHERE auth_provider_id = :auth_provider_id",
               e);
  });
}

void DeleteAuthProviderEntity(Store& s, Tx* tx, const model::AuthProviderId& id) {
  s.Write(tx, [&](Tx& t) {
    // Only the provider row is named; the database itself removes the dependent rows.
    t.Exec("DELETE FROM auth_provider WHERE auth_provider_id = :auth_provider_id", {{"auth_provider_id", id}});
  });
}

}  // namespace quarvel::store
