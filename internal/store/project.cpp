/*
 * Reads and writes projects, their context and the include and exclude lists of their node and
 * database filters. The report queries are put together from shared pieces: ProjectHead for the
 * columns, ProjectScope for the join to one user, and ProjectWhere for the filter, with the last
 * two adding the parameters their text refers to. The filter tables are handled by templates that
 * take the table and column names from the row types, and the public functions at the end only
 * choose those types. Functions take an optional Tx and hand it on to Store::Read or Store::Write.
 */
#include "internal/store/project.h"

#include "internal/store/binding.h"
#include "internal/store/column_list.h"
#include "internal/store/execution_count.h"

namespace quarvel::store {
namespace {

// The first columns of the project list and of the light report, the creator last.
const std::string& ProjectHead() {
  // The report puts this text into both SELECT and GROUP BY, so it must stay a plain list of
  // columns under the alias p, without aggregates or renamed columns.
  static const std::string head = ColumnList<entity::ProjectHeadEntity>("p");
  return head;
}

// The scoping join, shared by the list and its count.
std::string ProjectScope(const std::optional<model::UserId>& scopingUserId, Params& params) {
  // Without a user the text is empty and no project is held back. With one, a role of whatever
  // kind in the project is enough, unlike the notifier list, which asks for MANAGER. The report
  // also reads peu.project_role from this join, so the alias is part of the contract.
  std::string text;
  if (scopingUserId) {
    params.Set("user_id", *scopingUserId);
    text += "JOIN project_effective_user peu ON peu.project_id = p.project_id AND peu.user_id = :user_id ";
  }
  return text;
}

// The filter's conditions, shared by the list and its count.
std::string ProjectWhere(const model::ProjectFilter& f, Params& params) {
  // A condition that is always true, so that the optional ones can start with AND whether or not
  // another precedes them.
  std::string where = "WHERE 1>0 ";
  // A parameter is set only together with the text that uses it, which keeps params in step with
  // the placeholders in the statement.
  if (f.projectId) {
    params.Set("project_id", *f.projectId);
    where += "AND p.project_id = :project_id ";
  }
  // The search matches part of a name, whatever the case: dat is bound as %dat% and finds a
  // project called My Data, as both sides go through upper.
  if (f.projectNameSearch) {
    params.Set("project_name_search", "%" + *f.projectNameSearch + "%");
    where += "AND upper(p.name) like upper(:project_name_search) ";
  }
  return where;
}

template <class E>
void CreateFilterRow(Store& s, Tx* tx, const E& e) {
  // A static inside a template exists once per row type, so the four filter tables have a
  // statement each, built at the first insert.
  static const std::string sql = InsertStatement<E>(E::kTable);
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

// The project's rows of one filter table, ordered by name, into the include and exclude lists.
template <class E>
void ReadFilterRows(Tx& t, const model::ProjectId& id, std::vector<std::string>& included,
                    std::vector<std::string>& excluded) {
  // Sorting in the query means that both lists come out in name order, as the loop appends rows in
  // the order they arrive.
  static const std::string sql = "SELECT " + ColumnList<E>("") + " FROM " + E::kTable +
                                 " WHERE project_id = :project_id ORDER BY " + E::kNameColumn;
  // Only the exclude value leads to the second list; a row with another relation type counts as
  // included. The name is moved out, which is fine because the row is not used again.
  for (E& row : NamedSelect<E>(t, sql, {{"project_id", id}}))
    (row.RelationType == entity::kFilterExclude ? excluded : included).push_back(std::move(row.Name));
}

template <class NameRow, class TagRow, class Filter>
Filter ReadSetFilter(Store& s, Tx* tx, const model::ProjectId& id) {
  // Names and tags are read inside one Read call, so both queries run on the same Tx.
  return s.Read(tx, [&](Tx& t) {
    Filter f;
    ReadFilterRows<NameRow>(t, id, f.names, f.excludedNames);
    ReadFilterRows<TagRow>(t, id, f.tagNames, f.excludedTagNames);
    return f;
  });
}

template <class E>
void CreateFilterRows(Store& s, Tx& t, const model::ProjectId& id, const std::vector<std::string>& included,
                      const std::vector<std::string>& excluded) {
  // The relation type follows from which list is being walked, told by its address. With included
  // holding a and excluded holding b, a is stored with kFilterInclude and b with kFilterExclude.
  // The braces fill the row by position: project id, name, relation type. Passing &t hands the
  // open transaction on to CreateFilterRow.
  for (const auto* list : {&included, &excluded})
    for (const std::string& name : *list)
      CreateFilterRow(s, &t, E{id, name, std::string(list == &included ? entity::kFilterInclude : entity::kFilterExclude)});
}

// Replaces the whole filter instead of working out differences. Filter is deduced from the
// argument, so callers name only the two row types.
template <class NameRow, class TagRow, class Filter>
void ReplaceSetFilter(Store& s, Tx* tx, const model::ProjectId& id, const std::optional<Filter>& filter) {
  static const std::string deleteNames = std::string("DELETE FROM ") + NameRow::kTable + " WHERE project_id = :project_id";
  static const std::string deleteTags = std::string("DELETE FROM ") + TagRow::kTable + " WHERE project_id = :project_id";
  // The deletes come first; after the inserts they would remove the new rows too. One Write call
  // holds all the steps, so they share a Tx.
  s.Write(tx, [&](Tx& t) {
    t.Exec(deleteNames, {{"project_id", id}});
    t.Exec(deleteTags, {{"project_id", id}});
    // Leaves only the lambda, after the deletes, so an unset filter means that the stored one is
    // cleared. A filter with four empty lists ends the same way, with no rows.
    if (!filter) return;
    CreateFilterRows<NameRow>(s, t, id, filter->names, filter->excludedNames);
    CreateFilterRows<TagRow>(s, t, id, filter->tagNames, filter->excludedTagNames);
  });
}

}  // namespace

// One row per project with its task count and execution counters. The columns are the same with or
// without a user and with or without counters, so a single entity type can read all the variants.
std::vector<entity::ProjectReportEntity> ReadProjectReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                                   const model::ProjectFilter& filter,
                                                                   const std::optional<model::UserId>& scopingUserId,
                                                                   bool countersOff) {
  tool::TimeTrack track("ReadProjectReportEntities", s.Log());
  Params params;
  // Without a user there is no peu to read from, so a NULL cast to text stands in under the same
  // column name.
  std::string sql = "SELECT " + ProjectHead() + ", " +
                    (scopingUserId ? "peu.project_role" : "cast(null as text) as project_role") +
                    ", count(distinct t.task_id) as task_count, ";
  // Each task row counts once: the counters are columns of the task.
  static const std::string counts =
      "cast(coalesce(sum(" + ExecutionCountSum("t") + "), 0) as bigint) as execution_count, "
      "cast(coalesce(sum(t." + ExecutionCountColumn(model::ExecutionStatus::Failed) + "), 0) as bigint) as failed_execution_count, "
      "cast(coalesce(sum(t." + ExecutionCountColumn(model::ExecutionStatus::Running) + "), 0) as bigint) as running_execution_count ";
  // Turning the counters off yields NULL rather than 0, so a reader can tell not computed from
  // none. The task count is still worked out, as the task join stays in either case.
  sql += countersOff ? "cast(null as integer) as execution_count, cast(null as integer) as failed_execution_count, "
                       "cast(null as integer) as running_execution_count "
                     : counts;
  // The left join keeps projects without tasks. For them count(distinct t.task_id) gives 0, and
  // the sums would be NULL, which is what the coalesce in the counters turns into 0.
  sql += "FROM project p " + ProjectScope(scopingUserId, params) +
         "left join task t on t.project_id = p.project_id ";
  // The role is selected without an aggregate, so it has to be grouped by too, but only when peu
  // is joined. Paging comes last because it belongs after ORDER BY, and it is given the same
  // params that the query binds.
  sql += ProjectWhere(filter, params) + "GROUP BY " + ProjectHead() + (scopingUserId ? ", peu.project_role " : " ") + "ORDER BY p.name ASC " +
         s.Paging(filter.limit, filter.offset, params);
  auto rows = s.Read(tx, [&](Tx& t) { return NamedSelect<entity::ProjectReportEntity>(t, sql, params, ctx); });
  // Placed between the read and the return, so it looks at the state of ctx once the query has
  // finished, not only before it began.
  CheckNotDone(ctx);
  return rows;
}

// The task table is not joined, so count(*) counts projects and not tasks. limit and offset of the
// filter play no part, which makes this the total behind a page of the list.
std::int64_t ReadProjectReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectFilter& filter,
                                          const std::optional<model::UserId>& scopingUserId) {
  tool::TimeTrack track("ReadProjectReportEntityCount", s.Log());
  Params params;
  // Both helpers add to params while the text is being joined. C++ does not fix which operand is
  // evaluated first, but they set different names, so the order has no effect.
  const std::string sql =
      "SELECT count(*) FROM project p " + ProjectScope(scopingUserId, params) + ProjectWhere(filter, params);
  const std::int64_t count =
      s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve project count", ctx); });
  CheckNotDone(ctx);
  return count;
}

