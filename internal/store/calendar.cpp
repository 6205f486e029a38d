/*
 * Holds the SQL for calendars and for the periods that belong to them. Each list and its count
 * take their conditions from one shared builder, and for calendars that builder also limits the
 * result to what a given user manages. Text and parameters are built together, then run on a Tx
 * inside the store's Read or Write. Changing periods does not touch the totals stored on the
 * calendar row: a caller reads the aggregates and writes them back through the calendar update.
 */
#include "internal/store/calendar.h"

#include "internal/store/binding.h"
#include "internal/store/column_list.h"

namespace quarvel::store {
namespace {

// The scoping join and the conditions of the calendar list and count.
std::string CalendarSourcesAndConditions(const model::CalendarFilter& filter, const std::optional<model::UserId>& userId,
                                         Params& params) {
  std::string sql = "FROM calendar c ";
  // Without a user id neither the join nor its condition is added, and calendars of all projects
  // qualify.
  if (userId) {
    params.Set("user_id", *userId);
    // User and role are tested in the ON clause so that a calendar without a match stays, with
    // NULL in peu. The WHERE below then decides: a global calendar passes by its NULL project_id,
    // one in a managed project by its match, and one where the user is just EXECUTOR drops out.
    // Moving the role test to WHERE would lose the global calendars.
    sql +=
        "LEFT JOIN project_effective_user peu ON peu.project_id = c.project_id AND peu.user_id = :user_id "
        "AND peu.project_role = 'MANAGER' ";
  }
  sql += "WHERE 1>0 ";
  if (userId) sql += "AND (c.project_id IS NULL OR peu.project_id IS NOT NULL) ";
  // The column name becomes SQL text as well as the parameter name, so it must be a literal from
  // this code; the value is bound. ToSqlValue turns types such as the calendar type into their
  // column form.
  const auto equal = [&](const char* column, const auto& value) {
    if (!value) return;
    params.Set(column, ToSqlValue(*value));
    sql += std::string("AND c.") + column + " = :" + column + " ";
  };
  equal("calendar_id", filter.calendarId);
  // Three cases: unset keeps both kinds, true keeps global calendars, false keeps those of
  // projects.
  if (filter.globalFg) sql += *filter.globalFg ? "AND c.project_id IS NULL " : "AND c.project_id IS NOT NULL ";
  equal("project_id", filter.projectId);
  equal("calendar_type", filter.calendarType);
  // Equality never matches NULL, so a calendar whose flag was not set is found by neither true nor
  // false.
  equal("scheduled_sync_fg", filter.scheduledSyncFg);
  equal("name", filter.name);
  if (filter.nameSearch) {
    // The percent signs belong to the bound value, which makes this a substring match. With upper
    // on both sides, "GLOBAL" finds "Global one" and "global two".
    params.Set("name_search", "%" + *filter.nameSearch + "%");
    sql += "AND upper(c.name) like upper(:name_search) ";
  }
  return sql;
}

// The reference points to a static built on the first call, so it stays valid; callers append to a
// copy of it.
const std::string& PeriodSelect() {
  static const std::string select = "SELECT " + ColumnList<entity::CalendarPeriodEntity>("") + " FROM calendar_period ";
  return select;
}

std::string PeriodConditions(const model::CalendarPeriodFilter& filter, Params& params) {
  std::string sql = "WHERE 1>0 ";
  // Without a calendar id, periods of all calendars qualify.
  if (filter.calendarId) {
    params.Set("calendar_id", *filter.calendarId);
    sql += "AND calendar_id = :calendar_id ";
  }
  if (filter.minEndTs) {
    params.Set("min_end_ts", *filter.minEndTs);
    // The comparison is strict: with 30 a period 20-30 is left out, with 29 it is kept.
    sql += "AND end_ts > :min_end_ts ";
  }
  return sql;
}

}  // namespace

std::vector<entity::CalendarReportEntity> ReadCalendarReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::CalendarFilter& filter,
                                                                      const std::optional<model::UserId>& userId) {
  Params params;
  // The builder fills params while it returns the text, so the query must not run before this
  // expression is complete. Sorting by id after name keeps paging stable among equal names.
  const std::string sql =
      "SELECT " + ColumnList<entity::CalendarReportEntity>("c") + " " + CalendarSourcesAndConditions(filter, userId, params) + "ORDER BY c.name ASC, c.calendar_id ASC " +
      s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::CalendarReportEntity>(t, sql, params, ctx); });
}

std::int64_t ReadCalendarReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::CalendarFilter& filter,
                                           const std::optional<model::UserId>& userId) {
  Params params;
  // Using the same join as the list keeps calendars hidden from the user out of the total; limit
  // and offset are not applied.
  const std::string sql = "SELECT count(*) " + CalendarSourcesAndConditions(filter, userId, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve calendar count", ctx); });
}

entity::CalendarEntity ReadCalendarEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::CalendarId& id) {
  static const std::string sql = "SELECT " + ColumnList<entity::CalendarEntity>("") + " FROM calendar WHERE calendar_id = :calendar_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::CalendarEntity>(t, sql, {{"calendar_id", id}}, ctx); });
}

