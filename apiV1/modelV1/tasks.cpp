#include "apiV1/modelV1/tasks.h"

namespace quarvel::model {

bool Task::UseNodes() const {
  return taskType == TaskTypeCommand || taskType == TaskTypeBashScript || taskType == TaskTypePowershellScript ||
         taskType == TaskTypeAnsiblePlaybook;
}

bool Task::UseDatabases() const { return taskType == TaskTypeSqlScript; }

bool Task::UseQueries() const { return taskType == TaskTypeSqlReport; }

}  // namespace quarvel::model
