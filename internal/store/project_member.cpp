/*
 * Stores project memberships of users and of teams, derives from them one effective role per
 * project and user, and answers role checks from the derived rows. Lists, counts and single-row
 * reads and writes are shared templates that take their SQL fragments from a traits struct chosen
 * by entity type; values travel as named parameters. The membership writes leave
 * project_effective_user alone, while the role checks and the scoping of lists read that table. A
 * changed role therefore counts there only once RefreshProjectEffectiveUser has run for the
 * affected project or user.
 */
#include "internal/store/project_member.h"

#include "internal/service/serviceerror/identity.h"
#include "internal/store/binding.h"
#include "internal/store/column_list.h"

namespace quarvel::store {
namespace {

// What differs between the direct roles of users and the roles of teams.
template <class E>
struct Kind;

// The primary template has no definition, so using the member templates with an entity that lacks
// a specialization fails to compile. The SQL fragments end in a space because they are joined
// without separators.
template <>
struct Kind<entity::ProjectUserEntity> {
  using Report = entity::ProjectUserReportEntity;
  static constexpr const char* kTable = "project_user";
  static constexpr const char* kAlias = "pu";
  static constexpr const char* kKey = "user_id";
  // Stops right after the FROM table, so the scoping join can be put in before kJoins. The columns
  // named here come from tables that only kJoins brings in, so the two must change together.
  static constexpr const char* kList =
      "SELECT pu.project_id, p.name AS project_name, pu.project_role, pu.user_id, u.full_name AS user_full_name, "
      "ap.name AS user_auth_provider_name FROM project_user pu ";
  static constexpr const char* kJoins =
      "JOIN project p ON p.project_id = pu.project_id JOIN \"user\" u ON u.user_id = pu.user_id "
      "JOIN auth_provider ap ON ap.auth_provider_id = u.auth_provider_id ";
  // The user id comes last to separate users with the same full name; without it their order could
  // differ between two pages of one list.
  static constexpr const char* kOrder = "ORDER BY p.name ASC, u.full_name ASC, pu.user_id ASC ";
  static constexpr const char* kCountError = "Unable to retrieve project user count";
  // Returns a reference into the filter, so the result must not outlive it.
  static const std::optional<std::string>& Key(const model::ProjectUserFilter& f) { return f.userId; }
};

template <>
struct Kind<entity::ProjectTeamEntity> {
  using Report = entity::ProjectTeamReportEntity;
  static constexpr const char* kTable = "project_team";
  static constexpr const char* kAlias = "pt";
  static constexpr const char* kKey = "team_id";
  static constexpr const char* kList =
      "SELECT pt.project_id, p.name AS project_name, pt.project_role, pt.team_id, t.name AS team_name "
      "FROM project_team pt ";
  // These are inner joins that the count leaves out. List and count agree as long as each
  // membership row matches exactly one project and one team.
  static constexpr const char* kJoins = "JOIN project p ON p.project_id = pt.project_id JOIN team t ON t.team_id = pt.team_id ";
  static constexpr const char* kOrder = "ORDER BY p.name ASC, t.name ASC, pt.team_id ASC ";
  static constexpr const char* kCountError = "Unable to retrieve project team count";
  static const std::optional<std::string>& Key(const model::ProjectTeamFilter& f) { return f.teamId; }
};

// The scoping join and the conditions of a list and its count.
struct Clauses {
  // Empty when no scoping user is given, otherwise a complete JOIN that goes directly after the
  // FROM table.
  std::string scope;
  std::string where;
};

// Builds the conditions once for list and count, so both select by the same rules. Column names
// come from the constants and values go into params. For a user filter with only a project id,
// where becomes "WHERE 1>0 AND pu.project_id = :project_id " and scope stays empty.
template <class E, class Filter>
Clauses MemberClauses(const Filter& f, const std::optional<model::UserId>& scopingUserId, Params& params) {
  using K = Kind<E>;
  const std::string alias = K::kAlias;
  // The condition that is always true lets each later one start with AND, whether or not another
  // precedes it.
  Clauses c{"", "WHERE 1>0 "};
  if (scopingUserId) {
    // Named differently from user_id, because a list of users can be filtered by one user and
    // scoped to another in the same statement.
    params.Set("scoped_user_id", *scopingUserId);
    // The inner join drops projects in which the scoping user has no effective row. It relies on
    // at most one such row per project and user: a second one would repeat list rows and raise the
    // count.
    c.scope = "JOIN project_effective_user pus ON pus.project_id = " + alias + ".project_id AND pus.user_id = :scoped_user_id ";
  }
  if (f.projectId) {
    params.Set("project_id", *f.projectId);
    c.where += "AND " + alias + ".project_id = :project_id ";
  }
  if (const auto& key = K::Key(f)) {
    // kKey serves as both column name and parameter name, here and in Keys, so the placeholder and
    // the bound name cannot drift apart.
    params.Set(K::kKey, *key);
    c.where += "AND " + alias + "." + K::kKey + " = :" + K::kKey + " ";
  }
  return c;
}

template <class E, class Filter>
std::vector<typename Kind<E>::Report> ReadMembers(Store& s, const tool::Context& ctx, Tx* tx, const Filter& filter,
                                                  const std::optional<model::UserId>& scopingUserId) {
  using K = Kind<E>;
  Params params;
  const Clauses c = MemberClauses<E>(filter, scopingUserId, params);
  // The order of the pieces is fixed by SQL: joins, conditions, ordering, then paging. Paging gets
  // the same params that the select binds afterwards.
  const std::string sql = K::kList + c.scope + K::kJoins + c.where + K::kOrder + s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<typename K::Report>(t, sql, params, ctx); });
}

