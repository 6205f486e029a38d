#pragma once
// Calendars (global or of one project) and their periods. period_count, from_ts and to_ts of a
// calendar are kept by its callers: after changing periods they read ReadCalendarPeriodAggregates
// and write them back with UpdateCalendarEntity.
#include <cstdint>
#include <optional>
#include <vector>

#include "apiV1/modelV1/calendars.h"
#include "internal/store/entity/calendar.h"
#include "internal/store/store.h"

namespace quarvel::store {

// Ordered by name, then id. With a user id: the global calendars and those of the projects in
// which that user's effective role is MANAGER; without one (administrators): every calendar.
std::vector<entity::CalendarReportEntity> ReadCalendarReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::CalendarFilter& filter,
                                                                      const std::optional<model::UserId>& userId);
std::int64_t ReadCalendarReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::CalendarFilter& filter,
                                           const std::optional<model::UserId>& userId);
// The whole row, encrypted address included; ErrItemNotFound when there is none.
entity::CalendarEntity ReadCalendarEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::CalendarId& id);
void CreateCalendarEntity(Store& s, Tx* tx, const entity::CalendarEntity& e);
// project_id, calendar_type and creation_ts never change.
void UpdateCalendarEntity(Store& s, Tx* tx, const entity::CalendarEntity& e);
// Only the outcome of the last synchronisation.
void UpdateCalendarLastSync(Store& s, Tx* tx, const model::CalendarId& id, const model::CalendarSyncStatus& status,
                            std::int64_t lastSyncTs);
// Its periods go with it; tasks that named it lose the reference.
void DeleteCalendarEntity(Store& s, Tx* tx, const model::CalendarId& id);

// Ordered by begin; minEndTs keeps the periods that end after it.
std::vector<entity::CalendarPeriodEntity> ReadCalendarPeriodEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::CalendarPeriodFilter& filter);
std::int64_t ReadCalendarPeriodEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::CalendarPeriodFilter& filter);
entity::CalendarPeriodAggregatesEntity ReadCalendarPeriodAggregates(Store& s, Tx* tx, const model::CalendarId& id);
// The period that begins exactly at beginTs; ErrItemNotFound when there is none.
entity::CalendarPeriodEntity ReadCalendarPeriodEntity(Store& s, Tx* tx, const model::CalendarId& id, std::int64_t beginTs);
// The periods that overlap [beginTs, endTs] or touch it at either end, ordered by begin.
std::vector<entity::CalendarPeriodEntity> ReadOverlappingCalendarPeriodEntities(Store& s, Tx* tx, const model::CalendarId& id,
                                                                                 std::int64_t beginTs, std::int64_t endTs);
// A second period with the same begin, or an end not after the begin, fails with the database's error.
void CreateCalendarPeriodEntity(Store& s, Tx* tx, const entity::CalendarPeriodEntity& e);
void DeleteCalendarPeriodEntity(Store& s, Tx* tx, const model::CalendarId& id, std::int64_t beginTs);
void DeleteCalendarPeriodEntities(Store& s, Tx* tx, const model::CalendarId& id);

}  // namespace quarvel::store
