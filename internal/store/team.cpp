/*
 * Reads and writes teams and their memberships. A filtered list and its count take their WHERE
 * text from the same builder, which also puts the values into the Params that must go with that
 * text. Paging is added to the list alone, so the count covers all pages. Each public function
 * hands its tx to Store::Read or Store::Write and runs its SQL on the Tx it receives, which lets a
 * caller group several calls in one transaction.
 */
#include "internal/store/team.h"

#include "internal/store/binding.h"
#include "internal/store/column_list.h"

namespace quarvel::store {
namespace {

// Joins and conditions shared by the team list and its count.
std::string TeamConditions(const model::TeamFilter& f, Params& params) {
  // The result goes right after a FROM clause in which the team table has the alias t. Joins and
  // conditions are collected apart because all joins must precede WHERE, even when both exclusions
  // are set.
  std::string joins;
  // The condition is always true, so each later one can start with AND and an empty filter still
  // gives valid SQL.
  std::string where = "WHERE 1>0 ";
  if (f.excludedProjectId) {
    params.Set("excluded_project_id", *f.excludedProjectId);
    // Keeps teams that are not in the project: the join finds a matching row or yields NULLs, and
    // the condition keeps the NULLs. With T1 in the project and T2 not, T2 remains. The project id
    // must stay in the ON clause; in WHERE it would remove T2 as well. A kept team has no match
    // and so stays a single row, which count(*) depends on.
    joins += "LEFT JOIN project_team pte ON pte.team_id = t.team_id AND pte.project_id = :excluded_project_id ";
    where += "AND pte.project_id IS NULL ";
  }
  if (f.excludedUserId) {
    params.Set("excluded_user_id", *f.excludedUserId);
    // The same exclusion by member. The alias tue is separate from the tu of the list query, so
    // this join does not disturb the user count.
    joins += "LEFT JOIN team_user tue ON tue.team_id = t.team_id AND tue.user_id = :excluded_user_id ";
    where += "AND tue.user_id IS NULL ";
  }
  if (f.teamId) {
    params.Set("team_id", *f.teamId);
    where += "AND t.team_id = :team_id ";
  }
  if (f.name) {
    params.Set("name", *f.name);
    where += "AND t.name = :name ";
  }
  if (f.authProviderId) {
    params.Set("auth_provider_id", *f.authProviderId);
    where += "AND t.auth_provider_id = :auth_provider_id ";
  }
  if (f.nameSearch) {
    // The text may occur anywhere in the name and upper() on both sides ignores case: "ops"
    // becomes "%ops%" and finds "DevOps".
    params.Set("name_search", "%" + *f.nameSearch + "%");
    where += "AND upper(t.name) like upper(:name_search) ";
  }
  return joins + where;
}

// Both conditions use columns of team_user, under the alias tu, so the count can use them without
// joining other tables.
std::string TeamUserConditions(const model::TeamUserFilter& f, Params& params) {
  std::string where = "WHERE 1>0 ";
  if (f.teamId) {
    params.Set("team_id", *f.teamId);
    where += "AND tu.team_id = :team_id ";
  }
  if (f.userId) {
    params.Set("user_id", *f.userId);
    where += "AND tu.user_id = :user_id ";
  }
  return where;
}

// The keys must match the :team_id and :user_id placeholders of the statements that use it.
Params Pair(const model::TeamId& teamId, const model::UserId& userId) { return {{"team_id", teamId}, {"user_id", userId}}; }

}  // namespace

std::vector<entity::TeamReportEntity> ReadTeamReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                             const model::TeamFilter& filter) {
  // The LEFT JOIN keeps teams without members, whose user_count is 0 because count skips NULL. IS
  // TRUE makes a NULL scim_enabled_fg count as INTERNAL.
  static const std::string select =
      "SELECT t.team_id, t.creation_ts, t.update_ts, t.name, t.description, count(DISTINCT tu.user_id) AS user_count, t.auth_provider_id, "
      "ap.name AS auth_provider_name, ap.auth_provider_type, "
      "CASE WHEN ap.scim_enabled_fg IS TRUE THEN 'SCIM' ELSE 'INTERNAL' END AS managed_by "
      "FROM team t JOIN auth_provider ap ON ap.auth_provider_id = t.auth_provider_id "
      "LEFT JOIN team_user tu ON tu.team_id = t.team_id ";
  Params params;
  // The conditions have to stand between the joins and GROUP BY. The grouping repeats every
  // selected column that is not aggregated, plus the flag used in the CASE. Ordering by team_id
  // after the name gives teams with equal names a fixed order, so they do not move between pages.
  const std::string sql = select + TeamConditions(filter, params) +
                          "GROUP BY t.team_id, t.creation_ts, t.update_ts, t.name, t.description, t.auth_provider_id, "
                          "ap.name, ap.auth_provider_type, ap.scim_enabled_fg "
                          "ORDER BY t.name ASC, t.team_id ASC " +
                          s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::TeamReportEntity>(t, sql, params, ctx); });
}