template <class E, class Filter>
std::int64_t CountMembers(Store& s, const tool::Context& ctx, Tx* tx, const Filter& filter, const std::optional<model::UserId>& scopingUserId) {
  using K = Kind<E>;
  Params params;
  const Clauses c = MemberClauses<E>(filter, scopingUserId, params);
  // Neither the paging nor the name joins are applied, so this is the total over all pages. The
  // leading std::string is needed because two character pointers cannot be added.
  const std::string sql = std::string("SELECT count(*) FROM ") + K::kTable + " " + K::kAlias + " " + c.scope + c.where;
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, K::kCountError, ctx); });
}

// "project_id = :project_id AND <key> = :<key>"
template <class E>
const std::string& KeyCondition() {
  // Built once per entity type, since each instantiation has its own static. For teams it reads
  // "project_id = :project_id AND team_id = :team_id".
  static const std::string text = std::string("project_id = :project_id AND ") + Kind<E>::kKey + " = :" + Kind<E>::kKey;
  return text;
}

template <class E>
Params Keys(const model::ProjectId& projectId, const std::string& key) {
  return {{"project_id", projectId}, {Kind<E>::kKey, key}};
}

// The column list is generated from the entity type, so the statement follows the entity's fields.
template <class E>
E ReadMember(Store& s, Tx* tx, const model::ProjectId& projectId, const std::string& key) {
  static const std::string sql =
      "SELECT " + ColumnList<E>("") + " FROM " + Kind<E>::kTable + " WHERE " + KeyCondition<E>();
  return s.Read(tx, [&](Tx& t) { return NamedGet<E>(t, sql, Keys<E>(projectId, key)); });
}

