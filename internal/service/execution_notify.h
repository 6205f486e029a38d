#pragma once
// Notifications of an execution's start and end through the task's notifiers.
#include "apiV1/modelV1/executions.h"
#include "apiV1/modelV1/ids.h"
#include "internal/service/service.h"

namespace quarvel::service {

// Reads the execution's task, its project and the notifier (in a transaction on the writer pool,
// always rolled back) and throws their failures ("Unable to find the item" when one is absent);
// then hands the notification to the sender of the notifier's type without waiting for it. A type
// without a sender is logged (WARN "No sender for this notifier type") and nothing is sent.
void ExecutionNotify(Service& s, const model::NotifierId& notifierId, const model::Execution& execution);

}  // namespace quarvel::service