entity::ProjectLightReportEntity ReadProjectLightReportEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectId& id,
                                                              const std::optional<model::UserId>& scopingUserId) {
  // Ends with a comma on purpose: both branches below go on with the project_role column. The
  // shared text stays unchanged because sql is a copy of it.
  static const std::string columns =
      "SELECT " + ProjectHead() +
      ", p.github_integration_enabled_fg, p.gitlab_integration_enabled_fg, p.jira_integration_enabled_fg, "
      "p.linear_integration_enabled_fg, p.ntfy_integration_enabled_fg, p.telegram_integration_enabled_fg, "
      "p.youtrack_integration_enabled_fg, ";
  Params params{{"project_id", id}};
  std::string sql = columns;
  // With a user, the join doubles as an access check: a project in which the user has no role
  // gives no row, just as an unknown id does, and the caller cannot tell the two apart.
  if (scopingUserId) {
    params.Set("user_id", *scopingUserId);
    sql += "pu.project_role FROM project p "
           "JOIN project_effective_user pu ON pu.project_id = p.project_id AND pu.user_id = :user_id ";
  } else {
    sql += "cast(null as text) as project_role FROM project p ";
  }
  sql += "WHERE p.project_id = :project_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::ProjectLightReportEntity>(t, sql, params, ctx); });
}

