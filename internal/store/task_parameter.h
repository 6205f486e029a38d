#pragma once
// The table `task_parameter`: the parameters of a task, in the task's order.
#include "apiV1/modelV1/ids.h"
#include "internal/store/entity/task_parameter.h"
#include "internal/store/store.h"

namespace quarvel::store {

void CreateTaskParameterEntity(Store& s, Tx* tx, const entity::TaskParameterEntity& e);
// Ordered by order_id; task_id and order_id are not selected (empty and 0 in the result).
entity::TaskParameterEntityList ReadTaskParameterEntityList(Store& s, Tx* tx, const model::TaskId& taskId);
// Every parameter of the task, before an update inserts the new list.
void DeleteTaskParameterEntities(Store& s, Tx* tx, const model::TaskId& taskId);

}  // namespace quarvel::store
