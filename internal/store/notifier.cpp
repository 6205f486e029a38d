/*
 * Builds and runs the SQL for the notifier table. The list and the count both start from Select,
 * which turns a filter and an optional user into joins, conditions and named parameters, so the
 * two agree on which rows match. The single-row functions take their column lists from the entity
 * type, and the caller's Tx is handed on to Store::Read or Store::Write.
 */
#include "internal/store/notifier.h"

#include "internal/store/binding.h"
#include "internal/store/column_list.h"

namespace quarvel::store {
namespace {

constexpr const char* kIssueTrackerTypes = "('GITHUB','GITLAB','JIRA','LINEAR','YOUTRACK') ";

// The manager join and the filter's conditions, shared by the list and the count.
Selection Select(const model::NotifierFilter& filter, const std::optional<model::UserId>& userId) {
  // The conditions below begin with AND, so they rely on sel.where starting out with a condition
  // of its own.
  Selection sel;
  if (userId) {
    sel.joins =
        "INNER JOIN project_effective_user peu ON peu.project_id = n.project_id AND peu.user_id = :user_id "
        "AND peu.project_role = 'MANAGER' ";
    sel.params.Set("user_id", *userId);
  }
  if (filter.projectId) {
    sel.where += "AND n.project_id = :project_id ";
    sel.params.Set("project_id", *filter.projectId);
  }
  if (filter.notifierId) {
    sel.where += "AND n.notifier_id = :notifier_id ";
    sel.params.Set("notifier_id", *filter.notifierId);
  }
  // Three states: unset adds no condition, true keeps the listed types, false keeps the others. A
  // SLACK row passes for unset and false, a JIRA row for unset and true.
  if (filter.issueTrackingFg) {
    sel.where += *filter.issueTrackingFg ? "AND n.notifier_type IN " : "AND n.notifier_type NOT IN ";
    sel.where += kIssueTrackerTypes;
  }
  return sel;
}

}  // namespace

std::vector<entity::NotifierReportEntity> ReadNotifierReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::NotifierFilter& filter,
                                                                     const std::optional<model::UserId>& userId) {
  Selection sel = Select(filter, userId);
  // The LEFT JOIN keeps notifiers without tasks, and count(tn.task_id) skips the NULL it yields
  // for them, giving 0 where count(*) would give 1.
  const std::string sql =
      "SELECT n.notifier_id, n.creation_ts, n.update_ts, n.project_id, n.name, n.enabled_fg, n.notifier_type, count(tn.task_id) AS task_count FROM notifier n " +
      sel.joins + "LEFT JOIN task_notifier tn ON tn.notifier_id = n.notifier_id " + sel.where +
      "GROUP BY n.notifier_id, n.creation_ts, n.update_ts, n.project_id, n.name, n.enabled_fg, n.notifier_type "
      "ORDER BY n.name " +
      s.Paging(filter.limit, filter.offset, sel.params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::NotifierReportEntity>(t, sql, sel.params, ctx); });
}

std::int64_t ReadNotifierReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::NotifierFilter& filter,
                                           const std::optional<model::UserId>& userId) {
  const Selection sel = Select(filter, userId);
  // limit and offset are left out, so this is the total over all pages. Joining the task links
  // would count a notifier once per task.
  const std::string sql = "SELECT count(*) FROM notifier n " + sel.joins + sel.where;
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, sel.params, "Unable to retrieve notifier count", ctx); });
}

entity::NotifierEntity ReadNotifierEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::NotifierId& notifierId) {
  static const std::string sql =
      "SELECT " + ColumnList<entity::NotifierEntity>("") + " FROM notifier WHERE notifier_id = :notifier_id";
  // An id without a row ends in an ErrItemNotFound error, not in an empty entity.
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::NotifierEntity>(t, sql, {{"notifier_id", notifierId}}, ctx); });
}

void CreateNotifierEntity(Store& s, Tx* tx, const entity::NotifierEntity& e) {
  static const std::string sql = InsertStatement<entity::NotifierEntity>("notifier");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void UpdateNotifierEntity(Store& s, Tx* tx, const entity::NotifierEntity& e) {
  static const std::string sql = UpdateStatement<entity::NotifierEntity>("notifier", "notifier_id", {"creation_ts", "project_id"});
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

// An id without a row is no error. The statement names only notifier; the links in task_notifier
// are left to the database schema to remove.
void DeleteNotifierEntity(Store& s, Tx* tx, const model::NotifierId& notifierId) {
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM notifier WHERE notifier_id = :notifier_id", {{"notifier_id", notifierId}}); });
}

}  // namespace quarvel::store
