/*
 * Reads SCIM users and teams as lists, counts and single entities, always limited to one auth
 * provider. UserConditions and TeamConditions write the WHERE text and bind its parameters in the
 * same pass, and the list and the count of a kind share them, so both apply the same filter. The
 * single reads go through the list reads by way of First.
 */
#include "internal/store/scim.h"

#include "internal/service/serviceerror/common.h"
#include "internal/store/binding.h"
#include "internal/store/column_list.h"

namespace quarvel::store {
namespace {

// Returns text that starts with WHERE and ends in a space, so that ORDER BY can follow directly.
// The statement must name the user table u. A parameter is bound only where its condition is
// added, which keeps the placeholders and params in step.
std::string UserConditions(const model::AuthProviderId& authProviderId, const model::ScimUserFilter& f, Params& params) {
  params.Set("auth_provider_id", authProviderId);
  // The row with an empty user id is left out whatever the filter says. A userId filter that is
  // set but empty therefore matches nothing.
  std::string where = "WHERE u.user_id != '' AND u.auth_provider_id = :auth_provider_id ";
  if (f.userId) {
    params.Set("user_id", *f.userId);
    where += "AND u.user_id = :user_id ";
  }
  // Lowering both sides makes "jO" find "Jo", "JO" and "jo". A user whose name is NULL never
  // matches.
  if (f.userName) {
    params.Set("user_name", *f.userName);
    where += "AND LOWER(u.scim_user_name) = LOWER(:user_name) ";
  }
  if (f.externalUserId) {
    params.Set("external_user_id", *f.externalUserId);
    where += "AND u.oidc_user_external_user_id = :external_user_id ";
  }
  return where;
}

// Works as UserConditions does, for a team table named t, but without a test for an empty id.
std::string TeamConditions(const model::AuthProviderId& authProviderId, const model::ScimTeamFilter& f, Params& params) {
  params.Set("auth_provider_id", authProviderId);
  std::string where = "WHERE t.auth_provider_id = :auth_provider_id ";
  if (f.teamId) {
    params.Set("team_id", *f.teamId);
    where += "AND t.team_id = :team_id ";
  }
  if (f.name) {
    params.Set("name", *f.name);
    where += "AND LOWER(t.name) = LOWER(:name) ";
  }
  if (f.externalTeamId) {
    params.Set("external_team_id", *f.externalTeamId);
    where += "AND t.external_team_id = :external_team_id ";
  }
  return where;
}

// The first row of a list read with a limit of 1; the caller's filter is left as it is.
template <class Filter, class List>
auto First(const Filter& filter, List&& list) {
  // Works on a copy because the limit is overwritten, even one that the caller set. With matches
  // a1, a2, a3 and an offset of 1 the result is a2.
  Filter one = filter;
  one.limit = 1;
  auto rows = list(one);
  if (rows.empty()) throw Error(serviceerror::ErrItemNotFound);
  // front() yields a reference, so without the move the entity would be copied out of the local
  // vector.
  return std::move(rows.front());
}

}  // namespace

std::vector<entity::ScimUserEntity> ReadScimUserEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                                         const model::ScimUserFilter& filter) {
  // The count below has no join to auth_provider, so list and count agree as long as each user's
  // provider id matches exactly one provider row.
  static const std::string select =
      "SELECT " + ColumnList<entity::UserEntity>("u") +
      ", ap.auth_provider_type, ap.enabled_fg AS auth_provider_enabled_fg "
      "FROM \"user\" u JOIN auth_provider ap ON ap.auth_provider_id = u.auth_provider_id ";
  Params params;
  // Building the text also fills params, so this must be finished before the query runs. The order
  // by id keeps pages from overlapping between calls.
  const std::string sql = select + UserConditions(authProviderId, filter, params) + "ORDER BY u.user_id ASC " +
                          s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::ScimUserEntity>(t, sql, params, ctx); });
}

std::int64_t ReadScimUserEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                     const model::ScimUserFilter& filter) {
  // Limit and offset are not applied here: the count covers all matches, not one page.
  Params params;
  const std::string sql = "SELECT count(*) FROM \"user\" u " + UserConditions(authProviderId, filter, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve SCIM user count", ctx); });
}

entity::ScimUserEntity ReadScimUserEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                          const model::ScimUserFilter& filter) {
  return First(filter, [&](const model::ScimUserFilter& f) { return ReadScimUserEntities(s, ctx, tx, authProviderId, f); });
}

std::vector<entity::TeamEntity> ReadScimTeamEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                                     const model::ScimTeamFilter& filter) {
  static const std::string select = "SELECT " + ColumnList<entity::TeamEntity>("t") + " FROM team t ";
  Params params;
  const std::string sql = select + TeamConditions(authProviderId, filter, params) + "ORDER BY t.team_id ASC " +
                          s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::TeamEntity>(t, sql, params, ctx); });
}

std::int64_t ReadScimTeamEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                     const model::ScimTeamFilter& filter) {
  Params params;
  const std::string sql = "SELECT count(*) FROM team t " + TeamConditions(authProviderId, filter, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve SCIM team count", ctx); });
}

entity::TeamEntity ReadScimTeamEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                      const model::ScimTeamFilter& filter) {
  // A team of another provider ends in ErrItemNotFound, just like an id that does not exist.
  return First(filter, [&](const model::ScimTeamFilter& f) { return ReadScimTeamEntities(s, ctx, tx, authProviderId, f); });
}

}  // namespace quarvel::store
