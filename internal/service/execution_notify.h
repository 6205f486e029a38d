#pragma once
// Notifications of an execution's start and end through the task's notifiers.
#include "apiV1/modelV1/executions.h"
#include "apiV1/modelV1/ids.h"
#include "internal/service/service.h"

namespace quarvel::service {

// Reads the execution's task, its project and the notifier (in a transaction on the writer pool,
// always rolled back) and throws their failures ("Unable to find the item" when one is absent);
// then queues the send on the service's notification executor and returns without waiting. A
// disabled notifier sends nothing. A full queue drops the send with a WARN; a failed send is
// logged at ERROR with its text. Nothing is retried.
void ExecutionNotify(Service& s, const model::NotifierId& notifierId, const model::Execution& execution);

}  // namespace quarvel::service
