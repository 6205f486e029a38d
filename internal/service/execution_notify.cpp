/*
 * Gathers what a notification needs from the database on the caller's thread, then queues the
 * send. Read failures therefore reach the caller, while send failures can only be logged.
 */
#include "internal/service/execution_notify.h"

#include <exception>

#include "internal/service/global.h"
#include "internal/service/notification.h"
#include "internal/store/notifier.h"
#include "internal/store/project.h"
#include "internal/store/task.h"

namespace quarvel::service {

void ExecutionNotify(Service& s, const model::NotifierId& notifierId, const model::Execution& execution) {
  Notification n;
  model::ProjectId projectId;
  {
    const auto tx = s.store.BeginTxn();  // rolled back: the send runs without the writer
    const entity::TaskEntity task = store::ReadTaskEntity(s.store, tool::Context::Background(), tx.get(), execution.taskId);
    projectId = task.ProjectId;
    n.projectName = store::ReadProjectEntity(s.store, tool::Context::Background(), tx.get(), projectId).Name;
    n.taskName = task.Name;
    n.notifier = store::ReadNotifierEntity(s.store, tool::Context::Background(), tx.get(), notifierId);
  }
  // Checked after the reads, so a missing task or project throws even for a disabled notifier.
  if (!n.notifier.EnabledFg) return;
  const std::string& id = execution.executionId;
  // The last five characters: "01ABCDEFGH" gives "DEFGH".
  n.shortId = id.size() > 5 ? id.substr(id.size() - 5) : id;
  n.status = std::string(model::ToString(execution.executionStatus));
  // An execution that hasn't ended has no duration to report.
  if (execution.startTs && execution.endTs) n.durationNs = *execution.endTs - *execution.startTs;
  const model::TaskId taskId = execution.taskId;
  // The job may run after this call has returned, so everything taken from the execution is
  // captured by copy, the id's text included; the service must outlive the job.
  const bool queued = s.notifications.Submit([&s, n = std::move(n), projectId, taskId, id](const tool::Context& ctx) mutable {
    try {
      n.executionLink =
          ReadGlobalReport(s)->externalUrl + "/#/projects/" + projectId + "/tasks/" + taskId + "/executions/" + id;
      Notify(s, ctx, n);
    } catch (const std::exception& e) {
      s.log.Error(e.what());
    }
  });
  if (!queued) s.log.Warn("Notification dropped: the send queue is full", {{"notifier_id", notifierId}, {"execution_id", id}});
}

}  // namespace quarvel::service
