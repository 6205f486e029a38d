#pragma once
// The one check that every task definition passes before it is stored: it stops at the first
// broken rule with that rule's fixed error, and otherwise normalises the record in place (empty
// entries dropped, defaults filled, numbers clamped, parameter names upper-cased); last come the
// size limits of its texts and lists (service/limits.h). It reads nothing from the database: what
// needs stored rows (project, calendar, notifiers, workflow children, unique names) is checked by
// the task operations and the store. Only the section of the task's kind is read; the others are
// ignored.
#include "apiV1/modelV1/tasks.h"
#include "internal/service/cron.h"
#include "internal/srv/config/server_config.h"

namespace quarvel::service {

// Reads the server configuration's switches that disable LOCAL_COMMAND and ANSIBLE_PLAYBOOK tasks.
void checkTask(const config::ServerConfig& config, model::TaskEdit& edit);

// The cron parser of a task kind, for validation and for the next run: LOCAL_COMMAND tasks accept
// an optional leading seconds field, every other kind five fields.
CronParser TaskCronParser(model::TaskType taskType);

}  // namespace quarvel::service