entity::ProjectEntity ReadProjectEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectId& id) {
  // The column list is derived from the entity, so a field added there is selected without a
  // change here.
  static const std::string sql =
      "SELECT " + ColumnList<entity::ProjectEntity>("p") + " FROM project p WHERE p.project_id = :project_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::ProjectEntity>(t, sql, {{"project_id", id}}, ctx); });
}

// Takes neither a filter nor a user and reads the full entity of all projects, so it is not bound
// by the scoping of the report functions.
std::vector<entity::ProjectEntity> ReadProjectEntities(Store& s, const tool::Context& ctx, Tx* tx) {
  tool::TimeTrack track("ReadProjectEntities", s.Log());
  static const std::string sql = "SELECT " + ColumnList<entity::ProjectEntity>("p") + " FROM project p ORDER BY p.name ASC";
  auto rows = s.Read(tx, [&](Tx& t) { return NamedSelect<entity::ProjectEntity>(t, sql, {}, ctx); });
  CheckNotDone(ctx);
  return rows;
}

void CreateProjectEntity(Store& s, Tx* tx, const entity::ProjectEntity& e) {
  static const std::string sql = InsertStatement<entity::ProjectEntity>("project");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

// The columns are written out by hand, while the insert derives them from the entity, so a new
// project column must be added to this statement or updates will leave it as it was. creation_ts
// is not in it, and neither are the context columns, which UpdateProjectContextEntity writes.
void UpdateProjectEntity(Store& s, Tx* tx, const entity::ProjectEntity& e) {
  s.Write(tx, [&](Tx& t) {
    ExecEntity(t,
               "UPDATE project SET name = :name, description = :description, timeout = :timeout, "
               "timeout_duration_unit = :timeout_duration_unit, execution_retention_period = :execution_retention_period, "
               "disable_task_scheduling_fg = :disable_task_scheduling_fg, node_set_filter_fg = :node_set_filter_fg, "
               "database_set_filter_fg = :database_set_filter_fg, "
               "github_integration_enabled_fg = :github_integration_enabled_fg, "
               "encrypted_github_integration_api_token = :encrypted_github_integration_api_token, "
               "gitlab_integration_enabled_fg = :gitlab_integration_enabled_fg, "
               "gitlab_integration_instance_url = :gitlab_integration_instance_url, "
               "encrypted_gitlab_integration_api_token = :encrypted_gitlab_integration_api_token, "
               "jira_integration_enabled_fg = :jira_integration_enabled_fg, jira_integration_domain = :jira_integration_domain, "
               "jira_integration_email = :jira_integration_email, "
               "encrypted_jira_integration_api_token = :encrypted_jira_integration_api_token, "
               "linear_integration_enabled_fg = :linear_integration_enabled_fg, "
               "encrypted_linear_integration_api_token = :encrypted_linear_integration_api_token, "
               "ntfy_integration_enabled_fg = :ntfy_integration_enabled_fg, "
               "ntfy_integration_service_url = :ntfy_integration_service_url, "
               "encrypted_ntfy_integration_access_token = :encrypted_ntfy_integration_access_token, "
               "telegram_integration_enabled_fg = :telegram_integration_enabled_fg, "
               "encrypted_telegram_integration_api_token = :encrypted_telegram_integration_api_token, "
               "youtrack_integration_enabled_fg = :youtrack_integration_enabled_fg, "
               "youtrack_integration_service_url = :youtrack_integration_service_url, "
               "encrypted_youtrack_integration_api_token = :encrypted_youtrack_integration_api_token, "
               "update_ts = :update_ts WHERE project_id = :project_id",
               e);
  });
}

// Only the project row is named here. Rows that point to it depend on the foreign keys of the
// schema; the notifier tests, for one, expect the notifiers of a deleted project to be gone.
void DeleteProjectEntity(Store& s, Tx* tx, const model::ProjectId& id) {
  tool::TimeTrack track("DeleteProjectEntity", s.Log());
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM project WHERE project_id = :project_id", {{"project_id", id}}); });
}

// The context lives in columns of the project row itself, so this reads a narrower set of columns
// from the same table, not a row of its own.
entity::ProjectContextEntity ReadProjectContextEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectId& id) {
  static const std::string sql = "SELECT " + ColumnList<entity::ProjectContextEntity>("p") +
                                 " FROM project p WHERE p.project_id = :project_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::ProjectContextEntity>(t, sql, {{"project_id", id}}, ctx); });
}