void CreateCalendarEntity(Store& s, Tx* tx, const entity::CalendarEntity& e) {
  static const std::string sql = InsertStatement<entity::CalendarEntity>("calendar");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void UpdateCalendarEntity(Store& s, Tx* tx, const entity::CalendarEntity& e) {
  static const std::string sql =
      UpdateStatement<entity::CalendarEntity>("calendar", "calendar_id", {"creation_ts", "project_id", "calendar_type"});
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void UpdateCalendarLastSync(Store& s, Tx* tx, const model::CalendarId& id, const model::CalendarSyncStatus& status,
                            std::int64_t lastSyncTs) {
  s.Write(tx, [&](Tx& t) {
    // Writing just these two columns means a sync result cannot overwrite an edit of the other
    // fields, and update_ts keeps its value.
    t.Exec("UPDATE calendar SET last_sync_status = :last_sync_status, last_sync_ts = :last_sync_ts "
           "WHERE calendar_id = :calendar_id",
           {{"last_sync_status", ToSqlValue(status)}, {"last_sync_ts", lastSyncTs}, {"calendar_id", id}});
  });
}

void DeleteCalendarEntity(Store& s, Tx* tx, const model::CalendarId& id) {
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM calendar WHERE calendar_id = :calendar_id", {{"calendar_id", id}}); });
}

std::vector<entity::CalendarPeriodEntity> ReadCalendarPeriodEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::CalendarPeriodFilter& filter) {
  Params params;
  // Begin alone is enough to order one calendar's periods, because two of them cannot share a
  // begin.
  const std::string sql = PeriodSelect() + PeriodConditions(filter, params) +
                          "ORDER BY begin_ts ASC " + s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::CalendarPeriodEntity>(t, sql, params, ctx); });
}

std::int64_t ReadCalendarPeriodEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::CalendarPeriodFilter& filter) {
  Params params;
  const std::string sql = "SELECT count(*) FROM calendar_period " + PeriodConditions(filter, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve calendar period count", ctx); });
}

entity::CalendarPeriodAggregatesEntity ReadCalendarPeriodAggregates(Store& s, Tx* tx, const model::CalendarId& id) {
  const auto rows = s.Read(tx, [&](Tx& t) {
    // An aggregate without GROUP BY gives one row even when no period matches: the count is 0, and
    // min and max are NULL, which read as unset optionals.
    return NamedSelect<entity::CalendarPeriodAggregatesEntity>(
        t,
        "SELECT count(*) AS period_count, min(begin_ts) AS from_ts, max(end_ts) AS to_ts FROM calendar_period "
        "WHERE calendar_id = :calendar_id",
        {{"calendar_id", id}});
  });
  // Guards front(), which is undefined on an empty vector.
  if (rows.empty()) throw Error("Unable to retrieve calendar period aggregates");
  return rows.front();
}

entity::CalendarPeriodEntity ReadCalendarPeriodEntity(Store& s, Tx* tx, const model::CalendarId& id, std::int64_t beginTs) {
  return s.Read(tx, [&](Tx& t) {
    return NamedGet<entity::CalendarPeriodEntity>(t, PeriodSelect() + "WHERE calendar_id = :calendar_id AND begin_ts = :begin_ts",
                                                  {{"calendar_id", id}, {"begin_ts", beginTs}});
  });
}

std::vector<entity::CalendarPeriodEntity> ReadOverlappingCalendarPeriodEntities(Store& s, Tx* tx, const model::CalendarId& id,
                                                                                 std::int64_t beginTs, std::int64_t endTs) {
  return s.Read(tx, [&](Tx& t) {
    // The bounds are compared crosswise and inclusively: a period must begin by :end_ts and end no
    // earlier than :begin_ts. For 10 to 20 this finds 0-10 and 20-30, which only touch the range;
    // for 11 to 19 it finds neither.
    return NamedSelect<entity::CalendarPeriodEntity>(t,
                                                     PeriodSelect() +
                                                         "WHERE calendar_id = :calendar_id AND begin_ts <= :end_ts "
                                                         "AND end_ts >= :begin_ts ORDER BY begin_ts ASC",
                                                     {{"calendar_id", id}, {"begin_ts", beginTs}, {"end_ts", endTs}});
  });
}

void CreateCalendarPeriodEntity(Store& s, Tx* tx, const entity::CalendarPeriodEntity& e) {
  static const std::string sql = InsertStatement<entity::CalendarPeriodEntity>("calendar_period");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void DeleteCalendarPeriodEntity(Store& s, Tx* tx, const model::CalendarId& id, std::int64_t beginTs) {
  s.Write(tx, [&](Tx& t) {
    // The begin must match exactly; a time inside the period deletes nothing, and no error is
    // raised.
    t.Exec("DELETE FROM calendar_period WHERE calendar_id = :calendar_id AND begin_ts = :begin_ts",
           {{"calendar_id", id}, {"begin_ts", beginTs}});
  });
}

void DeleteCalendarPeriodEntities(Store& s, Tx* tx, const model::CalendarId& id) {
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM calendar_period WHERE calendar_id = :calendar_id", {{"calendar_id", id}}); });
}

}  // namespace quarvel::store
