#include "internal/service/execution_notify.h"

#include "internal/store/notifier.h"
#include "internal/store/project.h"
#include "internal/store/task.h"

namespace quarvel::service {

void ExecutionNotify(Service& s, const model::NotifierId& notifierId, const model::Execution& execution) {
  auto tx = s.store.BeginTxn();
  const entity::TaskEntity task = store::ReadTaskEntity(s.store, tx.get(), execution.taskId);
  store::ReadProjectEntity(s.store, tx.get(), task.ProjectId);
  const entity::NotifierEntity notifier = store::ReadNotifierEntity(s.store, tx.get(), notifierId);
  tx.reset();  // rolled back: the sender runs without the writer
  s.log.Warn("No sender for this notifier type",
             {{"notifierId", notifierId}, {"notifierType", std::string(model::ToString(notifier.NotifierType))}, {"executionId", execution.executionId}});
}

}  // namespace quarvel::service
