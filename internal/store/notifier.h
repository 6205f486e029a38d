#pragma once
// The table `notifier`: the list with its count, and the single-row operations.
#include <cstdint>
#include <optional>
#include <vector>

#include "apiV1/modelV1/notifiers.h"
#include "internal/store/entity/notifier.h"
#include "internal/store/store.h"

namespace quarvel::store {

// Ordered by name. With a user id, only notifiers of projects that this user manages.
std::vector<entity::NotifierReportEntity> ReadNotifierReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::NotifierFilter& filter,
                                                                     const std::optional<model::UserId>& userId);
std::int64_t ReadNotifierReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::NotifierFilter& filter,
                                           const std::optional<model::UserId>& userId);
entity::NotifierEntity ReadNotifierEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::NotifierId& notifierId);
void CreateNotifierEntity(Store& s, Tx* tx, const entity::NotifierEntity& e);
// Every column but the id, the creation time and the project.
void UpdateNotifierEntity(Store& s, Tx* tx, const entity::NotifierEntity& e);
void DeleteNotifierEntity(Store& s, Tx* tx, const model::NotifierId& notifierId);

}  // namespace quarvel::store