// Touches just the two context columns. Saving the context therefore leaves the settings and
// update_ts alone, and saving the settings leaves the context alone, even if the other entity was
// read earlier.
void UpdateProjectContextEntity(Store& s, Tx* tx, const entity::ProjectContextEntity& e) {
  s.Write(tx, [&](Tx& t) {
    ExecEntity(t,
               "UPDATE project SET context_constants = :context_constants, context_update_ts = :context_update_ts "
               "WHERE project_id = :project_id",
               e);
  });
}

// The argument's type selects the table, here and in the three functions below. The relation type
// is stored as e carries it, whereas the Replace functions derive it from the list a name is in.
void CreateProjectNodeFilterNodeNameEntity(Store& s, Tx* tx, const entity::ProjectNodeFilterNodeNameEntity& e) {
  CreateFilterRow(s, tx, e);
}

void CreateProjectNodeFilterTagNameEntity(Store& s, Tx* tx, const entity::ProjectNodeFilterTagNameEntity& e) {
  CreateFilterRow(s, tx, e);
}

void CreateProjectDatabaseFilterDatabaseNameEntity(Store& s, Tx* tx, const entity::ProjectDatabaseFilterDatabaseNameEntity& e) {
  CreateFilterRow(s, tx, e);
}

void CreateProjectDatabaseFilterTagNameEntity(Store& s, Tx* tx, const entity::ProjectDatabaseFilterTagNameEntity& e) {
  CreateFilterRow(s, tx, e);
}

// The order of the type arguments matters: the first table fills names and excludedNames, the
// second tagNames and excludedTagNames. A project without filter rows gives four empty lists.
model::NodeSetFilter ReadProjectNodeSetFilter(Store& s, Tx* tx, const model::ProjectId& id) {
  return ReadSetFilter<entity::ProjectNodeFilterNodeNameEntity, entity::ProjectNodeFilterTagNameEntity, model::NodeSetFilter>(
      s, tx, id);
}

model::DatabaseSetFilter ReadProjectDatabaseSetFilter(Store& s, Tx* tx, const model::ProjectId& id) {
  return ReadSetFilter<entity::ProjectDatabaseFilterDatabaseNameEntity, entity::ProjectDatabaseFilterTagNameEntity,
                       model::DatabaseSetFilter>(s, tx, id);
}

// Changes the filter rows only. The project's node_set_filter_fg is a separate column, written by
// UpdateProjectEntity, so a caller that switches the filter on or off has to update both.
void ReplaceProjectNodeSetFilter(Store& s, Tx* tx, const model::ProjectId& id, const std::optional<model::NodeSetFilter>& filter) {
  ReplaceSetFilter<entity::ProjectNodeFilterNodeNameEntity, entity::ProjectNodeFilterTagNameEntity>(s, tx, id, filter);
}

// The counterpart of the node version, with database_set_filter_fg as the separate flag. The node
// filter of the same project is not touched, since its rows are in other tables.
void ReplaceProjectDatabaseSetFilter(Store& s, Tx* tx, const model::ProjectId& id,
                                     const std::optional<model::DatabaseSetFilter>& filter) {
  ReplaceSetFilter<entity::ProjectDatabaseFilterDatabaseNameEntity, entity::ProjectDatabaseFilterTagNameEntity>(s, tx, id,
                                                                                                               filter);
}

}  // namespace quarvel::store