std::int64_t ReadTeamReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::TeamFilter& filter) {
  Params params;
  // Leaves out the joins of the list, so the two agree as long as each team has its auth_provider
  // row.
  const std::string sql = "SELECT count(*) FROM team t " + TeamConditions(filter, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve team count", ctx); });
}

entity::TeamEntity ReadTeamEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::TeamId& id) {
  static const std::string sql = "SELECT " + ColumnList<entity::TeamEntity>("t") + " FROM team t WHERE t.team_id = :team_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::TeamEntity>(t, sql, {{"team_id", id}}, ctx); });
}

void CreateTeamEntity(Store& s, Tx* tx, const entity::TeamEntity& e) {
  static const std::string sql = InsertStatement<entity::TeamEntity>("team");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void UpdateTeamEntity(Store& s, Tx* tx, const entity::TeamEntity& e) {
  s.Write(tx, [&](Tx& t) {
    // Only these four columns change. Other values in the entity, such as a different
    // auth_provider_id, are not written, and the caller has to set the new update_ts.
    ExecEntity(t,
               "UPDATE team SET name = :name, description = :description, external_team_id = :external_team_id, "
               "update_ts = :update_ts WHERE team_id = :team_id",
               e);
  });
}

void DeleteTeamEntity(Store& s, Tx* tx, const model::TeamId& id) {
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM team WHERE team_id = :team_id", {{"team_id", id}}); });
}

std::vector<entity::TeamUserReportEntity> ReadTeamUserReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                                     const model::TeamUserFilter& filter) {
  // auth_provider is joined twice, as tap for the team and uap for the user, because the two can
  // belong to different providers.
  static const std::string select =
      "SELECT tu.team_id, t.name AS team_name, "
      "CASE WHEN tap.scim_enabled_fg IS TRUE THEN 'SCIM' ELSE 'INTERNAL' END AS team_managed_by, "
      "tu.user_id, u.full_name AS user_full_name, uap.name AS user_auth_provider_name "
      "FROM team_user tu JOIN team t ON t.team_id = tu.team_id "
      "JOIN auth_provider tap ON tap.auth_provider_id = t.auth_provider_id "
      "JOIN \"user\" u ON u.user_id = tu.user_id "
      "JOIN auth_provider uap ON uap.auth_provider_id = u.auth_provider_id ";
  Params params;
  // Team and user names can repeat, so the two ids at the end settle ties and keep the paging
  // stable.
  const std::string sql = select + TeamUserConditions(filter, params) +
                          "ORDER BY t.name ASC, u.full_name ASC, tu.team_id ASC, tu.user_id ASC " +
                          s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::TeamUserReportEntity>(t, sql, params, ctx); });
}

std::int64_t ReadTeamUserReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::TeamUserFilter& filter) {
  Params params;
  // Counts memberships, not people: a user in two teams counts twice unless the filter names one
  // team.
  const std::string sql = "SELECT count(*) FROM team_user tu " + TeamUserConditions(filter, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve team user count", ctx); });
}

entity::TeamUserEntity ReadTeamUserEntity(Store& s, Tx* tx, const model::TeamId& teamId, const model::UserId& userId) {
  // Both ids are needed to pick one membership, since a team has many users and a user can be in
  // several teams.
  static const std::string sql = "SELECT " + ColumnList<entity::TeamUserEntity>("tu") +
                                 " FROM team_user tu WHERE tu.team_id = :team_id AND tu.user_id = :user_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::TeamUserEntity>(t, sql, Pair(teamId, userId)); });
}

void CreateTeamUserEntity(Store& s, Tx* tx, const entity::TeamUserEntity& e) {
  static const std::string sql = InsertStatement<entity::TeamUserEntity>("team_user");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void DeleteTeamUserEntity(Store& s, Tx* tx, const model::TeamId& teamId, const model::UserId& userId) {
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM team_user WHERE team_id = :team_id AND user_id = :user_id", Pair(teamId, userId)); });
}

}  // namespace quarvel::store
