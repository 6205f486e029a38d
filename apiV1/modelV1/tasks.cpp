/*
 * Sorts task kinds by what they run on; Task's own methods only pass on its taskType, so the kind
 * sections play no part in the answer.
 */
#include "apiV1/modelV1/tasks.h"

namespace quarvel::model {

bool KindUsesNodes(TaskType type) {
  // There is no default branch, so compiler warnings can point out a kind added to the enumeration
  // but not placed here.
  switch (type) {
    case TaskType::Command:
    case TaskType::BashScript:
    case TaskType::PowershellScript:
    case TaskType::AnsiblePlaybook: return true;
    case TaskType::Unknown:
    case TaskType::LocalCommand:
    case TaskType::SqlScript:
    case TaskType::SqlReport:
    case TaskType::HttpRequest:
    case TaskType::Workflow: return false;
  }
  return false;
}

bool KindUsesDatabases(TaskType type) { return type == TaskType::SqlScript; }

bool KindUsesQueries(TaskType type) { return type == TaskType::SqlReport; }

bool KindRunsOnServer(TaskType type) { return type == TaskType::LocalCommand || type == TaskType::AnsiblePlaybook; }

bool Task::UseNodes() const { return KindUsesNodes(taskType); }

bool Task::UseDatabases() const { return KindUsesDatabases(taskType); }

bool Task::UseQueries() const { return KindUsesQueries(taskType); }

}  // namespace quarvel::model