template <class E>
void CreateMember(Store& s, Tx* tx, const E& e) {
  static const std::string sql = InsertStatement<E>(Kind<E>::kTable);
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

// Project and member id only locate the row; moving a membership to another project or user takes
// a delete and a create.
template <class E>
void UpdateMember(Store& s, Tx* tx, const E& e) {
  static const std::string sql = std::string("UPDATE ") + Kind<E>::kTable +
                                 " SET update_ts = :update_ts, project_role = :project_role WHERE " + KeyCondition<E>();
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

template <class E>
void DeleteMember(Store& s, Tx* tx, const model::ProjectId& projectId, const std::string& key) {
  static const std::string sql = std::string("DELETE FROM ") + Kind<E>::kTable + " WHERE " + KeyCondition<E>();
  s.Write(tx, [&](Tx& t) { t.Exec(sql, Keys<E>(projectId, key)); });
}

// The count of one row when the user may act: enabled, of an enabled provider, and an
// administrator or holding a role that satisfies the condition.
std::string RoleCheck(const std::string& roleCondition) {
  // The LEFT JOIN keeps an administrator without a role in the project, and the project test sits
  // in ON for the same reason: in WHERE it would remove that row. For other users a missing role
  // leaves pu.project_role null, which satisfies none of the conditions passed in. The parentheses
  // around the OR keep the enabled tests binding for both branches. Here pu is the effective
  // table, not project_user as in the lists.
  return std::string(
             "SELECT count(*) FROM \"user\" u JOIN auth_provider ap ON ap.auth_provider_id = u.auth_provider_id "
             "LEFT JOIN project_effective_user pu ON pu.user_id = u.user_id AND pu.project_id = :project_id "
             "WHERE u.user_id = :user_id AND u.enabled_fg IS TRUE AND ap.enabled_fg IS TRUE "
             "AND (u.admin_fg IS TRUE OR ") +
         roleCondition + ")";
}

// An unknown user id also counts zero and gets the same error as a missing role, so the caller
// cannot tell the cases apart.
void Check(Store& s, Tx* tx, const std::string& sql, const Sentinel& refused, const model::UserId& userId,
           const model::ProjectId& projectId) {
  const Params params{{"user_id", userId}, {"project_id", projectId}};
  const std::int64_t count = s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve user role"); });
  if (count == 0) throw Error(refused);
}

// The roles from the strongest to the weakest, as an SQL rank of project_role (unknown texts last).
const std::string& RoleRank() {
  // The text is built on the first call and reused. It names project_role without an alias, so it
  // fits only a query where that column is unambiguous.
  static const std::string rank = [] {
    using model::ProjectRole;
    std::string sql = "CASE project_role";
    int n = 0;
    // The position in this list is the strength: Manager gets 1 and Viewer 4. A new role has to be
    // inserted at its place here and also added to the role checks below, which list their roles
    // separately.
    for (ProjectRole role : {ProjectRole::Manager, ProjectRole::AdvancedExecutor, ProjectRole::Executor, ProjectRole::Viewer})
      sql += " WHEN " + entity::SqlLiteral(role) + " THEN " + std::to_string(++n);
    // After the loop n is 4, so unknown texts get 5 and lose to every known role.
    return sql + " ELSE " + std::to_string(n + 1) + " END";
  }();
  return rank;
}

// The effective roles: the strongest candidate of each (project, user), from the direct roles
// and the roles of the user's teams, ranked MANAGER 1 ... VIEWER 4, anything else 5.
std::string RefreshInsert(const std::string& directConditions, const std::string& teamConditions) {
  // The direct conditions may use the alias pu, the team conditions pt and tu. Take a user who is
  // Viewer directly (4) and Executor through a team (3): Executor gets rn 1 and is the one row
  // inserted. The second sort key, project_role, settles ties between different unknown texts,
  // which share rank 5, so the outcome does not depend on row order.
  return "WITH candidate AS ("
         "SELECT pu.project_id, pu.user_id, pu.project_role FROM project_user pu WHERE 1>0 " +
         directConditions +
         "UNION "
         "SELECT pt.project_id, tu.user_id, pt.project_role FROM team_user tu "
         "JOIN project_team pt ON pt.team_id = tu.team_id WHERE 1>0 " +
         teamConditions +
         "), ranked_roles AS ("
         "SELECT project_id, user_id, project_role, ROW_NUMBER() OVER (PARTITION BY project_id, user_id ORDER BY " +
         RoleRank() + ", project_role) AS rn FROM candidate) "
         "INSERT INTO project_effective_user (project_id, user_id, project_role) "
         "SELECT project_id, user_id, project_role FROM ranked_roles WHERE rn = 1";
}

}  // namespace

std::vector<entity::ProjectUserReportEntity> ReadProjectUserReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectUserFilter& filter,
                                                                           const std::optional<model::UserId>& scopingUserId) {
  return ReadMembers<entity::ProjectUserEntity>(s, ctx, tx, filter, scopingUserId);
}

std::int64_t ReadProjectUserReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectUserFilter& filter,
                                              const std::optional<model::UserId>& scopingUserId) {
  return CountMembers<entity::ProjectUserEntity>(s, ctx, tx, filter, scopingUserId);
}

entity::ProjectUserEntity ReadProjectUserEntity(Store& s, Tx* tx, const model::ProjectId& projectId, const model::UserId& userId) {
  return ReadMember<entity::ProjectUserEntity>(s, tx, projectId, userId);
}

// The entity argument selects the table; no explicit template argument is needed, unlike the calls
// that pass only ids.
void CreateProjectUserEntity(Store& s, Tx* tx, const entity::ProjectUserEntity& e) { CreateMember(s, tx, e); }

void UpdateProjectUserEntity(Store& s, Tx* tx, const entity::ProjectUserEntity& e) { UpdateMember(s, tx, e); }

void DeleteProjectUserEntity(Store& s, Tx* tx, const model::ProjectId& projectId, const model::UserId& userId) {
  DeleteMember<entity::ProjectUserEntity>(s, tx, projectId, userId);
}

std::vector<entity::ProjectTeamReportEntity> ReadProjectTeamReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectTeamFilter& filter,
                                                                           const std::optional<model::UserId>& scopingUserId) {
  return ReadMembers<entity::ProjectTeamEntity>(s, ctx, tx, filter, scopingUserId);
}

std::int64_t ReadProjectTeamReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectTeamFilter& filter,
                                              const std::optional<model::UserId>& scopingUserId) {
  return CountMembers<entity::ProjectTeamEntity>(s, ctx, tx, filter, scopingUserId);
}

entity::ProjectTeamEntity ReadProjectTeamEntity(Store& s, Tx* tx, const model::ProjectId& projectId, const model::TeamId& teamId) {
  return ReadMember<entity::ProjectTeamEntity>(s, tx, projectId, teamId);
}

void CreateProjectTeamEntity(Store& s, Tx* tx, const entity::ProjectTeamEntity& e) { CreateMember(s, tx, e); }

void UpdateProjectTeamEntity(Store& s, Tx* tx, const entity::ProjectTeamEntity& e) { UpdateMember(s, tx, e); }

void DeleteProjectTeamEntity(Store& s, Tx* tx, const model::ProjectId& projectId, const model::TeamId& teamId) {
  DeleteMember<entity::ProjectTeamEntity>(s, tx, projectId, teamId);
}

// Writes the role without deriving it from memberships. A later refresh whose scope covers the row
// deletes it and puts the derived role, if there is one, in its place.
void CreateProjectEffectiveUserEntity(Store& s, Tx* tx, const entity::ProjectEffectiveUserEntity& e) {
  static const std::string sql = InsertStatement<entity::ProjectEffectiveUserEntity>("project_effective_user");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

// Takes a transaction by reference, so the delete and the insert always share the caller's
// transaction. The same scope must restrict the delete and both sources of the insert: a wider
// delete would lose roles, a wider insert would add rows for pairs that were not cleared.
void RefreshProjectEffectiveUser(Store&, Tx& tx, const std::optional<model::ProjectId>& projectId,
                                 const std::optional<model::UserId>& userId) {
  Params params;
  std::string remove = "DELETE FROM project_effective_user WHERE 1>0 ";
  std::string direct;
  std::string team;
  if (projectId) {
    params.Set("project_id", *projectId);
    remove += "AND project_id = :project_id ";
    direct += "AND pu.project_id = :project_id ";
    team += "AND pt.project_id = :project_id ";
  }
  if (userId) {
    params.Set("user_id", *userId);
    remove += "AND user_id = :user_id ";
    direct += "AND pu.user_id = :user_id ";
    // A team's role row names no user, so the user is matched through the team membership.
    team += "AND tu.user_id = :user_id ";
  }
  // The delete has to come first; run after the insert, it would remove the fresh rows. A user
  // with no remaining direct or team role simply ends up without a row.
  tx.Exec(remove, params);
  tx.Exec(RefreshInsert(direct, team), params);
}

void CheckAtLeastProjectViewer(Store& s, Tx* tx, const model::UserId& userId, const model::ProjectId& projectId) {
  // Accepts whatever role text is stored, even one the ranking does not know, whereas the stricter
  // checks name the roles they accept.
  static const std::string sql = RoleCheck("pu.project_role is not null");
  Check(s, tx, sql, serviceerror::ErrProjectViewerRequired, userId, projectId);
}

void CheckAtLeastProjectExecutor(Store& s, Tx* tx, const model::UserId& userId, const model::ProjectId& projectId) {
  using model::ProjectRole;
  // The stronger roles are listed explicitly because the stored role is text, with no order that
  // SQL could compare. A Viewer is refused here, an AdvancedExecutor passes.
  static const std::string sql = RoleCheck(
      "pu.project_role IN (" +
      entity::SqlLiterals({ProjectRole::Manager, ProjectRole::AdvancedExecutor, ProjectRole::Executor}) + ")");
  Check(s, tx, sql, serviceerror::ErrProjectExecutorRequired, userId, projectId);
}

void CheckAtLeastProjectAdvancedExecutor(Store& s, Tx* tx, const model::UserId& userId, const model::ProjectId& projectId) {
  using model::ProjectRole;
  static const std::string sql =
      RoleCheck("pu.project_role IN (" + entity::SqlLiterals({ProjectRole::Manager, ProjectRole::AdvancedExecutor}) + ")");
  Check(s, tx, sql, serviceerror::ErrProjectAdvancedExecutorRequired, userId, projectId);
}

void CheckAtLeastProjectManager(Store& s, Tx* tx, const model::UserId& userId, const model::ProjectId& projectId) {
  // Manager is the strongest role, so a plain equality is enough.
  static const std::string sql = RoleCheck("pu.project_role = " + entity::SqlLiteral(model::ProjectRole::Manager));
  Check(s, tx, sql, serviceerror::ErrProjectManagerRequired, userId, projectId);
}

}  // namespace quarvel::store
